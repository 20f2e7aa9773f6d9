// Tilt from the browser's devicemotion, in the application's terms: g, along the axes of the
// screen as the person sees it (x to the right, y to the top, z out of it; lying flat face up
// is (0, 0, -1)). Everything the browsers do differently is handled here, and only here.

export const STANDARD_GRAVITY = 9.80665;

// Browsers on iOS and iPadOS report accelerationIncludingGravity with the opposite sign of the
// W3C convention (flat face up reads z = -9.8 there, +9.8 elsewhere).
export function reportsInvertedMotion(nav) {
  const ua = (nav && nav.userAgent) || '';
  const iPadAsMac = /Macintosh/.test(ua) && nav && nav.maxTouchPoints > 1;
  return /iPhone|iPad|iPod/.test(ua) || iPadAsMac;
}

// The screen's rotation from the device's natural (portrait) orientation, in degrees
// counter-clockwise: screen.orientation.angle, or window.orientation on older iOS.
export function screenAngle(win) {
  const angle = win && win.screen && win.screen.orientation && typeof win.screen.orientation.angle === 'number'
    ? win.screen.orientation.angle
    : win && typeof win.orientation === 'number' ? win.orientation : 0;
  return ((angle % 360) + 360) % 360;
}

// One reading from accelerationIncludingGravity {x, y, z} in m/s² along the device's axes;
// null when the browser gave no values. `inverted`: reportsInvertedMotion; `angle`: screenAngle.
export function readingFromMotion(a, inverted, angle) {
  if (!a || a.x == null || a.y == null || a.z == null) return null;
  const k = (inverted ? 1 : -1) / STANDARD_GRAVITY;
  const dx = a.x * k, dy = a.y * k, dz = a.z * k;
  // The device's axes onto the screen's, when the browser turned the page.
  switch (angle) {
    case 90: return { x: dy, y: -dx, z: dz };
    case 180: return { x: -dx, y: -dy, z: dz };
    case 270: return { x: -dy, y: dx, z: dz };
    default: return { x: dx, y: dy, z: dz };
  }
}
