// The one place where the browsers' devicemotion becomes the application's reading: the W3C
// sign, the opposite sign of iOS, and a page the browser turned away from portrait.
import { readingFromMotion, reportsInvertedMotion, screenAngle } from '../../platform/browser/web/tilt.js';
import { run, near, assert } from './harness.mjs';

const G = 9.80665;
const CASES = [
  // what, inverted, screen angle, accelerationIncludingGravity (m/s²), reading (g)
  ['flat, face up (W3C)', false, 0, { x: 0, y: 0, z: G }, { x: 0, y: 0, z: -1 }],
  ['upright, top up (W3C)', false, 0, { x: 0, y: G, z: 0 }, { x: 0, y: -1, z: 0 }],
  ['tilted to the right (W3C)', false, 0, { x: -0.5 * G, y: 0, z: 0.8 * G }, { x: 0.5, y: 0, z: -0.8 }],
  ['flat, face up (iOS)', true, 0, { x: 0, y: 0, z: -G }, { x: 0, y: 0, z: -1 }],
  ['tilted to the right (iOS)', true, 0, { x: 0.5 * G, y: 0, z: -0.8 * G }, { x: 0.5, y: 0, z: -0.8 }],
  ['page turned 90°: the device\'s top is the screen\'s left', false, 90, { x: 0, y: -0.5 * G, z: 0.8 * G }, { x: 0.5, y: 0, z: -0.8 }],
  ['page turned 180°', false, 180, { x: -0.5 * G, y: 0, z: 0.8 * G }, { x: -0.5, y: 0, z: -0.8 }],
  ['page turned 270°', false, 270, { x: -0.5 * G, y: 0, z: 0.8 * G }, { x: 0, y: 0.5, z: -0.8 }],
];

await run('tilt', [
  ...CASES.map(([what, inverted, angle, a, want]) => [what, () => {
    const r = readingFromMotion(a, inverted, angle);
    for (const k of ['x', 'y', 'z']) near(r[k] + 0, want[k], 1e-12, `${what}: ${k}`);
  }]),
  ['no values, no reading', () => {
    assert(readingFromMotion(null, false, 0) === null, 'null acceleration');
    assert(readingFromMotion({ x: null, y: 1, z: 1 }, false, 0) === null, 'a null axis');
  }],
  ['iOS and iPadOS report the opposite sign, Android does not', () => {
    assert(reportsInvertedMotion({ userAgent: 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)', maxTouchPoints: 5 }), 'iPhone');
    assert(reportsInvertedMotion({ userAgent: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)', maxTouchPoints: 5 }), 'iPad as a Mac');
    assert(!reportsInvertedMotion({ userAgent: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)', maxTouchPoints: 0 }), 'a Mac');
    assert(!reportsInvertedMotion({ userAgent: 'Mozilla/5.0 (Linux; Android 14; Pixel 8)', maxTouchPoints: 5 }), 'Android');
  }],
  ['the screen angle, from either API', () => {
    assert(screenAngle({ screen: { orientation: { angle: 90 } } }) === 90, 'screen.orientation');
    assert(screenAngle({ screen: {}, orientation: -90 }) === 270, 'window.orientation');
    assert(screenAngle({ screen: {} }) === 0, 'neither');
  }],
]);
