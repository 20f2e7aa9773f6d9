// The phone's 320 x 480-point screen at the page's size: the canvas painting the module's
// description of it, and the views' elements over it carrying what they show for reading.
import { paintScreen } from './draw.js';
import { SCREEN_W, SCREEN_H, TILT_PAD, RECENTRE } from './contract.js';

const screenEl = document.querySelector('#screen');
const canvas = document.querySelector('#canvas');

export const view = {
  el: screenEl,
  views: [],            // the application's views: {id, kind, x, y, w, h, title}
  els: new Map(),       // view id -> its element
  scale: 1,             // CSS px per point
  description: null,    // the screen's description, as the module made it
  scopePeak: 0,         // the loudest of the last samples the worklet played
  label: '',
};

// Portrait: the width, with room below for the status and the first row of controls; a phone on
// its side: the whole height (less a margin), the controls beside it.
const landscape = window.matchMedia('(orientation: landscape) and (max-height: 600px)');
export function layoutScreen() {
  let s;
  if (landscape.matches) {
    s = Math.min(window.innerHeight * 0.98 / SCREEN_H, (window.innerWidth - 200) / SCREEN_W);
  } else {
    const availH = Math.max(240, window.innerHeight - 150);
    s = Math.min(window.innerWidth / SCREEN_W, availH / SCREEN_H);
  }
  view.scale = s;
  screenEl.style.width = `${SCREEN_W * s}px`;
  screenEl.style.height = `${SCREEN_H * s}px`;
  screenEl.style.setProperty('--s', s);
  const dpr = window.devicePixelRatio || 1;
  canvas.width = Math.round(SCREEN_W * s * dpr);
  canvas.height = Math.round(SCREEN_H * s * dpr);
  draw();
}

const place = (el, r) => {
  el.style.left = `calc(${r.x}px * var(--s))`;
  el.style.top = `calc(${r.y}px * var(--s))`;
  el.style.width = `calc(${r.w}px * var(--s))`;
  el.style.height = `calc(${r.h}px * var(--s))`;
};

export function buildViews(views) {
  view.views = views;
  for (const v of views) {
    const el = document.createElement('div');
    el.dataset.view = v.id;
    el.className = `view ${v.kind}`;
    place(el, v);
    if (v.title) el.textContent = v.title;
    screenEl.appendChild(el);
    view.els.set(v.id, el);
  }
  for (const [el, r] of [[document.querySelector('#tiltpad'), TILT_PAD], [document.querySelector('#recentre'), RECENTRE]]) {
    place(el, r);
    screenEl.appendChild(el);  // above the views
  }
}

// The worklet's state message, onto the views' elements.
export function showState(message) {
  const s = message.state;
  if (message.label !== undefined) {
    view.label = message.label;
    const el = view.els.get('label');
    if (el) el.textContent = message.label;
  }
  const sw = view.els.get('switch');
  if (sw) sw.dataset.on = s.switchOn === 1 ? 'true' : 'false';
  const slider = view.els.get('slider');
  if (slider) slider.dataset.value = s.slider.toFixed(2);
  for (const id of ['trigger', 'feedback', 'sine']) {
    const el = view.els.get(id);
    if (el) el.dataset.held = s[id] === 1 ? 'true' : 'false';
  }
  if (message.screen) view.description = message.screen;
  view.scopePeak = message.scopePeak;
  requestDraw();
}

let drawPending = false;
export function requestDraw() {
  if (drawPending) return;
  drawPending = true;
  requestAnimationFrame(() => { drawPending = false; draw(); });
}

// The module's description of the screen, the one the window paints.
function draw() {
  const g = canvas.getContext('2d');
  const pixels = view.scale * (window.devicePixelRatio || 1);
  g.setTransform(pixels, 0, 0, pixels, 0, 0);
  paintScreen(g, view.description, pixels);
}

window.addEventListener('resize', layoutScreen);
if (screen.orientation) screen.orientation.addEventListener('change', layoutScreen);
