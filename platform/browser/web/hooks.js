// window.tonkel: what the tests, the benchmark and the curious ask the page (renders, the
// screen at a moment of a script, the state, the latency figure).
import { renderScript } from './render.js';
import { view } from './screen.js';

// The worklet's state record as the page reads it.
function stateOf(s) {
  return {
    fc: s.fc, fm: s.fm, fcOffset: s.fcOffset, fmOffset: s.fmOffset, beta: s.beta,
    switchOn: s.switchOn, slider: s.slider, trigger: s.trigger, feedback: s.feedback, sine: s.sine,
    tilt: { x: s.tiltX, y: s.tiltY, z: s.tiltZ }, motion: s.motion === 1, fingersDown: s.fingersDown, now: s.now,
    recording: s.recording === 1,
  };
}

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

// `graph`: the audio graph; `start`: the start machine; `fingers`: where fingers land.
export function makeTonkel({ layout, program, ready, graph, start, fingers }) {
  const state = async () => stateOf((await graph.ask({ type: 'state' })).state);
  return {
    layout,
    program,
    ready,
    get playing() { return start.playing; },
    // The audio context's state ('suspended' until the start control, 'running' while it plays).
    get audio() { return graph.ctx ? graph.ctx.state : 'none'; },
    // The synthesis parameters as the voice reads them now.
    async parameters() {
      const s = await state();
      return { fc: s.fc, fm: s.fm, fcOffset: s.fcOffset, fmOffset: s.fmOffset, beta: s.beta };
    },
    // Everything the page draws from, for tests and the curious.
    async state() {
      const s = await state();
      return { ...s, label: view.label, scopePeak: view.scopePeak || 0 };
    },
    // The screen's description as the page paints it now ({background, sections, shapes}:
    // visuals/screen_description.h).
    async screen() {
      await state();
      return view.description;
    },
    // The screen's description at `at` seconds into a script, as `PROGRAM --screenshot OUT.json
    // --script S --at T` writes it.
    async screenAt(scriptText, at, options = {}) {
      await ready;
      return screenAt(graph.createTonkel, graph.wasmBinary, program, scriptText, at, options.name);
    },
    // Renders a script as `PROGRAM --script S --out OUT.wav [--in MIC.wav]` does: the WAV's bytes
    // (options: mic, an ArrayBuffer of a WAV; name, the script's name in messages; withParameters:
    // {wav, log, parameters} instead, the parameters as the performance left them).
    async render(scriptText, options = {}) {
      await ready;
      const result = await renderScript(graph.createTonkel, graph.wasmBinary, program, scriptText, options);
      return options.withParameters ? result : result.wav;
    },
    // Where a finger at client point (x, y) lands: a view's id, 'recentre', 'tiltpad' or null.
    target: (clientX, clientY) => fingers.target(clientX, clientY),
    // What has been played since the page opened, as a script on the audio clock (it goes on).
    async recording() { return (await graph.ask({ type: 'record', stop: false })).text; },
    // For the benchmark: the mean cost in ms of a quantum in the worklet itself, over `n` quanta
    // rendered back to back (the sound skips meanwhile).
    async measureWorklet(n) {
      const r = await graph.ask({ type: 'burst', n });
      return r.ms / r.n;
    },
    // The latency figure the page shows, its parts, and what the engine's own clock says of
    // the gestures measured so far (delivery.js).
    latency() { return graph.delivery ? graph.delivery.figure() : null; },
  };
}
