// Start and its phases, one state machine: loading, ready, starting, playing, interrupted, and
// the ways out (try again, play after an interruption, no sound). Every tap, load, context
// change and visibility change is an event; the phase alone says what it does.
import { say } from './status.js';

// The audio starts on the tap; a browser that does not start it within this long is said to.
const AUDIO_START_MS = 4000;

// What the start control shows in each phase: [its words, data-phase (the style), disabled].
const CONTROL = {
  loading: ['loading…', 'loading', false],
  held: ['loading… then it plays', 'loading', false],  // tapped while loading
  ready: ['start', 'start', false],
  starting: ['start', 'start', false],
  playing: ['playing', 'playing', true],
  interrupted: ['playing', 'playing', true],
  resume: ['play', 'resume', false],
  retry: ['try again', 'retry', false],
  failed: ['no sound', 'retry', true],
};

// `graph`: the audio graph; `asks()`: what the tap asks for besides the sound (motion, the
// microphone), each on its own; `hooks`: {playing(), interruption(begin), shown()}.
export class Start {
  constructor(button, graph, asks, hooks) {
    this.button = button;
    this.graph = graph;
    this.asks = asks;
    this.hooks = hooks;
    this.phase = 'loading';
    this.attempt = 0;
    button.addEventListener('click', () => this.event('tap'));
    document.addEventListener('visibilitychange', () => this.event(document.hidden ? 'hidden' : 'shown'));
  }

  get playing() { return this.phase === 'playing' || this.phase === 'interrupted' || this.phase === 'resume'; }

  go(phase) {
    this.phase = phase;
    const [text, data, disabled] = CONTROL[phase];
    this.button.dataset.phase = data;
    this.button.textContent = text;
    this.button.disabled = disabled;
  }

  // The phase's answer to `event` ('tap', 'loaded', 'failed', 'running', 'stopped' (the context
  // left running), 'late', 'hidden', 'shown').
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
        else if (p === 'resume') this.resume();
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
        break;
      case 'stopped':
        if (p === 'playing') this.interruption(true);
        break;
      case 'late':
        if (p === 'starting' && detail === this.attempt) {
          say('audio', 'no sound: the browser has not started the audio; tap try again', true);
          this.go('retry');
        } else if (p === 'interrupted' && detail === this.attempt) {
          say('audio', 'sound: interrupted; tap play to go on', true);
          this.go('resume');
        }
        break;
      case 'hidden':
        // The page hidden: the sound stops until it shows again.
        if (p === 'playing') {
          this.interruption(true);
          this.graph.ctx.suspend().catch(() => {});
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

  // Back in view, or tapped after an interruption: the sound again, by itself where the browser
  // allows, or after one tap.
  resume() {
    this.go('interrupted');
    this.watch(this.graph.ctx.resume(), 'interrupted');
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
    else if (ctx.state !== 'closed') this.event('stopped');
  }
}
