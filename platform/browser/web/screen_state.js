// The screen's state on its way from the worklet to the page, and the description the page
// paints made from it off the audio thread. At its drawing rate the worklet packs a snapshot
// (the views, fingers, controls, voice, tilt, label and the newest output samples: bytes the
// module alone reads) and hands it over: through a SharedArrayBuffer where the page is
// cross-origin isolated, a transferred buffer in its message otherwise. A second instance of
// the module here, on the page's thread, unpacks it and describes the screen with the same C++
// as the window's. The shared buffer's layout and the worklet's half (putSnapshot) are here too.
import { STATE_BYTES, readState } from './contract.js';

// Room for one snapshot: the 4096 samples take 16 KB, the rest a few hundred bytes. A bigger
// one (a very long label) goes by message.
const ROOM = 32768;
// Control words: the sequence (odd while the worklet writes), the snapshot's size in bytes.
const CONTROL_BYTES = 8;

export const sharedSnapshotBytes = () => CONTROL_BYTES + ROOM;

function views(sab) {
  return { control: new Int32Array(sab, 0, 2), bytes: new Uint8Array(sab, CONTROL_BYTES, ROOM) };
}

// The worklet's side: the snapshot at `at` (`size` bytes) of `heap` into the shared buffer;
// false when it does not fit (it goes by message then).
export function sharedWriter(sab) {
  const v = views(sab);
  return (heap, at, size) => {
    if (size > ROOM) return false;
    Atomics.add(v.control, 0, 1);
    v.bytes.set(heap.subarray(at, at + size));
    Atomics.store(v.control, 1, size);
    Atomics.add(v.control, 0, 1);
    return true;
  };
}

export class ScreenState {
  // A second instance of the module (`createTonkel` over `wasmBinary`): it runs no program,
  // only describes snapshots.
  static async create(createTonkel, wasmBinary) {
    const m = await createTonkel({ wasmBinary, locateFile: (path) => path, print: () => {}, printErr: () => {} });
    return new ScreenState(m);
  }

  constructor(m) {
    this.m = m;
    this.stateAt = m._malloc(STATE_BYTES);
    this.shared = null;
    this.seq = -1;
    this.now = { state: null, screen: null, label: '', scopePeak: 0 };
    this.labelSeen = null;
  }

  // The shared buffer the worklet writes its snapshots to (sharedSnapshotBytes() long), or null.
  share(sab) { this.shared = sab ? views(sab) : null; }

  // What the page applies for the worklet's message `message` ({type: 'state', snapshot?, ...}):
  // the message with the newest snapshot's state, screen, label (only when it changed, or
  // when the message answers a question) and scope peak.
  receive(message) {
    if (message.snapshot) this.describe(message.snapshot, message.snapshot.length);
    else this.fromShared();
    return this.withState(message);
  }

  // Where the snapshots come through shared memory: a new one since the last look, as a
  // message to apply; null when there is none.
  poll() {
    return this.fromShared() ? this.withState({}) : null;
  }

  withState(message) {
    const out = { ...message, state: this.now.state, screen: this.now.screen, scopePeak: this.now.scopePeak };
    delete out.snapshot;
    if (this.now.label !== this.labelSeen || message.id !== undefined) out.label = this.now.label;
    this.labelSeen = this.now.label;
    return out;
  }

  fromShared() {
    const v = this.shared;
    if (!v) return false;
    let seq = Atomics.load(v.control, 0);
    // Being written: a copy takes microseconds.
    for (let tries = 0; (seq & 1) && tries < 1000; tries++) seq = Atomics.load(v.control, 0);
    if (seq === this.seq || (seq & 1)) return false;
    const size = Atomics.load(v.control, 1);
    const m = this.m;
    const room = m._tonkel_snapshot_room(size);
    m.HEAPU8.set(v.bytes.subarray(0, size), room);
    // Written over meanwhile: the next look takes the newer one.
    if (Atomics.load(v.control, 0) !== seq) return false;
    this.seq = seq;
    return this.described(size);
  }

  describe(bytes, size) {
    const m = this.m;
    m.HEAPU8.set(bytes, m._tonkel_snapshot_room(size));
    return this.described(size);
  }

  described(size) {
    const m = this.m;
    const json = m.UTF8ToString(m._tonkel_snapshot_screen(size));
    if (!json) return false;
    m._tonkel_snapshot_state(this.stateAt);
    const state = readState(m.HEAPF64, this.stateAt);
    // A shared one written before an answer's own, read after it: the answer's stays.
    if (this.now.state && state.now < this.now.state.now) return false;
    this.now = {
      state,
      screen: JSON.parse(json),
      label: m.UTF8ToString(m._tonkel_snapshot_label()),
      scopePeak: m._tonkel_snapshot_peak(),
    };
    return true;
  }
}
