// The audio graph: the module and its wasm, the context, the application's worklet node with
// its two ways in (delivery.js) and the screen's state coming out (screen_state.js), the
// microphone into it, and the questions asked of it.
import { Delivery, canShareMemory, ringBytes } from './delivery.js';
import { ScreenState, sharedSnapshotBytes } from './screen_state.js';

const params = new URLSearchParams(location.search);

// What the page cannot load is said in words: which file, and what to do.
export const AGAIN = 'reload the page (with a network)';

// `program`: the layout's module; `handlers`: {state(m), midi(m), contextState(ctx)}, the
// worklet's messages and the context's changes.
export class AudioGraph {
  constructor(program, worklet, handlers) {
    this.program = program;
    this.worklet = worklet;
    this.handlers = handlers;
    this.ctx = null;
    this.node = null;
    this.delivery = null;
    this.mic = null;
    this.wasmBinary = null;
    this.createTonkel = null;
    this.waiting = new Map();
    this.nextId = 1;
    this.wantSound = false;  // the start tap came: the context may run
  }

  async load() {
    const wasm = `${this.program}.wasm`;
    const [bytes, factory] = await Promise.all([
      fetch(`./${wasm}`).then(async (r) => {
        if (!r.ok) throw new Error(`${wasm} did not load (${r.status}${r.statusText ? `: ${r.statusText}` : ''}); ${AGAIN}`);
        const b = await r.arrayBuffer();
        if (!WebAssembly.validate(b)) throw new Error(`${wasm} is damaged (${b.byteLength} bytes that are no WebAssembly module); ${AGAIN}`);
        return b;
      }, (e) => { throw new Error(`${wasm} did not load (${e.message}); ${AGAIN}`); }),
      import(`./${this.program}.js`).catch((e) => { throw new Error(`${this.program}.js did not load (${e.message}); ${AGAIN}`); }),
    ]);
    this.wasmBinary = new Uint8Array(bytes);
    this.createTonkel = factory.default;
  }

  // The context and the worklet's node; resolves with the application's views.
  async open() {
    if (typeof AudioWorkletNode === 'undefined') throw new Error('this browser has no audio worklet (it needs https)');
    // The smallest buffer the engine gives: measured, Chromium's 'interactive' is 10 ms of
    // buffer and 30 of output, 0 is 2.9 and 9; Firefox gives the same whatever is asked.
    // (?latency=HINT asks for another, for the benchmark's comparison.)
    const hint = params.get('latency');
    const latencyHint = hint === null ? 0 : (Number.isFinite(Number(hint)) ? Number(hint) : hint);
    const ctx = new AudioContext({ sampleRate: 44100, latencyHint });
    // No sound before the tap, even where the browser would let the context run at once.
    if (!this.wantSound) ctx.suspend().catch(() => {});
    ctx.addEventListener('statechange', () => this.handlers.contextState(ctx));
    // The screen is described here, by a second instance of the module, off the audio thread.
    const [screenState] = await Promise.all([
      ScreenState.create(this.createTonkel, this.wasmBinary),
      ctx.audioWorklet.addModule(`./${this.worklet}`).catch((e) => {
        throw new Error(`the audio worklet's ${this.worklet} (or a script it imports) did not load (${e.message}); ${AGAIN}`);
      }),
    ]);
    return new Promise((resolve, reject) => {
      // Gestures through shared memory where the page is cross-origin isolated (?no-ring: the port).
      const ring = canShareMemory() && !params.has('no-ring') ? new SharedArrayBuffer(ringBytes()) : null;
      // The screen's snapshots likewise (?no-shared-screen: in the messages).
      const screen = canShareMemory() && !params.has('no-shared-screen') ? new SharedArrayBuffer(sharedSnapshotBytes()) : null;
      screenState.share(screen);
      const node = new AudioWorkletNode(ctx, 'tonkel', {
        numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [2],
        channelCount: 2, channelCountMode: 'explicit', channelInterpretation: 'speakers',
        processorOptions: { wasmBinary: this.wasmBinary.slice(), ring, screen },
      });
      this.delivery = new Delivery(ctx, node.port, ring);
      if (screen) this.watchScreen(screenState);
      node.port.onmessage = (e) => {
        const m = e.data.type === 'state' ? screenState.receive(e.data) : e.data;
        if (m.type === 'ready') resolve(m.views);
        else if (m.type === 'failed') reject(new Error(`the application did not start in the audio worklet (${m.message.split('\n')[0]}); ${AGAIN}`));
        else if (m.type === 'state') this.handlers.state(m);
        else if (m.type === 'midi') this.handlers.midi(m);
        if (m.id !== undefined && this.waiting.has(m.id)) {
          this.waiting.get(m.id)(m);
          this.waiting.delete(m.id);
        }
      };
      node.onprocessorerror = () => reject(new Error('the audio worklet stopped'));
      node.connect(ctx.destination);
      this.ctx = ctx;
      this.node = node;
    });
  }

  // Snapshots through shared memory come without a message: looked for at the display's pace.
  watchScreen(screenState) {
    const look = () => {
      const message = screenState.poll();
      if (message) this.handlers.state(message);
      requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
  }

  get running() { return !!this.ctx && this.ctx.state === 'running'; }

  // To the worklet, stamped with the audio clock.
  post(message) {
    if (!this.node) return;
    const ctx = this.ctx;
    message.frame = Math.round(ctx.currentTime * ctx.sampleRate);
    message.idle = message.idle || ctx.state !== 'running';
    this.delivery.send(message);
  }

  // A question: resolves with the worklet's answer (the message that carries its id).
  ask(message) {
    return new Promise((resolve, reject) => {
      if (!this.node) { reject(new Error('the audio worklet is not running')); return; }
      const id = this.nextId++;
      this.waiting.set(id, resolve);
      this.post({ ...message, id });
    });
  }

  // The microphone into the worklet's input; echo cancellation off with headphones (a phone's
  // speaker feeds its microphone).
  async openMicrophone(headphones, ready) {
    if (!navigator.mediaDevices || !navigator.mediaDevices.getUserMedia) {
      throw Object.assign(new Error('this browser offers no microphone'), { name: 'NotFoundError' });
    }
    const stream = await navigator.mediaDevices.getUserMedia({
      audio: { echoCancellation: !headphones, noiseSuppression: false, autoGainControl: false },
    });
    await ready;
    if (!this.node) { stream.getTracks().forEach((t) => t.stop()); return false; }
    if (this.mic) { this.mic.source.disconnect(); this.mic.stream.getTracks().forEach((t) => t.stop()); }
    const source = this.ctx.createMediaStreamSource(stream);
    source.connect(this.node);
    this.mic = { stream, source };
    this.setSessionType();
    return true;
  }

  // Where the browser has an audio session (Safari): play-and-record while the microphone is
  // on, playback otherwise, so that the ringer switch does not silence the instrument.
  setSessionType() {
    if (!navigator.audioSession) return;
    try { navigator.audioSession.type = this.mic ? 'play-and-record' : 'playback'; } catch { /* an older session */ }
  }
}

// What getUserMedia's failures mean, in words.
export function microphoneTrouble(e) {
  switch (e && e.name) {
    case 'NotAllowedError': case 'SecurityError': return 'refused';
    case 'NotFoundError': case 'OverconstrainedError': return 'there is no microphone here';
    case 'NotReadableError': case 'AbortError': return 'the microphone is busy elsewhere';
    default: return `it did not open (${(e && e.message) || e})`;
  }
}
