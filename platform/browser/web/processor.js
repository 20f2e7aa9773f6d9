// The AudioWorklet side: the whole application runs here, on the audio thread, one render
// quantum per process() call. The page posts its events with their times on the audio clock;
// each process() first delivers those that are due (as the headless host applies script events
// between slices), then renders the quantum through the audio unit, and now and then posts back
// what the page draws. Gestures come through the shared ring where the page has one
// (delivery.js), read at the start of every quantum, or through the port.
import { ringViews, RING_RECORDS, RECORD, KINDS } from './delivery.js';
import { MAX_FRAMES, PHASES, STATE_BYTES, readState } from './contract.js';

// About 60 pictures a second: every sixth quantum of 128 frames at 44100 Hz.
const POST_EVERY = 6;
const SCOPE_FRAMES = 1024;

export function registerTonkelProcessor(createTonkel) {
  class TonkelProcessor extends AudioWorkletProcessor {
    constructor(options) {
      super();
      this.queue = [];
      this.logLines = [];
      this.quanta = 0;
      this.scope = new Float32Array(SCOPE_FRAMES);
      this.scopeAt = 0;
      this.lastLabel = null;
      this.midiPort = null;  // the page's MIDI output port, while MIDI out is on
      this.port.onmessage = (e) => this.receive(e.data);
      const { wasmBinary, ring } = options.processorOptions;
      this.ring = ring ? ringViews(ring) : null;
      // [seq, frame of the quantum that applied it, ...], for the page's latency figure.
      this.applied = [];
      this.next = 1;  // the number of the page's next message to apply
      this.gapSince = -1;  // the frame since which a message before those here is missing
      let loading;
      try {
        loading = createTonkel({
          wasmBinary,
          // The worklet's scope has no URL to resolve file names against; nothing is fetched.
          locateFile: (path) => path,
          print: (line) => this.logLines.push(line),
          printErr: (line) => this.logLines.push(line),
        });
      } catch (error) {
        loading = Promise.reject(error);
      }
      loading.then((m) => {
        this.m = m;
        m.callMain(['live']);
        m._tonkel_live_record_start();
        this.stateBuffer = m._malloc(STATE_BYTES);
        this.port.postMessage({ type: 'ready', views: JSON.parse(m.UTF8ToString(m._tonkel_live_views())) });
        this.deliver(true);
        this.post();
      }, (error) => {
        this.port.postMessage({ type: 'failed', message: String(error && error.stack || error) });
      });
    }

    receive(message) {
      this.queue.push(message);
      // While the context does not run (before the start control), nothing renders: what the
      // page sends is delivered at once, so that the screen still answers.
      if (message.idle && this.m) {
        this.deliver(true);
        this.post();
      }
    }

    // Delivers what the page sent, in the order it sent it: the page numbers every message
    // (seq), whether it went through the ring or the port, and a message waits until all
    // before it have been applied. (A gesture that found the ring full went through the port,
    // the next ones through the ring again: only the numbers keep the finger's up after its
    // down.) Port messages wait for their frame on the audio clock too, unless `all`.
    deliver(all) {
      const m = this.m;
      if (!m) return;
      const ring = this.ring;
      let read = 0, written = 0;
      if (ring) {
        read = Atomics.load(ring.control, 1);
        written = Atomics.load(ring.control, 0);
      }
      let i = 0, early = false;
      for (;;) {
        const e = this.queue[i];
        // (A message numbered below the next came after it was given up on: at once.)
        if (e !== undefined && !(e.seq > this.next)) {
          if (!all && e.frame !== undefined && e.frame > currentFrame) { early = true; break; }
          i++;
          if (e.seq === this.next) this.next++;
          this.apply(e);
        } else if (read !== written && this.ringSeq(read) === this.next) {
          this.applyRecord((read & (RING_RECORDS - 1)) * RECORD);
          read = (read + 1) | 0;
          this.next++;
        } else {
          break;
        }
      }
      // A message that never comes (an engine that lost one would hold every gesture back for
      // good) is given up on. A later message of the port's proves it lost, since the port keeps
      // its order: at once. With only the ring's gestures waiting it may still be on its way,
      // behind a flood on a loaded machine: after five seconds of sound.
      const portLater = i < this.queue.length;
      const later = portLater || read !== written;
      if (!later || early || all) {
        this.gapSince = -1;
      } else if (portLater || (this.gapSince >= 0 && currentFrame - this.gapSince >= 5 * sampleRate)) {
        this.next = Math.min(portLater ? this.queue[i].seq : Infinity, read !== written ? this.ringSeq(read) : Infinity);
        this.gapSince = -1;
      } else if (this.gapSince < 0) {
        this.gapSince = currentFrame;
      }
      if (ring) Atomics.store(ring.control, 1, read);
      if (i > 0) this.queue.splice(0, i);
    }

    ringSeq(read) { return this.ring.records[(read & (RING_RECORDS - 1)) * RECORD + 1]; }

    // A gesture from the ring, at record offset `at`.
    applyRecord(at) {
      const m = this.m, r = this.ring.records;
      switch (r[at]) {
        case KINDS.finger: m._tonkel_live_finger(r[at + 2], r[at + 3], r[at + 4], r[at + 5]); break;
        case KINDS.cancel: m._tonkel_live_cancel_fingers(); break;
        case KINDS.motion: m._tonkel_live_motion(r[at + 2], r[at + 3], r[at + 4]); break;
        case KINDS.pad: m._tonkel_live_pad(r[at + 2], r[at + 3]); break;
        case KINDS.recentre: m._tonkel_live_recentre(); break;
        case KINDS.interruption: m._tonkel_live_interruption(r[at + 2]); break;
        default: break;
      }
      this.applied.push(r[at + 1], currentFrame);
    }

    // A message from the port.
    apply(e) {
      const m = this.m;
      // The page measures the gestures sent while the sound runs.
      if (KINDS[e.type] !== undefined && !e.idle) this.applied.push(e.seq, currentFrame);
      switch (e.type) {
        case 'finger': m._tonkel_live_finger(e.id, PHASES[e.phase], e.x, e.y); break;
        case 'cancel': m._tonkel_live_cancel_fingers(); break;
        case 'motion': m._tonkel_live_motion(e.x, e.y, e.z); break;
        case 'pad': m._tonkel_live_pad(e.x, e.y); break;
        case 'recentre': m._tonkel_live_recentre(); break;
        case 'route': {
          const size = m.lengthBytesUTF8(e.name) + 1;
          const ptr = m._malloc(size);
          m.stringToUTF8(e.name, ptr, size);
          m._tonkel_live_route(ptr);
          m._free(ptr);
          break;
        }
        case 'interruption': m._tonkel_live_interruption(e.begin ? 1 : 0); break;
        // A controller's channel message (Web MIDI in), played as --midi-in plays it.
        case 'midi-in': m._tonkel_live_midi_in(e.status, e.data1, e.data2); break;
        // MIDI out to the page's port `port` (null: off). What the last port still has to
        // hear (its note off) goes to it first.
        case 'midi':
          this.sendMidi();
          m._tonkel_live_midi(0);
          this.sendMidi();
          this.midiPort = e.port;
          if (e.port !== null) { m._tonkel_live_midi(1); this.sendMidi(); }
          break;
        // Answers come in order with the events: they see every event sent before them.
        case 'state': this.post(e.id); break;
        // The benchmark's: `n` quanta back to back, timed by the only clock this scope has
        // (milliseconds), for the mean cost of a quantum here. The audio skips meanwhile.
        case 'burst': {
          const t0 = Date.now();
          for (let k = 0; k < e.n; k++) m._tonkel_live_quantum(128, 0);
          this.port.postMessage({ type: 'burst', id: e.id, ms: Date.now() - t0, n: e.n });
          break;
        }
        case 'record': {
          const text = m.UTF8ToString(m._tonkel_live_record_stop(e.stop ? 1 : 0));
          this.port.postMessage({ type: 'recording', id: e.id, text });
          break;
        }
        default: break;
      }
    }

    // Views of the module's planar buffers, `frames` long: made again only when the memory
    // grew or the quantum changed, so that a quantum allocates nothing.
    views(frames) {
      const m = this.m;
      const buffer = m.HEAPF32.buffer;
      if (buffer === this.buffer && frames === this.viewFrames) return;
      this.buffer = buffer;
      this.viewFrames = frames;
      const inAt = m._tonkel_live_input(), outAt = m._tonkel_live_output();
      const channel = 4 * MAX_FRAMES;
      this.inL = new Float32Array(buffer, inAt, frames);
      this.inR = new Float32Array(buffer, inAt + channel, frames);
      this.outL = new Float32Array(buffer, outAt, frames);
      this.outR = new Float32Array(buffer, outAt + channel, frames);
    }

    process(inputs, outputs) {
      const out = outputs[0];
      const m = this.m;
      if (!m) return true;
      this.deliver(false);
      const frames = out[0].length;
      const input = inputs[0];
      const have = input && input.length > 0;
      this.views(frames);
      if (have) {
        this.inL.set(input[0]);
        this.inR.set(input.length > 1 ? input[1] : input[0]);
      }
      m._tonkel_live_quantum(frames, have ? 1 : 0);
      // The quantum may have grown the memory (a recording's file): the views follow.
      this.views(frames);
      out[0].set(this.outL);
      if (out.length > 1) out[1].set(this.outR);
      for (let i = 0; i < frames; i++) {
        this.scope[this.scopeAt] = this.outL[i];
        this.scopeAt = (this.scopeAt + 1) % SCOPE_FRAMES;
      }
      if (this.ring) Atomics.store(this.ring.control, 2, (currentFrame + frames) | 0);
      if (this.midiPort !== null) this.sendMidi();
      if (++this.quanta % POST_EVERY === 0) this.post();
      return true;
    }

    // The voice's MIDI bytes, made at the accelerometer's interval by the application's own
    // MPE voice, to the page as soon as there are any; the page only sends them on.
    sendMidi() {
      const m = this.m;
      const n = m._tonkel_live_midi_take();
      if (!n) return;
      const at = m._tonkel_live_midi_bytes();
      const bytes = m.HEAPU8.slice(at, at + n);
      this.port.postMessage({ type: 'midi', port: this.midiPort, bytes }, [bytes.buffer]);
    }

    // What the page draws: the screen's description; the state, the label when it changed, the
    // log, the scope.
    post(id) {
      const m = this.m;
      if (!m) return;
      m._tonkel_live_state(this.stateBuffer);
      const state = readState(m.HEAPF64, this.stateBuffer);
      const label = m.UTF8ToString(m._tonkel_live_label());
      const message = { type: 'state', id, state, log: this.logLines, applied: this.applied };
      this.applied = [];
      // The screen's description, made in the module from the application's state.
      message.screen = m.UTF8ToString(m._tonkel_live_screen());
      if (label !== this.lastLabel || id !== undefined) message.label = label;
      this.lastLabel = label;
      const scope = new Float32Array(SCOPE_FRAMES);
      scope.set(this.scope.subarray(this.scopeAt));
      scope.set(this.scope.subarray(0, this.scopeAt), SCOPE_FRAMES - this.scopeAt);
      message.scope = scope;
      this.logLines = [];
      this.port.postMessage(message, [scope.buffer]);
    }
  }
  registerProcessor('tonkel', TonkelProcessor);
}
