// The AudioWorklet side: the whole application runs here, on the audio thread, one render
// quantum per process() call. The page posts its events with their times on the audio clock;
// each process() first delivers those that are due (as the headless host applies script events
// between slices), then renders the quantum through the audio unit, and now and then hands
// over the screen's state as a compact snapshot, which the page describes on its own thread
// (screen_state.js): nothing here makes text at the drawing rate. Gestures come through the
// shared ring where the page has one (delivery.js), read at the start of every quantum, or
// through the port.
import { ringViews, RING_RECORDS, RECORD } from './delivery.js';
import { MAX_FRAMES, GESTURES, GESTURE_DOUBLES, writeGesture } from './contract.js';
import { sharedWriter } from './screen_state.js';

// About 60 pictures a second: every sixth quantum of 128 frames at 44100 Hz.
const POST_EVERY = 6;

export function registerTonkelProcessor(createTonkel) {
  class TonkelProcessor extends AudioWorkletProcessor {
    constructor(options) {
      super();
      this.queue = [];
      this.logLines = [];
      this.quanta = 0;
      this.midiPort = null;  // the page's MIDI output port, while MIDI out is on
      this.port.onmessage = (e) => this.receive(e.data);
      const { wasmBinary, ring, screen, postEvery } = options.processorOptions;
      this.ring = ring ? ringViews(ring) : null;
      // The snapshots' shared buffer where the page is isolated: then a message goes only
      // when there is more to say than the screen.
      this.putShared = screen ? sharedWriter(screen) : null;
      this.postEvery = postEvery || POST_EVERY;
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
        this.gestureAt = m._malloc(8 * GESTURE_DOUBLES);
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

    // A gesture from the ring, at record offset `at`: as the module reads it already.
    applyRecord(at) {
      const r = this.ring.records;
      this.m.HEAPF64.set(r.subarray(at, at + GESTURE_DOUBLES), this.gestureAt >> 3);
      this.applyGesture(r[at + 1]);
    }

    // The gesture written at gestureAt, the ring's or the port's: one way into the module.
    applyGesture(seq) {
      this.m._tonkel_live_gesture(this.gestureAt);
      this.applied.push(seq, currentFrame);
    }

    // A message from the port.
    apply(e) {
      const m = this.m;
      if (GESTURES[e.type] !== undefined) {
        writeGesture(m.HEAPF64, this.gestureAt >> 3, e);
        // The page measures the gestures sent while the sound runs.
        if (e.idle) m._tonkel_live_gesture(this.gestureAt);
        else this.applyGesture(e.seq);
        return;
      }
      switch (e.type) {
        case 'route': {
          const size = m.lengthBytesUTF8(e.name) + 1;
          const ptr = m._malloc(size);
          m.stringToUTF8(e.name, ptr, size);
          m._tonkel_live_route(ptr);
          m._free(ptr);
          break;
        }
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
        // The benchmark's: `n` whole quanta back to back (what process() does after the
        // delivery, what it sends included; a snapshot every `every`), timed by the only clock
        // this scope has (milliseconds), for the mean cost of a quantum here. The audio skips
        // meanwhile.
        case 'burst': {
          const out = [new Float32Array(128), new Float32Array(128)], every = this.postEvery;
          this.postEvery = e.every || every;
          const t0 = Date.now();
          for (let k = 0; k < e.n; k++) this.quantum([], out);
          const ms = Date.now() - t0;
          this.postEvery = every;
          this.port.postMessage({ type: 'burst', id: e.id, ms, n: e.n });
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
      if (!this.m) return true;
      this.deliver(false);
      this.quantum(inputs[0], outputs[0]);
      return true;
    }

    // The quantum after the delivery: the microphone in, the render, the output out, and what
    // goes to the page.
    quantum(input, out) {
      const m = this.m;
      const frames = out[0].length;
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
      if (this.ring) Atomics.store(this.ring.control, 2, (currentFrame + frames) | 0);
      if (this.midiPort !== null) this.sendMidi();
      if (++this.quanta % this.postEvery === 0) this.post();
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

    // What the page draws: the screen's snapshot (shared, or in the message), with the log and
    // the applied gestures' frames; a question's answer (`id`) always goes.
    post(id) {
      const m = this.m;
      if (!m) return;
      // (The page may miss a shared one: those carry all the samples the pictures need.)
      const shared = this.putShared !== null;
      const size = m._tonkel_live_snapshot(shared ? 1 : 0);
      const at = m._tonkel_live_snapshot_bytes();
      // One that does not fit goes by message, and so does an answer's: the state it answers
      // with is that of its moment, whatever the shared buffer holds by the time it is read.
      const inMessage = !shared || id !== undefined || !this.putShared(m.HEAPU8, at, size);
      const snapshot = inMessage ? m.HEAPU8.slice(at, at + size) : null;
      if (!snapshot && id === undefined && !this.logLines.length && !this.applied.length) return;
      const message = { type: 'state', id, log: this.logLines, applied: this.applied, snapshot };
      this.logLines = [];
      this.applied = [];
      this.port.postMessage(message, snapshot ? [snapshot.buffer] : []);
    }
  }
  registerProcessor('tonkel', TonkelProcessor);
}
