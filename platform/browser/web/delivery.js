// The page's events on their way to the worklet, and how long the way is. Where the page is
// cross-origin isolated, gestures go through a ring in a SharedArrayBuffer that the worklet
// reads at the start of every quantum (an event reaches the first quantum rendered after it);
// elsewhere, and for everything else, through the node's message port. The worklet answers
// with the frame of the quantum that applied each event, so the page knows the delivery it
// gets and the whole figure, gesture to sound: the output latency, the base latency and that.
import { GESTURES, GESTURE_DOUBLES, writeGesture } from './contract.js';

// The ring's layout, shared with processor.js: control words (written, read: records; the
// frames the worklet has rendered, modulo 2^32), then RING_RECORDS records, each a gesture as
// the module reads it (page_contract.h). The counts wrap at 2^32, so the records are a power
// of two.
export const RING_RECORDS = 512;
export const RECORD = GESTURE_DOUBLES;
const CONTROL_BYTES = 16;
export const KINDS = Object.fromEntries(Object.entries(GESTURES).map(([name, g]) => [name, g.kind]));
// Events kept for the figure: the last this many.
const KEEP = 200;

export function ringBytes() { return CONTROL_BYTES + RING_RECORDS * RECORD * 8; }

// The ring's views over a SharedArrayBuffer (page and worklet alike).
export function ringViews(sab) {
  return {
    control: new Int32Array(sab, 0, 3),
    records: new Float64Array(sab, CONTROL_BYTES, RING_RECORDS * RECORD),
  };
}

export const canShareMemory = () => typeof SharedArrayBuffer !== 'undefined' && globalThis.crossOriginIsolated === true;

const median = (xs) => quantile(xs, 0.5);
function quantile(xs, q) {
  if (!xs.length) return NaN;
  const s = xs.slice().sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
}

// Whether the engine's own output figures (outputLatency, getOutputTimestamp) may be read.
// Firefox on Linux answers them by a synchronous call to its audio server made while it holds
// its audio graph's lock; when that call meets an audio callback that is waiting for the graph
// (a loaded machine, just after the sound starts), neither ever returns and the page's thread
// stays stuck for good. There the figure goes without them.
function engineOutputFigures(ua) {
  return !(/\bFirefox\//.test(ua) && /\bLinux\b/.test(ua) && !/\bAndroid\b/.test(ua));
}

export class Delivery {
  // `ring`: the SharedArrayBuffer given to the worklet, or null for the message port alone.
  constructor(ctx, port, ring) {
    this.ctx = ctx;
    this.outputKnown = engineOutputFigures(navigator.userAgent);
    this.port = port;
    this.ring = ring ? ringViews(ring) : null;
    this.nextSeq = 1;
    this.sent = new Map();  // seq -> {t: performance.now() at the post, frame: the frames rendered then}
    this.done = [];         // {delivery: frames, toOutput: ms from the post, input: ms from the event to the post}
  }

  get path() { return this.ring ? 'shared ring' : 'message port'; }

  // The frames the worklet has rendered so far, as well as this thread can know it.
  renderedFrames() {
    if (this.ring) return Atomics.load(this.ring.control, 2);
    return Math.round(this.ctx.currentTime * this.ctx.sampleRate);
  }

  // Posts a message to the worklet: a gesture through the ring where there is one (and room),
  // everything else, and everything while the context does not run, through the port. Every
  // message takes the next number, whichever way it goes: the worklet applies them in that
  // order (a gesture that finds the ring full goes through the port, and the next one may find
  // room again). A number is taken only once its message is on its way, so none is missing.
  // `message.at`: the input event's own time (event.timeStamp), where it came from one.
  send(message) {
    const kind = KINDS[message.type];
    const at = message.at;
    delete message.at;
    const measured = kind !== undefined && !message.idle;
    const t = performance.now(), frame = measured ? this.renderedFrames() : 0;
    message.seq = this.nextSeq;
    if (!(measured && this.ring && this.write(message))) this.port.postMessage(message);
    this.nextSeq++;
    if (measured) {
      this.sent.set(message.seq, { t, at, frame });
      if (this.sent.size > 4 * KEEP) this.sent.delete(this.sent.keys().next().value);
    }
  }

  write(m) {
    const { control, records } = this.ring;
    const written = Atomics.load(control, 0), read = Atomics.load(control, 1);
    if (((written - read) | 0) >= RING_RECORDS) return false;  // full: the port takes it
    writeGesture(records, (written & (RING_RECORDS - 1)) * RECORD, m);
    Atomics.store(control, 0, (written + 1) | 0);
    return true;
  }

  // The worklet's answer: [seq, frame of the applying quantum, ...].
  applied(list) {
    if (!list || !list.length) return;
    const ctx = this.ctx, rate = ctx.sampleRate;
    const ts = this.outputKnown && ctx.getOutputTimestamp ? ctx.getOutputTimestamp() : null;
    for (let i = 0; i + 1 < list.length; i += 2) {
      const sent = this.sent.get(list[i]);
      if (!sent) continue;
      this.sent.delete(list[i]);
      const frame = list[i + 1];
      // When the applying quantum's first frame is heard, by the engine's own estimate.
      const toOutput = ts && ts.performanceTime > 0 ? ts.performanceTime + (frame / rate - ts.contextTime) * 1000 - sent.t : NaN;
      // Frames differ by little: modulo 2^32 is enough, and the ring's count wraps there.
      const input = sent.at !== undefined && sent.at > 0 ? sent.t - sent.at : NaN;
      this.done.push({ delivery: (frame - sent.frame) | 0, toOutput, input });
      if (this.done.length > KEEP) this.done.shift();
    }
  }

  // What the page tells the player, in ms: the output and base latency the engine reports, the
  // delivery it measured (the median of the last events: how much later than the first frame
  // not yet rendered the applying quantum starts), and their sum; with the spread of the
  // delivery in quanta and the engine's own estimate of event to sound (getOutputTimestamp).
  figure() {
    const ctx = this.ctx, rate = ctx.sampleRate;
    const outputMs = this.outputKnown ? 1000 * (ctx.outputLatency || 0) : 0, baseMs = 1000 * (ctx.baseLatency || 0);
    const frames = this.done.map((d) => d.delivery);
    const deliveryMs = frames.length ? 1000 * median(frames) / rate : 0;
    const toOutput = this.done.map((d) => d.toOutput).filter((v) => Number.isFinite(v));
    const input = this.done.map((d) => d.input).filter((v) => Number.isFinite(v));
    const eventToOutput = this.done.map((d) => d.input + d.toOutput).filter((v) => Number.isFinite(v));
    // The applying quantum counted from the post: 1 is the next quantum rendered.
    const quanta = frames.map((f) => Math.max(0, f) / 128 + 1);
    return {
      path: this.path, events: frames.length, outputKnown: this.outputKnown, outputMs, baseMs, deliveryMs,
      totalMs: outputMs + baseMs + deliveryMs,
      quantaMedian: median(quanta), quantaP90: quantile(quanta, 0.9),
      toOutputMedian: median(toOutput), toOutputP90: quantile(toOutput, 0.9),
      inputMedian: median(input), inputP90: quantile(input, 0.9),
      eventToOutputMedian: median(eventToOutput), eventToOutputP90: quantile(eventToOutput, 0.9),
    };
  }
}
