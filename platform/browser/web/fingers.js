// Fingers: every pointer on the screen to the application in the worklet (it hit-tests), the
// host's tilt pad and centre control, and the window host's keys.
import { SCREEN_W, SCREEN_H, TILT_PAD, RECENTRE, PAD_REACH, PAD_STEP } from './contract.js';
import { view, requestDraw } from './screen.js';

const inside = (r, p) => p.x >= r.x && p.x < r.x + r.w && p.y >= r.y && p.y < r.y + r.h;

// A fingertip covers about 44 CSS px: a control drawn smaller than that (the switch and the
// slider are 40 points tall, and the whole screen shrinks on a small phone) is reached from that
// far around it. A finger landing beside one, nearer to it than to any other, lands on its edge.
const REACH_PX = 44;
const CONTROL_KINDS = new Set(['switch', 'slider', 'button']);
function distanceWithinReach(r, p) {
  const dx = Math.max(r.x - p.x, 0, p.x - (r.x + r.w)), dy = Math.max(r.y - p.y, 0, p.y - (r.y + r.h));
  const rx = Math.max(0, (REACH_PX / view.scale - r.w) / 2), ry = Math.max(0, (REACH_PX / view.scale - r.h) / 2);
  return dx <= rx && dy <= ry ? Math.hypot(dx, dy) : Infinity;
}
function reach(p) {
  let best = null, bestD = Infinity;
  for (const v of view.views) {
    if (!CONTROL_KINDS.has(v.kind)) continue;
    if (inside(v, p)) return { point: p, view: v.id };
    const d = distanceWithinReach(v, p);
    if (d < bestD) { bestD = d; best = v; }
  }
  if (!best) return { point: p, view: null };
  const x = Math.min(Math.max(p.x, best.x), best.x + best.w - 0.01), y = Math.min(Math.max(p.y, best.y), best.y + best.h - 0.01);
  return { point: { x, y }, view: best.id };
}
// The centre control is 22 points tall, 6 below the pad: it reaches from halfway to the pad
// down over a fingertip.
function onRecentre(p) {
  const top = RECENTRE.y - 3, h = Math.max(RECENTRE.h + 3, REACH_PX / view.scale);
  const rx = Math.max(0, (REACH_PX / view.scale - RECENTRE.w) / 2);
  return p.x >= RECENTRE.x - rx && p.x < RECENTRE.x + RECENTRE.w + rx && p.y >= top && p.y < top + h;
}

function pointOf(e) {
  const r = view.el.getBoundingClientRect();
  return { x: (e.clientX - r.left) / view.scale, y: (e.clientY - r.top) / view.scale };
}

// `post(message)` sends to the worklet.
export function setupFingers(post) {
  const down = new Map();  // finger id -> {x, y} in points
  let padFinger = null;
  let motion = false;      // the phone's motion readings arrive: no pad
  const padAt = { x: 0, y: 0 };
  const pad = document.querySelector('#tiltpad');

  // The pad's tilt, kept within the unit disc (as the application's source keeps it).
  function setPad(x, y) {
    const r = Math.hypot(x, y);
    padAt.x = r > 1 ? x / r : x;
    padAt.y = r > 1 ? y / r : y;
    post({ type: 'pad', x: padAt.x, y: padAt.y });
  }
  const padTilt = (p) => setPad((p.x - (TILT_PAD.x + TILT_PAD.w / 2)) / PAD_REACH, ((TILT_PAD.y + TILT_PAD.h / 2) - p.y) / PAD_REACH);
  function recentre() {
    if (!motion) { padAt.x = 0; padAt.y = 0; }
    post({ type: 'recentre' });
  }

  function onPointer(e) {
    e.preventDefault();
    const p = pointOf(e);
    const id = e.pointerId + 1;  // the application's fingers are positive
    if (e.type === 'pointerdown') {
      try { view.el.setPointerCapture(e.pointerId); } catch { /* synthetic pointers */ }
      if (!motion && inside(TILT_PAD, p)) { padFinger = id; padTilt(p); return; }
      if (onRecentre(p)) { padFinger = id; recentre(); return; }
      const spot = reach(p).point;
      down.set(id, spot);
      post({ type: 'finger', phase: 'began', id, x: spot.x, y: spot.y, at: e.timeStamp });
    } else if (id === padFinger) {
      if (e.type === 'pointermove' && !motion) padTilt(p);
      if (e.type !== 'pointermove') padFinger = null;
      return;
    } else if (down.has(id)) {
      if (e.type === 'pointermove') {
        down.set(id, p);
        post({ type: 'finger', phase: 'moved', id, x: p.x, y: p.y, at: e.timeStamp });
      } else {
        down.delete(id);
        post({ type: 'finger', phase: e.type === 'pointerup' ? 'ended' : 'cancelled', id, x: p.x, y: p.y, at: e.timeStamp });
      }
    }
    requestDraw();
  }

  function liftEveryFinger() {
    if (!down.size) return;
    down.clear();
    padFinger = null;
    post({ type: 'cancel' });
    requestDraw();
  }

  for (const type of ['pointerdown', 'pointermove', 'pointerup', 'pointercancel']) view.el.addEventListener(type, onPointer);
  view.el.addEventListener('contextmenu', (e) => e.preventDefault());
  window.addEventListener('blur', liftEveryFinger);
  document.addEventListener('visibilitychange', () => { if (document.hidden) liftEveryFinger(); });

  // The window host's keys, for a browser with a keyboard: the arrows tilt the pad a step
  // towards the edge they point at, C re-centres.
  window.addEventListener('keydown', (e) => {
    const step = { ArrowLeft: [-PAD_STEP, 0], ArrowRight: [PAD_STEP, 0], ArrowUp: [0, PAD_STEP], ArrowDown: [0, -PAD_STEP] }[e.key];
    if (step && !motion) {
      e.preventDefault();
      setPad(padAt.x + step[0], padAt.y + step[1]);
    } else if ((e.key === 'c' || e.key === 'C') && !e.repeat) {
      recentre();
    }
  });

  return {
    liftEveryFinger,
    // The phone's own motion arrives: the pad goes.
    motionArrived() { motion = true; pad.hidden = true; },
    // Where a finger at client point (x, y) lands: a view's id, 'recentre', 'tiltpad' or null.
    target(clientX, clientY) {
      const p = pointOf({ clientX, clientY });
      if (p.x < 0 || p.y < 0 || p.x >= SCREEN_W || p.y >= SCREEN_H) return null;
      if (!motion && inside(TILT_PAD, p)) return 'tiltpad';
      if (onRecentre(p)) return 'recentre';
      return reach(p).view;
    },
  };
}
