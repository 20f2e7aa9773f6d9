// The page: the phone's screen at the page's size, every finger delivered to the application in
// the AudioWorklet, tilt from devicemotion (or the tilt pad), the microphone, and window.tonkel
// for rendering and recording scripts. This wires the pieces together.
import { say, log } from './status.js';
import { layoutScreen, buildViews, showState } from './screen.js';
import { setupFingers } from './fingers.js';
import { setupMotion } from './motion.js';
import { AudioGraph, microphoneTrouble } from './audio.js';
import { Start } from './start.js';
import { setupFigure } from './figure.js';
import { setupSaving } from './saving.js';
import { makeTonkel } from './hooks.js';
import { setupMidi } from './midi.js';
import { setupMidiIn } from './midi-in.js';

const $ = (sel) => document.querySelector(sel);
const params = new URLSearchParams(location.search);
const twoButton = params.get('layout') === 'two-button';
const layout = twoButton ? 'two-button' : 'trigger';
const program = twoButton ? 'tonkel-two-button' : 'tonkel';

let midi = null;
const graph = new AudioGraph(program, `worklet-${layout}.js`, {
  state(m) {
    showState(m);
    graph.delivery.applied(m.applied);
    if (start.phase === 'playing' && m.applied && m.applied.length) tellFigure();
    if (m.log && m.log.length) log(m.log);
  },
  midi: (m) => midi.receive(m),
  contextState: (ctx) => start.contextChanged(ctx),
});
const post = (message) => graph.post(message);
const fingers = setupFingers(post);
const startMotion = setupMotion(post, () => fingers.motionArrived());
const tellFigure = setupFigure(graph);

// ---- the microphone: asked for on the tap, on its own
let micAsked = false;
let ready = null;
async function openMicrophone() {
  const headphones = $('#headphones').checked;
  if (await graph.openMicrophone(headphones, ready)) {
    say('mic', headphones ? 'microphone: on, echo cancellation off (headphones)' : 'microphone: on, echo cancellation on');
  }
}
async function startMicrophone() {
  if (micAsked) return;
  micAsked = true;
  try {
    await openMicrophone();
  } catch (e) {
    micAsked = false;
    say('mic', `microphone: ${microphoneTrouble(e)}: silence in`, true);
  }
}
$('#headphones').addEventListener('change', async () => {
  post({ type: 'route', name: $('#headphones').checked ? 'Wired Headphones' : 'Speaker' });
  if (graph.mic) {
    try { await openMicrophone(); } catch (e) { say('mic', `microphone: ${microphoneTrouble(e)}: silence in`, true); }
  }
});

// ---- the screen stays on while the instrument plays; the browser lets go of the lock whenever
// the page is hidden, so it is taken again when the page shows.
let wakeLock = null;
async function keepAwake() {
  if (!navigator.wakeLock || !start.playing || document.hidden || wakeLock) return;
  try {
    wakeLock = await navigator.wakeLock.request('screen');
    wakeLock.addEventListener('release', () => { wakeLock = null; });
  } catch { /* refused (low battery, a browser's policy): the screen may dim */ }
}

const start = new Start($('[data-action="start"]'), graph, () => { startMotion(); startMicrophone(); }, {
  playing() { tellFigure(true); keepAwake(); },
  interruption(begin) {
    // The beginning reaches the application now, before the sound stops.
    post({ type: 'interruption', begin, idle: begin });
    if (begin) say('audio', 'sound: interrupted', true);
    else tellFigure(true);
  },
  shown: keepAwake,
});

ready = (async () => {
  try {
    await graph.load();
    buildViews(await graph.open());
    layoutScreen();
    start.event('loaded');
  } catch (e) {
    graph.node = null;
    start.event('failed', e);
  }
})();

// MIDI out (Web MIDI): the worklet makes the bytes for the port the player picked.
midi = setupMidi({
  button: $('[data-action="midi"]'), select: $('#midi-port'), words: $('#midi-words'),
  post: (port) => ready.then(() => post({ type: 'midi', port })),
});

// MIDI in (Web MIDI): a controller's messages played in the worklet, as --midi-in plays them.
setupMidiIn({ button: $('[data-action="midi-in"]'), select: $('#midi-in-port'), words: $('#midi-in-words'), post });

const tonkel = makeTonkel({ layout, program, ready, graph, start, fingers });
window.tonkel = tonkel;
setupSaving(tonkel);
layoutScreen();

if ('serviceWorker' in navigator && window.isSecureContext && !params.has('no-offline')) {
  navigator.serviceWorker.register(`./sw.js?layout=${layout}`).catch(() => {});
}
