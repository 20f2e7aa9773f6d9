// The page: the phone's 320 x 480-point screen at the page's width, every finger delivered to
// the application in the AudioWorklet, tilt from devicemotion (or the tilt pad), the
// microphone, and window.tonkel for rendering and recording scripts.
import { renderScript } from './render.js';
import { readingFromMotion, reportsInvertedMotion, screenAngle } from './tilt.js';
import { paintScreen } from './draw.js';
// Where the host's own controls lie (points), for the page's hit-testing: the description's.
import { SCREEN_W, SCREEN_H, TILT_PAD, RECENTRE, PAD_REACH } from './contract.js';
import { Delivery, canShareMemory, ringBytes } from './delivery.js';
import { setupMidi } from './midi.js';
import { ScreenState, sharedSnapshotBytes } from './screen_state.js';

const params = new URLSearchParams(location.search);
const twoButton = params.get('layout') === 'two-button';
const program = twoButton ? 'tonkel-two-button' : 'tonkel';

const $ = (sel) => document.querySelector(sel);
const screenEl = $('#screen');
const canvas = $('#canvas');
const statusEl = $('#status');
const logEl = $('#log');

const page = {
  views: [],
  viewEls: new Map(),
  state: null,
  label: '',
  scope: null,
  screen: null,         // the screen's description, as the module made it
  fingers: new Map(),   // pointerId -> {x, y} in points, for the discs
  padFinger: null,
  motion: false,        // devicemotion readings arrive
  tiltPad: true,        // the pad shows until motion arrives
  scale: 1,
  ctx: null,
  node: null,
  mic: null,
  playing: false,
  waiting: new Map(),
  nextId: 1,
};

function say(key, text, bad) {
  let line = statusEl.querySelector(`[data-status="${key}"]`);
  if (!line) {
    line = document.createElement('div');
    line.dataset.status = key;
    statusEl.appendChild(line);
  }
  line.textContent = text;
  line.classList.toggle('bad', !!bad);
}

// The application's own developer lines (each touch, each button, its callbacks): in the log
// only when asked for.
const DEBUG_LINE = /^(Touch!!!|-?\d+\.\d+ -?\d+\.\d+|Hit \w+ Button|Release Trigger Button|Trigger Enabled|Disabled|Control Modulation Index Slide|(adding|removing) MoAccelCallback\.\.\.|Initializing Audio)$/;
const debugToggle = $('#debug-lines');
function isDebugLine(line) {
  // NSLog's prefix: "date time program[pid:tid] ".
  return DEBUG_LINE.test(line.replace(/^.*?\] /, '').trim());
}

function log(lines) {
  for (const line of lines) {
    const div = document.createElement('div');
    div.textContent = line;
    if (isDebugLine(line)) {
      div.className = 'debug';
      div.hidden = !debugToggle.checked;
    }
    logEl.appendChild(div);
  }
  while (logEl.childElementCount > 200) logEl.firstElementChild.remove();
  logEl.scrollTop = logEl.scrollHeight;
}
debugToggle.addEventListener('change', () => {
  for (const div of logEl.querySelectorAll('.debug')) div.hidden = !debugToggle.checked;
});

// ---- the screen: scaled to the width, letterboxed when the window is wider than tall enough
// ---- portrait: the width, with room below for the status and the first row of controls;
// a phone on its side: the whole height (less a margin), the controls beside it.
const landscape = window.matchMedia('(orientation: landscape) and (max-height: 600px)');
function layoutScreen() {
  let s;
  if (landscape.matches) {
    s = Math.min(window.innerHeight * 0.98 / SCREEN_H, (window.innerWidth - 200) / SCREEN_W);
  } else {
    const availH = Math.max(240, window.innerHeight - 150);
    s = Math.min(window.innerWidth / SCREEN_W, availH / SCREEN_H);
  }
  page.scale = s;
  screenEl.style.width = `${SCREEN_W * s}px`;
  screenEl.style.height = `${SCREEN_H * s}px`;
  screenEl.style.setProperty('--s', s);
  const dpr = window.devicePixelRatio || 1;
  canvas.width = Math.round(SCREEN_W * s * dpr);
  canvas.height = Math.round(SCREEN_H * s * dpr);
  draw();
}

function buildViews(views) {
  page.views = views;
  for (const v of views) {
    const el = document.createElement('div');
    el.dataset.view = v.id;
    el.className = `view ${v.kind}`;
    el.style.left = `calc(${v.x}px * var(--s))`;
    el.style.top = `calc(${v.y}px * var(--s))`;
    el.style.width = `calc(${v.w}px * var(--s))`;
    el.style.height = `calc(${v.h}px * var(--s))`;
    if (v.title) el.textContent = v.title;
    screenEl.appendChild(el);
    page.viewEls.set(v.id, el);
  }
  const pad = $('#tiltpad');
  const centre = $('#recentre');
  for (const [el, r] of [[pad, TILT_PAD], [centre, RECENTRE]]) {
    el.style.left = `calc(${r.x}px * var(--s))`;
    el.style.top = `calc(${r.y}px * var(--s))`;
    el.style.width = `calc(${r.w}px * var(--s))`;
    el.style.height = `calc(${r.h}px * var(--s))`;
    screenEl.appendChild(el);  // above the views
  }
}

function applyState(message) {
  const s = message.state;
  page.state = {
    fc: s.fc, fm: s.fm, fcOffset: s.fcOffset, fmOffset: s.fmOffset, beta: s.beta,
    switchOn: s.switchOn, slider: s.slider, trigger: s.trigger, feedback: s.feedback, sine: s.sine,
    tilt: { x: s.tiltX, y: s.tiltY, z: s.tiltZ }, motion: s.motion === 1, fingersDown: s.fingersDown, now: s.now,
    recording: s.recording === 1,
  };
  if (message.label !== undefined) {
    page.label = message.label;
    const el = page.viewEls.get('label');
    if (el) el.textContent = message.label;
  }
  const sw = page.viewEls.get('switch');
  if (sw) sw.dataset.on = s.switchOn === 1 ? 'true' : 'false';
  const slider = page.viewEls.get('slider');
  if (slider) slider.dataset.value = s.slider.toFixed(2);
  for (const id of ['trigger', 'feedback', 'sine']) {
    const el = page.viewEls.get(id);
    if (el) el.dataset.held = s[id] === 1 ? 'true' : 'false';
  }
  if (message.screen) page.screen = message.screen;
  page.scopePeak = message.scopePeak;
  if (page.delivery) {
    page.delivery.applied(message.applied);
    if (page.playing && message.applied && message.applied.length) sayLatency();
  }
  if (message.log && message.log.length) log(message.log);
  if (message.id !== undefined && page.waiting.has(message.id)) {
    page.waiting.get(message.id)(page.state);
    page.waiting.delete(message.id);
  }
  requestDraw();
}

// Snapshots through shared memory come without a message: looked for at the display's pace.
function watchScreen(screenState) {
  const look = () => {
    const message = screenState.poll();
    if (message) applyState(message);
    requestAnimationFrame(look);
  };
  requestAnimationFrame(look);
}

let drawPending = false;
function requestDraw() {
  if (drawPending) return;
  drawPending = true;
  requestAnimationFrame(() => { drawPending = false; draw(); });
}

// The module's description of the screen, the one the window paints.
function draw() {
  const g = canvas.getContext('2d');
  const pixels = page.scale * (window.devicePixelRatio || 1);
  g.setTransform(pixels, 0, 0, pixels, 0, 0);
  paintScreen(g, page.screen, pixels);
}

// ---- talking to the worklet
function post(message) {
  if (!page.node) return;
  const ctx = page.ctx;
  message.frame = Math.round(ctx.currentTime * ctx.sampleRate);
  message.idle = message.idle || ctx.state !== 'running';
  page.delivery.send(message);
}

function ask(message) {
  return new Promise((resolve, reject) => {
    if (!page.node) { reject(new Error('the audio worklet is not running')); return; }
    const id = page.nextId++;
    page.waiting.set(id, resolve);
    post({ ...message, id });
  });
}

// ---- fingers: every pointer, to the view it lands on (the application hit-tests)
function pointOf(e) {
  const r = screenEl.getBoundingClientRect();
  return { x: (e.clientX - r.left) / page.scale, y: (e.clientY - r.top) / page.scale };
}
const inside = (r, p) => p.x >= r.x && p.x < r.x + r.w && p.y >= r.y && p.y < r.y + r.h;

// A fingertip covers about 44 CSS px: a control drawn smaller than that (the switch and the
// slider are 40 points tall, and the whole screen shrinks on a small phone) is reached from that
// far around it. A finger landing beside one, nearer to it than to any other, lands on its edge.
const REACH_PX = 44;
const CONTROL_KINDS = new Set(['switch', 'slider', 'button']);
function distanceWithinReach(r, p) {
  const dx = Math.max(r.x - p.x, 0, p.x - (r.x + r.w)), dy = Math.max(r.y - p.y, 0, p.y - (r.y + r.h));
  const rx = Math.max(0, (REACH_PX / page.scale - r.w) / 2), ry = Math.max(0, (REACH_PX / page.scale - r.h) / 2);
  return dx <= rx && dy <= ry ? Math.hypot(dx, dy) : Infinity;
}
function reach(p) {
  let best = null, bestD = Infinity;
  for (const v of page.views) {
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
  const top = RECENTRE.y - 3, h = Math.max(RECENTRE.h + 3, REACH_PX / page.scale);
  const rx = Math.max(0, (REACH_PX / page.scale - RECENTRE.w) / 2);
  return p.x >= RECENTRE.x - rx && p.x < RECENTRE.x + RECENTRE.w + rx && p.y >= top && p.y < top + h;
}

// The pad's tilt, kept within the unit disc (as the application's source keeps it).
const padAt = { x: 0, y: 0 };
function setPad(x, y) {
  const r = Math.hypot(x, y);
  padAt.x = r > 1 ? x / r : x;
  padAt.y = r > 1 ? y / r : y;
  post({ type: 'pad', x: padAt.x, y: padAt.y });
}

function padTilt(p) {
  setPad((p.x - (TILT_PAD.x + TILT_PAD.w / 2)) / PAD_REACH, ((TILT_PAD.y + TILT_PAD.h / 2) - p.y) / PAD_REACH);
}

function recentre() {
  if (!page.motion) { padAt.x = 0; padAt.y = 0; }
  post({ type: 'recentre' });
}

function onPointer(e) {
  e.preventDefault();
  const p = pointOf(e);
  const id = e.pointerId + 1;  // the application's fingers are positive
  if (e.type === 'pointerdown') {
    try { screenEl.setPointerCapture(e.pointerId); } catch { /* synthetic pointers */ }
    if (page.tiltPad && inside(TILT_PAD, p)) { page.padFinger = id; padTilt(p); return; }
    if (onRecentre(p)) { page.padFinger = id; recentre(); return; }
    const spot = reach(p).point;
    page.fingers.set(id, spot);
    post({ type: 'finger', phase: 'began', id, x: spot.x, y: spot.y, at: e.timeStamp });
  } else if (id === page.padFinger) {
    if (e.type === 'pointermove' && page.tiltPad) padTilt(p);
    if (e.type !== 'pointermove') page.padFinger = null;
    return;
  } else if (page.fingers.has(id)) {
    if (e.type === 'pointermove') {
      page.fingers.set(id, p);
      post({ type: 'finger', phase: 'moved', id, x: p.x, y: p.y, at: e.timeStamp });
    } else {
      page.fingers.delete(id);
      post({ type: 'finger', phase: e.type === 'pointerup' ? 'ended' : 'cancelled', id, x: p.x, y: p.y, at: e.timeStamp });
    }
  }
  requestDraw();
}

function liftEveryFinger() {
  if (!page.fingers.size) return;
  page.fingers.clear();
  page.padFinger = null;
  post({ type: 'cancel' });
  requestDraw();
}

for (const type of ['pointerdown', 'pointermove', 'pointerup', 'pointercancel']) screenEl.addEventListener(type, onPointer);
screenEl.addEventListener('contextmenu', (e) => e.preventDefault());
window.addEventListener('blur', liftEveryFinger);
document.addEventListener('visibilitychange', () => { if (document.hidden) liftEveryFinger(); });

// ---- tilt
const inverted = reportsInvertedMotion(navigator);
function onMotion(e) {
  const reading = readingFromMotion(e.accelerationIncludingGravity, inverted, screenAngle(window));
  if (!reading) return;
  if (!page.motion) {
    page.motion = true;
    page.tiltPad = false;
    $('#tiltpad').hidden = true;
    say('motion', 'tilt: device motion');
  }
  post({ type: 'motion', ...reading });
}

function listenForMotion() {
  window.addEventListener('devicemotion', onMotion);
  setTimeout(() => {
    if (!page.motion) say('motion', 'tilt: no motion sensor here: the tilt pad tilts instead', true);
  }, 1500);
}

// ---- the microphone into the worklet's input
// What getUserMedia's failures mean, in words.
function microphoneTrouble(e) {
  switch (e && e.name) {
    case 'NotAllowedError': case 'SecurityError': return 'refused';
    case 'NotFoundError': case 'OverconstrainedError': return 'there is no microphone here';
    case 'NotReadableError': case 'AbortError': return 'the microphone is busy elsewhere';
    default: return `it did not open (${(e && e.message) || e})`;
  }
}

async function openMicrophone() {
  const headphones = $('#headphones').checked;
  if (!navigator.mediaDevices || !navigator.mediaDevices.getUserMedia) {
    throw Object.assign(new Error('this browser offers no microphone'), { name: 'NotFoundError' });
  }
  const stream = await navigator.mediaDevices.getUserMedia({
    audio: { echoCancellation: !headphones, noiseSuppression: false, autoGainControl: false },
  });
  await ready;
  if (!page.node) { stream.getTracks().forEach((t) => t.stop()); return; }
  if (page.mic) { page.mic.source.disconnect(); page.mic.stream.getTracks().forEach((t) => t.stop()); }
  const source = page.ctx.createMediaStreamSource(stream);
  source.connect(page.node);
  page.mic = { stream, source };
  setSessionType();
  say('mic', headphones ? 'microphone: on, echo cancellation off (headphones)' : 'microphone: on, echo cancellation on');
}

// Where the browser has an audio session (Safari): play-and-record while the microphone is on,
// playback otherwise, so that the ringer switch does not silence the instrument.
function setSessionType() {
  if (!navigator.audioSession) return;
  try { navigator.audioSession.type = page.mic ? 'play-and-record' : 'playback'; } catch { /* an older session */ }
}

// The screen stays on while the instrument plays; the browser lets go of the lock whenever the
// page is hidden, so it is taken again when the page shows.
async function keepAwake() {
  if (!navigator.wakeLock || !page.playing || document.hidden || page.wakeLock) return;
  try {
    page.wakeLock = await navigator.wakeLock.request('screen');
    page.wakeLock.addEventListener('release', () => { page.wakeLock = null; });
  } catch { /* refused (low battery, a browser's policy): the screen may dim */ }
}

const startButton = $('[data-action="start"]');
function startPhase(phase, text) {
  startButton.dataset.phase = phase;
  startButton.textContent = text;
  startButton.disabled = phase === 'playing';
}

// The audio starts on the tap; a browser that does not start it within this long is said to.
const AUDIO_START_MS = 4000;

function playing() {
  if (page.playing) return;
  page.playing = true;
  startPhase('playing', 'playing');
  if (page.ctx.sampleRate !== 44100) {
    say('audio', `sound: this browser plays at ${page.ctx.sampleRate} Hz, not 44100: every pitch is off`, true);
  } else {
    sayLatency(true);
  }
  keepAwake();
}

// The audio: resumed on the tap (within the tap, where the browser wants the gesture), or, when
// the tap came while loading, as soon as the worklet runs.
async function startAudio() {
  await ready;
  if (!page.ctx || !page.node) return;
  page.wantSound = true;
  setSessionType();
  const resumed = page.ctx.resume();
  let timer;
  const late = new Promise((resolve) => { timer = setTimeout(() => resolve('late'), AUDIO_START_MS); });
  try {
    const how = await Promise.race([resumed.then(() => 'resumed'), late]);
    if (how === 'resumed' && page.ctx.state === 'running') playing();
    else if (!page.playing) {
      say('audio', 'no sound: the browser has not started the audio; tap try again', true);
      startPhase('retry', 'try again');
    }
  } catch (e) {
    say('audio', `no sound: ${e.message}; tap try again`, true);
    startPhase('retry', 'try again');
  } finally {
    clearTimeout(timer);
  }
}

// Motion: its permission (iOS) is asked for on the tap itself, whatever the audio does.
async function startMotion() {
  if (page.motionAsked) return;
  page.motionAsked = true;
  let answer = 'granted';
  try {
    if (typeof DeviceMotionEvent === 'undefined') answer = 'absent';
    else if (typeof DeviceMotionEvent.requestPermission === 'function') answer = await DeviceMotionEvent.requestPermission();
  } catch (e) {
    say('motion', `tilt: motion was refused (${e.message}): the tilt pad tilts instead`, true);
    return;
  }
  if (answer === 'granted') listenForMotion();
  else if (answer === 'absent') say('motion', 'tilt: this browser has no motion sensor: the tilt pad tilts instead', true);
  else say('motion', 'tilt: motion was refused: the tilt pad tilts instead', true);
}

async function startMicrophone() {
  if (page.micAsked) return;
  page.micAsked = true;
  try {
    await openMicrophone();
  } catch (e) {
    page.micAsked = false;
    say('mic', `microphone: ${microphoneTrouble(e)}: silence in`, true);
  }
}

function start() {
  if (page.playing) return;
  page.startTapped = true;
  // Everything that needs the tap is asked for now, before any wait, each on its own.
  if (!page.loaded) {
    startPhase('loading', 'loading… then it plays');
    say('audio', 'loading… the sound starts once loaded');
  }
  // Within the tap itself, for the browsers that want the gesture on the call (Safari).
  if (page.ctx && page.node) {
    page.wantSound = true;
    page.ctx.resume().catch(() => {});
  }
  if (screen.orientation && screen.orientation.lock) screen.orientation.lock('portrait').catch(() => {});
  startMotion();
  startMicrophone();
  startAudio();
}

// Touch to sound as this engine gives it: its output and base latency and the delivery the
// page measures (told again at most once a second as gestures come).
let latencyToldAt = 0, latencyTimer = 0;
function sayLatency(now) {
  if (page.ctx.sampleRate !== 44100) return;
  const wait = 1000 - (performance.now() - latencyToldAt);
  if (!now && wait > 0) {
    if (!latencyTimer) latencyTimer = setTimeout(() => { latencyTimer = 0; sayLatency(true); }, wait);
    return;
  }
  latencyToldAt = performance.now();
  const f = page.delivery.figure();
  const ms = (v) => `${Math.round(v)} ms`;
  say('audio', `sound: ${page.ctx.sampleRate} Hz, ${ms(f.totalMs)} from touch to sound ` +
    `(output ${f.outputKnown ? ms(f.outputMs) : 'not known here'}, buffer ${ms(f.baseMs)}, delivery ${f.events ? ms(f.deliveryMs) : 'not yet measured'})`);
}

// The window host's keys, for a browser with a keyboard: the arrows tilt the pad a step
// towards the edge they point at, C re-centres.
const PAD_STEP = 0.05;
window.addEventListener('keydown', (e) => {
  const step = { ArrowLeft: [-PAD_STEP, 0], ArrowRight: [PAD_STEP, 0], ArrowUp: [0, PAD_STEP], ArrowDown: [0, -PAD_STEP] }[e.key];
  if (step && page.tiltPad) {
    e.preventDefault();
    setPad(padAt.x + step[0], padAt.y + step[1]);
  } else if ((e.key === 'c' || e.key === 'C') && !e.repeat) {
    recentre();
  }
});

startButton.addEventListener('click', start);
$('#headphones').addEventListener('change', async () => {
  const on = $('#headphones').checked;
  post({ type: 'route', name: on ? 'Wired Headphones' : 'Speaker' });
  if (page.mic) {
    try { await openMicrophone(); } catch (e) { say('mic', `microphone: ${microphoneTrouble(e)}: silence in`, true); }
  }
});

// ---- saving: handed to the phone's share sheet as a file where there is one, downloaded otherwise
async function save(bytes, name, type) {
  if (navigator.canShare && typeof File === 'function') {
    const file = new File([bytes], name, { type });
    if (navigator.canShare({ files: [file] })) {
      try {
        await navigator.share({ files: [file], title: name });
        return 'shared';
      } catch (e) {
        if (e && e.name === 'AbortError') return 'not shared';
        // Refused without a fresh tap (a long render): downloaded instead.
      }
    }
  }
  download(bytes, name, type);
  return 'downloaded';
}

function download(bytes, name, type) {
  const url = URL.createObjectURL(new Blob([bytes], { type }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

$('[data-action="record"]').addEventListener('click', async () => {
  try {
    const text = await tonkel.recording();
    const how = await save(text, 'tonkel-recording.tks', 'text/plain');
    say('record', `recording: ${text.split('\n').length - 1} lines, ${how}`);
  } catch (e) {
    say('record', `cannot record: ${e.message}`, true);
  }
});

// A file choice shows the name chosen.
for (const [input, label, what] of [['#script-file', '[data-file="script"]', 'script'], ['#mic-file', '[data-file="mic"]', 'mic']]) {
  $(input).addEventListener('change', () => {
    const f = $(input).files[0];
    $(label).textContent = `${what}: ${f ? f.name : 'none'}`;
  });
}

$('[data-action="render"]').addEventListener('click', async () => {
  const scriptFile = $('#script-file').files[0];
  const micFile = $('#mic-file').files[0];
  if (!scriptFile) { say('render', 'pick a .tks script first', true); return; }
  say('render', `rendering ${scriptFile.name}…`);
  try {
    const mic = micFile ? await micFile.arrayBuffer() : undefined;
    // The file's own bytes, as the native program reads them (not text the browser decoded).
    const wav = await tonkel.render(await scriptFile.arrayBuffer(), {
      mic, name: scriptFile.name, micName: micFile && micFile.name,
      progress: (done) => say('render', `rendering ${scriptFile.name}… ${Math.floor(100 * done)} %`),
    });
    const how = await save(wav, scriptFile.name.replace(/\.tks$/i, '') + '.wav', 'audio/wav');
    say('render', `rendered ${scriptFile.name}, ${how}`);
  } catch (e) {
    say('render', e.message, true);
  }
});

// ---- window.tonkel
let wasmBinary = null;
let createTonkel = null;

// What the page cannot load is said in words: which file, and what to do.
const AGAIN = 'reload the page (with a network)';
async function loadModule() {
  const wasm = `${program}.wasm`;
  const [bytes, factory] = await Promise.all([
    fetch(`./${wasm}`).then(async (r) => {
      if (!r.ok) throw new Error(`${wasm} did not load (${r.status}${r.statusText ? `: ${r.statusText}` : ''}); ${AGAIN}`);
      const b = await r.arrayBuffer();
      if (!WebAssembly.validate(b)) throw new Error(`${wasm} is damaged (${b.byteLength} bytes that are no WebAssembly module); ${AGAIN}`);
      return b;
    }, (e) => { throw new Error(`${wasm} did not load (${e.message}); ${AGAIN}`); }),
    import(`./${program}.js`).catch((e) => { throw new Error(`${program}.js did not load (${e.message}); ${AGAIN}`); }),
  ]);
  wasmBinary = new Uint8Array(bytes);
  createTonkel = factory.default;
}

async function startWorklet() {
  if (typeof AudioWorkletNode === 'undefined') throw new Error('this browser has no audio worklet (it needs https)');
  // The smallest buffer the engine gives: measured, Chromium's 'interactive' is 10 ms of
  // buffer and 30 of output, 0 is 2.9 and 9; Firefox gives the same whatever is asked.
  // (?latency=HINT asks for another, for the benchmark's comparison.)
  const hint = params.get('latency');
  const latencyHint = hint === null ? 0 : (Number.isFinite(Number(hint)) ? Number(hint) : hint);
  const ctx = new AudioContext({ sampleRate: 44100, latencyHint });
  // No sound before the tap, even where the browser would let the context run at once.
  if (!page.wantSound) ctx.suspend().catch(() => {});
  ctx.addEventListener('statechange', () => onContextState(ctx));
  const worklet = twoButton ? 'worklet-two-button.js' : 'worklet-trigger.js';
  const [screenState] = await Promise.all([
    ScreenState.create(createTonkel, wasmBinary),
    ctx.audioWorklet.addModule(`./${worklet}`).catch((e) => {
      throw new Error(`the audio worklet's ${worklet} (or a script it imports) did not load (${e.message}); ${AGAIN}`);
    }),
  ]);
  const views = await new Promise((resolve, reject) => {
    // Gestures through shared memory where the page is cross-origin isolated (?no-ring: the port).
    const ring = canShareMemory() && !params.has('no-ring') ? new SharedArrayBuffer(ringBytes()) : null;
    // The screen's snapshots likewise (?no-shared-screen: by message).
    const screen = canShareMemory() && !params.has('no-shared-screen') ? new SharedArrayBuffer(sharedSnapshotBytes()) : null;
    screenState.share(screen);
    const node = new AudioWorkletNode(ctx, 'tonkel', {
      numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [2],
      channelCount: 2, channelCountMode: 'explicit', channelInterpretation: 'speakers',
      processorOptions: { wasmBinary: wasmBinary.slice(), ring, screen },
    });
    if (screen) watchScreen(screenState);
    page.delivery = new Delivery(ctx, node.port, ring);
    node.port.onmessage = (e) => {
      const m = e.data;
      if (m.type === 'ready') resolve(m.views);
      else if (m.type === 'failed') reject(new Error(`the application did not start in the audio worklet (${m.message.split('\n')[0]}); ${AGAIN}`));
      else if (m.type === 'state') applyState(screenState.receive(m));
      else if (m.type === 'midi') midi.receive(m);
      else if (m.type === 'recording' && page.waiting.has(m.id)) { page.waiting.get(m.id)(m.text); page.waiting.delete(m.id); }
      else if (m.type === 'burst' && page.waiting.has(m.id)) { page.waiting.get(m.id)(m); page.waiting.delete(m.id); }
    };
    node.onprocessorerror = () => reject(new Error('the audio worklet stopped'));
    node.connect(ctx.destination);
    page.ctx = ctx;
    page.node = node;
  });
  buildViews(views);
  layoutScreen();
}

// ---- interruptions: a call, another app taking the audio (Safari's "interrupted"), the browser
// suspending the audio, the page hidden. The application hears them as the audio session tells
// them: a beginning, and an end once the sound runs again.
function interruption(begin) {
  if (page.interrupted === begin) return;
  page.interrupted = begin;
  // The beginning reaches the application now, before the sound stops.
  post({ type: 'interruption', begin, idle: begin });
  if (begin) {
    say('audio', 'sound: interrupted', true);
  } else {
    startPhase('playing', 'playing');
    say('audio', `sound: ${page.ctx.sampleRate} Hz, ${Math.round((page.ctx.baseLatency || 0) * 1000)} ms`);
  }
}

function onContextState(ctx) {
  if (!page.playing) {
    if (ctx.state === 'running' && page.wantSound) playing();
    return;
  }
  if (ctx.state === 'running') { if (page.interrupted) interruption(false); } else if (ctx.state !== 'closed') interruption(true);
}

// Back in view, or tapped after an interruption: the sound again, by itself where the browser
// allows, or after one tap.
async function resumeAfterInterruption() {
  if (!page.interrupted || !page.ctx) return;
  let timer;
  const late = new Promise((resolve) => { timer = setTimeout(() => resolve('late'), AUDIO_START_MS); });
  const how = await Promise.race([page.ctx.resume().then(() => 'resumed', () => 'refused'), late]);
  clearTimeout(timer);
  if (how === 'resumed' && page.ctx.state === 'running') interruption(false);
  else if (page.interrupted) {
    say('audio', 'sound: interrupted; tap play to go on', true);
    startPhase('resume', 'play');
  }
}

document.addEventListener('visibilitychange', () => {
  if (!page.playing) return;
  if (document.hidden) {
    interruption(true);
    page.ctx.suspend().catch(() => {});
  } else {
    keepAwake();
    resumeAfterInterruption();
  }
});

startButton.addEventListener('click', () => {
  if (startButton.dataset.phase === 'resume') resumeAfterInterruption();
});

const ready = (async () => {
  try {
    await loadModule();
    await startWorklet();
    page.loaded = true;
    if (!page.startTapped) {
      startPhase('start', 'start');
      say('audio', 'tap start to play');
    } else if (!page.playing) {
      say('audio', 'starting the sound…');
    }
  } catch (e) {
    page.node = null;
    page.loaded = true;
    startPhase('retry', 'no sound');
    startButton.disabled = true;
    say('audio', `no sound: ${e.message}`, true);
  }
})();

// The screen's description at a moment of a performance script, from a fresh instance of the
// module, as `PROGRAM --screenshot OUT.json --script S --at T` writes it natively: the tests
// hold the page's screen to the window's with it.
async function screenAt(createTonkel, wasmBinary, program, scriptText, at, name = 'performance.tks') {
  const log = [];
  const module = await createTonkel({
    wasmBinary,
    locateFile: (path) => path,
    print: (line) => log.push(line),
    printErr: (line) => log.push(line),
  });
  const cString = (text) => {
    const size = module.lengthBytesUTF8(text) + 1;
    const ptr = module._malloc(size);
    module.stringToUTF8(text, ptr, size);
    return ptr;
  };
  module._tonkel_screen_set_script(cString(name), cString(String(scriptText)));
  const status = module.callMain(['screen', program, String(at)]);
  if (status !== 0) throw new Error(module.UTF8ToString(module._tonkel_screen_error()) || `${program}: no screen`);
  return JSON.parse(module.UTF8ToString(module._tonkel_screen_output()));
}

// MIDI out (Web MIDI): the worklet makes the bytes for the port the player picked.
const midi = setupMidi({
  button: $('[data-action="midi"]'), select: $('#midi-port'), words: $('#midi-words'),
  post: (port) => ready.then(() => post({ type: 'midi', port })),
});

const tonkel = {
  layout: twoButton ? 'two-button' : 'trigger',
  program,
  ready,
  get playing() { return page.playing; },
  // The audio context's state ('suspended' until the start control, 'running' while it plays).
  get audio() { return page.ctx ? page.ctx.state : 'none'; },
  // The synthesis parameters as the voice reads them now.
  async parameters() {
    const s = await ask({ type: 'state' });
    return { fc: s.fc, fm: s.fm, fcOffset: s.fcOffset, fmOffset: s.fmOffset, beta: s.beta };
  },
  // Everything the page draws from, for tests and the curious.
  async state() {
    const s = await ask({ type: 'state' });
    // The loudest of the last samples the worklet played (the scope's).
    return { ...s, label: page.label, scopePeak: page.scopePeak || 0 };
  },
  // The screen's description as the page paints it now ({background, sections, shapes}:
  // visuals/screen_description.h).
  async screen() {
    await ask({ type: 'state' });
    return page.screen;
  },
  // The screen's description at `at` seconds into a script, as `PROGRAM --screenshot OUT.json
  // --script S --at T` writes it.
  async screenAt(scriptText, at, options = {}) {
    await ready;
    return screenAt(createTonkel, wasmBinary, program, scriptText, at, options.name);
  },
  // Renders a script as `PROGRAM --script S --out OUT.wav [--in MIC.wav]` does: the WAV's bytes
  // (options: mic, an ArrayBuffer of a WAV; name, the script's name in messages; withParameters:
  // {wav, log, parameters} instead, the parameters as the performance left them).
  async render(scriptText, options = {}) {
    await ready;
    const result = await renderScript(createTonkel, wasmBinary, program, scriptText, options);
    return options.withParameters ? result : result.wav;
  },
  // Where a finger at client point (x, y) lands: a view's id, 'recentre', 'tiltpad' or null.
  target(clientX, clientY) {
    const p = pointOf({ clientX, clientY });
    if (p.x < 0 || p.y < 0 || p.x >= SCREEN_W || p.y >= SCREEN_H) return null;
    if (page.tiltPad && inside(TILT_PAD, p)) return 'tiltpad';
    if (onRecentre(p)) return 'recentre';
    return reach(p).view;
  },
  // What has been played since the page opened, as a script on the audio clock (it goes on).
  async recording() { return ask({ type: 'record', stop: false }); },
  // For the benchmark: the mean cost in ms of a quantum in the worklet itself, over `n` quanta
  // rendered back to back (the sound skips meanwhile).
  async measureWorklet(n) {
    const r = await ask({ type: 'burst', n });
    return r.ms / r.n;
  },
  // The latency figure the page shows, its parts, and what the engine's own clock says of
  // the gestures measured so far (delivery.js).
  latency() { return page.delivery ? page.delivery.figure() : null; },
};
window.tonkel = tonkel;

window.addEventListener('resize', layoutScreen);
if (screen.orientation) screen.orientation.addEventListener('change', layoutScreen);
layoutScreen();

if ('serviceWorker' in navigator && window.isSecureContext && !params.has('no-offline')) {
  navigator.serviceWorker.register(`./sw.js?layout=${tonkel.layout}`).catch(() => {});
}
