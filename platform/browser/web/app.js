// The page: the phone's screen at the page's size, every finger delivered to the application in
// the AudioWorklet, tilt from devicemotion (or the tilt pad), the microphone, and window.tonkel
// for rendering and recording scripts. This wires the pieces together.
import { say, log, setupFigure } from './status.js';
import { view, layoutScreen, buildViews, showState } from './screen.js';
import { setupAccess } from './access.js';
import { setupFingers, setupMotion } from './fingers.js';
import { AudioGraph, microphoneTrouble } from './audio.js';
import { Start, setupSession } from './start.js';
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
    access.show(m.state);
    graph.delivery.applied(m.applied);
    if (start.phase === 'playing' && m.applied && m.applied.length) figure.tell();
    if (m.log && m.log.length) log(m.log);
  },
  midi: (m) => midi.receive(m),
  contextState: (ctx) => start.contextChanged(ctx),
});
const post = (message) => graph.post(message);
const fingers = setupFingers(post);
const access = setupAccess(post, () => fingers.recentre());
const startMotion = setupMotion(post, () => fingers.motionArrived());
const figure = setupFigure(graph);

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

const held = window.tonkelHeld;
const start = new Start($('[data-action="start"]'), graph, () => { startMotion(held && held.motion); startMicrophone(); }, {
  playing() { view.silent = false; figure.tell(true); session.playing(); },
  stopped() {
    view.silent = true;
    fingers.liftEveryFinger();
    figure.pause();
    session.paused();
    say('audio', 'sound: stopped; tap play to go on');
  },
  interruption(begin) {
    // The beginning reaches the application now, before the sound stops.
    post({ type: 'interruption', begin, idle: begin });
    view.silent = begin;
    if (begin) {
      figure.pause();
      session.paused();
      say('audio', 'sound: interrupted', true);
    } else {
      figure.tell(true);
      session.playing();
    }
  },
  shown: () => session.shown(),
});
const session = setupSession($('#screen-on'), layout, { play: () => start.event('play'), pause: () => start.event('pause') });

ready = (async () => {
  try {
    graph.prepare();
    await graph.load();
    buildViews(await graph.open());
    access.adopt(view.views, view.els);
    layoutScreen();
    start.event('loaded');
  } catch (e) {
    graph.node = null;
    start.event('failed', e);
  }
})();
// A tap that came before this ran (index.html held it).
if (held) start.event('tap');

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
