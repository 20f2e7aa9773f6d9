// The screen's controls for a keyboard and a screen reader: each view the application has
// (switch, slider, buttons) is its element over the canvas with its role, name and state, taken
// from the views and the worklet's state as they come, so that they cannot drift from what is
// drawn; focused, the keys play it as a finger would (Space or Enter holds a button and flips the
// switch, the arrows move the slider), through the application's own touch handling.

// The application's slider (Classes/MainWindow.cpp): the modulation index, 0 to 10.
const SLIDER_MIN = 0, SLIDER_MAX = 10, SLIDER_STEP = 0.5;
// The keyboard's finger: far from any pointer's.
const KEY_FINGER = 1e6;
const NAMES = { switch: 'trigger mode', slider: 'modulation index' };

// `post(message)` sends to the worklet; `recentre()` re-centres the tilt.
export function setupAccess(post, recentre) {
  const els = new Map();  // view id -> {el, v}
  let held = null;        // the view a key holds down
  // The slider's value a key has sent and the state does not show yet: the next key goes on from
  // it (keys come faster than the worklet answers); a second later, the state's value again.
  let pending = null, pendingAt = 0;

  const finger = (phase, v, x, y) => post({ type: 'finger', phase, id: KEY_FINGER, x, y });
  const centre = (v) => [v.x + v.w / 2, v.y + v.h / 2];
  const sliderX = (v, value) => v.x + Math.min(v.w - 0.01, Math.max(0, (value - SLIDER_MIN) / (SLIDER_MAX - SLIDER_MIN) * v.w));
  function tap(v, x, y) { finger('began', v, x, y); finger('ended', v, x, y); }

  function onKey(e, v, el) {
    const press = e.key === ' ' || e.key === 'Enter';
    if (e.type === 'keyup') {
      if (press && held === v) { held = null; finger('ended', v, ...centre(v)); e.preventDefault(); }
      return;
    }
    if (v.kind === 'button' && press) {
      e.preventDefault();
      if (!e.repeat && held !== v) { held = v; finger('began', v, ...centre(v)); }
    } else if (v.kind === 'switch' && press) {
      e.preventDefault();
      if (!e.repeat) tap(v, ...centre(v));
    } else if (v.kind === 'slider') {
      const now = pending !== null && performance.now() - pendingAt < 1000 ? pending : Number(el.getAttribute('aria-valuenow'));
      const to = { ArrowLeft: now - SLIDER_STEP, ArrowDown: now - SLIDER_STEP, ArrowRight: now + SLIDER_STEP, ArrowUp: now + SLIDER_STEP,
        Home: SLIDER_MIN, End: SLIDER_MAX, PageDown: now - 2 * SLIDER_STEP, PageUp: now + 2 * SLIDER_STEP }[e.key];
      if (to === undefined) return;
      e.preventDefault();
      pending = Math.min(SLIDER_MAX, Math.max(SLIDER_MIN, to));
      pendingAt = performance.now();
      tap(v, sliderX(v, pending), v.y + v.h / 2);
    }
  }

  const recentreEl = document.querySelector('#recentre');
  recentreEl.addEventListener('keydown', (e) => {
    if ((e.key === ' ' || e.key === 'Enter') && !e.repeat) { e.preventDefault(); recentre(); }
  });

  return {
    // The views' elements, made by screen.js.
    adopt(views, viewEls) {
      for (const v of views) {
        const el = viewEls.get(v.id);
        if (!el || !['switch', 'slider', 'button'].includes(v.kind)) continue;
        el.tabIndex = 0;
        el.setAttribute('role', v.kind);
        el.setAttribute('aria-label', v.title || NAMES[v.kind] || v.id);
        if (v.kind === 'switch') el.setAttribute('aria-checked', 'false');
        if (v.kind === 'button') el.setAttribute('aria-pressed', 'false');
        if (v.kind === 'slider') {
          el.setAttribute('aria-valuemin', String(SLIDER_MIN));
          el.setAttribute('aria-valuemax', String(SLIDER_MAX));
          el.setAttribute('aria-valuenow', String(SLIDER_MIN));
        }
        el.addEventListener('keydown', (e) => onKey(e, v, el));
        el.addEventListener('keyup', (e) => onKey(e, v, el));
        // Focus gone while a key held a button: it is let go.
        el.addEventListener('blur', () => { if (held === v) { held = null; finger('ended', v, ...centre(v)); } });
        els.set(v.id, { el, v });
      }
    },
    // The worklet's state: each control's state, written only when it changed.
    show(s) {
      const set = (id, name, value) => {
        const c = els.get(id);
        if (c && c.el.getAttribute(name) !== value) c.el.setAttribute(name, value);
      };
      set('switch', 'aria-checked', s.switchOn === 1 ? 'true' : 'false');
      if (s.slider >= 0) {
        if (pending !== null && Math.abs(s.slider - pending) < 1e-3) pending = null;
        set('slider', 'aria-valuenow', String(Math.round(s.slider * 100) / 100));
        set('slider', 'aria-valuetext', s.slider.toFixed(2));
      }
      for (const id of ['trigger', 'feedback', 'sine']) set(id, 'aria-pressed', s[id] === 1 ? 'true' : 'false');
    },
  };
}
