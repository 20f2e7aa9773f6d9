// Start and its phases, one state machine (and, below, what the phone shows and keeps around
// the sound): loading, ready, starting, playing, stopped (the
// player's stop), interrupted (the engine's), and the ways out (try again, play, no sound).
// Every tap, load, context change and visibility change is an event; the phase alone says what
// it does. The page hidden is no interruption: the sound goes on where the engine lets it; the
// application hears one only when the engine really stops the context.
import { say } from './status.js';

// The audio starts on the tap; a browser that does not start it within this long is said to.
const AUDIO_START_MS = 4000;

// What the start control shows in each phase: [its words, data-phase (the style), disabled].
const CONTROL = {
  loading: ['loading…', 'loading', false],
  held: ['loading… then it plays', 'loading', false],  // tapped while loading
  ready: ['start', 'start', false],
  starting: ['start', 'start', false],
  playing: ['stop', 'playing', false],
  stopped: ['play', 'resume', false],
  interrupted: ['play', 'resume', false],
  resume: ['play', 'resume', false],
  retry: ['try again', 'retry', false],
  failed: ['no sound', 'retry', true],
};

// `graph`: the audio graph; `asks()`: what the tap asks for besides the sound (motion, the
// microphone), each on its own; `hooks`: {playing(), stopped(), interruption(begin), shown()}.
export class Start {
  constructor(button, graph, asks, hooks) {
    this.button = button;
    this.graph = graph;
    this.asks = asks;
    this.hooks = hooks;
    this.phase = 'loading';
    this.attempt = 0;
    button.addEventListener('click', () => this.event('tap'));
    document.addEventListener('visibilitychange', () => { if (!document.hidden) this.event('shown'); });
  }

  // The instrument plays (or would, but for an interruption); not after the player's stop.
  get playing() { return this.phase === 'playing' || this.phase === 'interrupted' || this.phase === 'resume'; }

  go(phase) {
    this.phase = phase;
    const [text, data, disabled] = CONTROL[phase];
    this.button.dataset.phase = data;
    this.button.textContent = text;
    this.button.disabled = disabled;
  }

  // The phase's answer to `event`: 'tap' (the start control), 'play' and 'pause' (the lock
  // screen's), 'loaded', 'failed', 'running', 'suspended' (the context left running), 'late'
  // (a resumption that did not come in time), 'shown'.
  event(name, detail) {
    const p = this.phase;
    switch (name) {
      case 'tap':
        if (p === 'loading' || p === 'held') {
          this.asks();
          this.go('held');
          say('audio', 'loading… the sound starts once loaded');
          // Within the tap, for the browsers that want the gesture on the call (Safari).
          this.graph.wantSound = true;
          if (this.graph.ctx) this.graph.ctx.resume().catch(() => {});
        }
        else if (p === 'ready' || p === 'retry' || p === 'starting') { this.asks(); this.begin(); }
        else if (p === 'playing') this.stop();
        else if (p === 'stopped' || p === 'interrupted' || p === 'resume') this.resume();
        break;
      case 'play':
        if (p !== 'playing') this.event('tap');
        break;
      case 'pause':
        if (p === 'playing') this.stop();
        break;
      case 'loaded':
        if (p === 'held') { say('audio', 'starting the sound…'); this.begin(); }
        else if (p === 'loading') { this.go('ready'); say('audio', 'tap start to play'); }
        break;
      case 'failed':
        this.go('failed');
        say('audio', `no sound: ${detail.message}`, true);
        break;
      case 'running':
        if (p === 'starting' || p === 'retry') this.sounding();
        else if (p === 'interrupted' || p === 'resume') this.interruption(false);
        else if (p === 'stopped' && this.resuming) this.sounding();
        break;
      case 'suspended':
        // (The player's own stop suspends it too: no interruption then.)
        if (p === 'playing') this.interruption(true);
        break;
      case 'late':
        if (p === 'starting' && detail === this.attempt) {
          say('audio', 'no sound: the browser has not started the audio; tap try again', true);
          this.go('retry');
        } else if (p === 'stopped' && this.resuming && detail === this.attempt) {
          this.resuming = false;
          say('audio', 'no sound: the browser has not started the audio; tap play', true);
        } else if (p === 'interrupted' && detail === this.attempt) {
          say('audio', 'sound: interrupted; tap play to go on', true);
          this.go('resume');
        }
        break;
      case 'shown':
        if (this.playing) this.hooks.shown();
        if (p === 'interrupted') this.resume();
        break;
      default: throw new Error(`start: no event ${name}`);
    }
  }

  // The sound asked for: within the tap itself (the browsers that want the gesture on the call),
  // then watched for this long.
  begin() {
    const graph = this.graph;
    graph.wantSound = true;
    if (screen.orientation && screen.orientation.lock) screen.orientation.lock('portrait').catch(() => {});
    this.go('starting');
    graph.setSessionType();
    this.watch(graph.ctx.resume(), 'starting');
  }

  // Back in view, or tapped after an interruption or a stop: the sound again, by itself where
  // the browser allows, or after one tap.
  resume() {
    const stopped = this.phase === 'stopped';
    this.resuming = stopped;
    if (!stopped) this.go('interrupted');
    this.watch(this.graph.ctx.resume(), this.phase);
  }

  // The player's stop: the context suspended, the fingers lifted; the application's clock stands.
  stop() {
    this.go('stopped');
    this.resuming = false;
    this.hooks.stopped();
    this.graph.ctx.suspend().catch(() => {});
  }

  watch(resumed, phase) {
    const attempt = ++this.attempt;
    const timer = setTimeout(() => this.event('late', attempt), AUDIO_START_MS);
    resumed.then(() => {
      clearTimeout(timer);
      if (this.graph.running) this.event('running');
      else this.event('late', attempt);
    }, (e) => {
      clearTimeout(timer);
      if (this.phase !== phase || attempt !== this.attempt) return;
      if (phase === 'starting') {
        say('audio', `no sound: ${e.message}; tap try again`, true);
        this.go('retry');
      } else this.event('late', attempt);
    });
  }

  sounding() {
    this.go('playing');
    this.hooks.playing();
  }

  // A call, another app taking the audio (Safari's "interrupted"), the browser suspending the
  // audio: the application hears it as the audio session tells it, a beginning, and an end once
  // the sound runs again.
  interruption(begin) {
    this.go(begin ? 'interrupted' : 'playing');
    this.hooks.interruption(begin);
  }

  // The context's state changed.
  contextChanged(ctx) {
    if (ctx.state === 'running') this.event('running');
    else if (ctx.state !== 'closed') this.event('suspended');
  }
}

// ---- around the sound
// What the phone shows and keeps around the sound: the lock screen's title and play/pause
// (Media Session), and the screen kept on while the instrument plays where the player chose
// it (the choice remembered on this device).
const KEEP_ON = 'tonkel.screen-on';

function remembered() {
  try { return localStorage.getItem(KEEP_ON) !== 'off'; } catch { return true; }
}
function remember(on) {
  try { localStorage.setItem(KEEP_ON, on ? 'on' : 'off'); } catch { /* no storage here: for this visit only */ }
}

// `toggle`: the screen-on checkbox; `play()`, `pause()`: what the lock screen's controls do.
export function setupSession(toggle, layout, { play, pause }) {
  let playing = false, lock = null;
  toggle.checked = remembered();

  // The browser lets go of the lock whenever the page is hidden: it is taken again when it shows.
  async function keepAwake() {
    if (!navigator.wakeLock || !playing || !toggle.checked || document.hidden || lock) return;
    try {
      lock = await navigator.wakeLock.request('screen');
      lock.addEventListener('release', () => { lock = null; });
      if (!playing || !toggle.checked) letGo();
    } catch { /* refused (low battery, a browser's policy): the screen may dim */ }
  }
  function letGo() {
    if (lock) lock.release().catch(() => {});
    lock = null;
  }
  toggle.addEventListener('change', () => {
    remember(toggle.checked);
    if (toggle.checked) keepAwake(); else letGo();
  });

  const media = navigator.mediaSession;
  if (media) {
    try {
      if (typeof MediaMetadata === 'function') {
        media.metadata = new MediaMetadata({ title: 'tonkel', artist: layout === 'two-button' ? 'two-button layout' : 'trigger layout' });
      }
      media.setActionHandler('play', play);
      media.setActionHandler('pause', pause);
      media.setActionHandler('stop', pause);
    } catch { /* an action this browser does not know */ }
  }
  const state = (s) => { if (media) media.playbackState = s; };
  state('none');

  return {
    playing() { playing = true; state('playing'); keepAwake(); },
    paused() { playing = false; state('paused'); letGo(); },
    shown: keepAwake,
  };
}
