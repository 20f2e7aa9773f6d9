// tonkel.render(): a performance script rendered offline by a fresh instance of the
// application's module (each render starts from the application's first state, as a native
// run does), on the page's own thread. Works in the page and under node (the tests).

// The module compiled once per set of bytes: each render instantiates it afresh.
const compiled = new WeakMap();
function compiledModule(wasmBinary) {
  if (!compiled.has(wasmBinary)) compiled.set(wasmBinary, WebAssembly.compile(wasmBinary));
  return compiled.get(wasmBinary);
}

// A fresh instance of the module, its log collected in `log`.
async function instance(createTonkel, wasmBinary, log) {
  const module = await compiledModule(wasmBinary);
  return createTonkel({
    instantiateWasm: (imports, receive) => {
      WebAssembly.instantiate(module, imports).then((inst) => receive(inst, module),
        (e) => console.error(`tonkel: cannot start the module for a render: ${e}`));
      return {};
    },
    locateFile: (path) => path,
    print: (line) => log.push(line),
    printErr: (line) => log.push(line),
  });
}

function copyIn(module, bytes) {
  const ptr = module._malloc(Math.max(1, bytes.length));
  module.HEAPU8.set(bytes, ptr);
  return ptr;
}

function cString(module, text) {
  const size = module.lengthBytesUTF8(text) + 1;
  const ptr = module._malloc(size);
  module.stringToUTF8(text, ptr, size);
  return ptr;
}

// A microphone file at another rate than 44100 Hz, or in a format the module does not read,
// decoded and converted by the browser and handed over as the 32-bit float stereo WAV the
// module reads as it is. (Natively the resampler is soxr: such a render is close to the native
// one, not the same.)
async function resampled(bytes) {
  if (typeof OfflineAudioContext === 'undefined') throw new Error('cannot convert the microphone file\'s sample rate here');
  const probe = new OfflineAudioContext(2, 1, 44100);
  const decoded = await probe.decodeAudioData(bytes.slice().buffer);
  const frames = Math.ceil(decoded.duration * 44100);
  const ctx = new OfflineAudioContext(2, Math.max(1, frames), 44100);
  const source = ctx.createBufferSource();
  source.buffer = decoded;
  source.connect(ctx.destination);
  source.start();
  const out = await ctx.startRendering();
  const left = out.getChannelData(0);
  const right = decoded.numberOfChannels > 1 ? out.getChannelData(1) : left;
  return floatWav(left, right);
}

// The bytes of a 32-bit float stereo WAV (plain header: the module reads any layout).
export function floatWav(left, right) {
  const frames = left.length;
  const buffer = new ArrayBuffer(44 + frames * 8);
  const v = new DataView(buffer);
  const tag = (at, s) => { for (let i = 0; i < 4; i++) v.setUint8(at + i, s.charCodeAt(i)); };
  tag(0, 'RIFF'); v.setUint32(4, 36 + frames * 8, true); tag(8, 'WAVE');
  tag(12, 'fmt '); v.setUint32(16, 16, true); v.setUint16(20, 3, true); v.setUint16(22, 2, true);
  v.setUint32(24, 44100, true); v.setUint32(28, 44100 * 8, true); v.setUint16(32, 8, true); v.setUint16(34, 32, true);
  tag(36, 'data'); v.setUint32(40, frames * 8, true);
  for (let i = 0; i < frames; i++) {
    v.setFloat32(44 + 8 * i, left[i], true);
    v.setFloat32(48 + 8 * i, right[i], true);
  }
  return new Uint8Array(buffer);
}

// Resolves to {wav: Uint8Array, log: [lines], parameters at the end}; rejects with the native message
// ("PROGRAM: NAME:LINE: what is wrong") for a bad script.
export async function renderScript(createTonkel, wasmBinary, program, scriptText, options = {}) {
  const log = [];
  const module = await instance(createTonkel, wasmBinary, log);
  const name = cString(module, options.name || 'performance.tks');
  const text = cString(module, String(scriptText));
  module._tonkel_render_set_script(name, text);
  if (options.mic) {
    let bytes = new Uint8Array(options.mic instanceof ArrayBuffer ? options.mic : options.mic.buffer.slice(options.mic.byteOffset, options.mic.byteOffset + options.mic.byteLength));
    let ptr = copyIn(module, bytes);
    let status = module._tonkel_render_set_mic(ptr, bytes.length);
    module._free(ptr);
    if (status !== 0) {
      // Another rate, or another format: what the browser decodes, at 44100 Hz.
      const why = status < 0 ? module.UTF8ToString(module._tonkel_render_error()) : '';
      try {
        bytes = await resampled(bytes);
      } catch (e) {
        throw new Error(`${program}: ${options.micName || 'the microphone file'}: ${why || e.message}`);
      }
      ptr = copyIn(module, bytes);
      status = module._tonkel_render_set_mic(ptr, bytes.length);
      module._free(ptr);
      if (status !== 0) throw new Error(`${program}: ${options.micName || 'the microphone file'}: cannot be read`);
    }
  }
  let status;
  try {
    status = module.callMain(['render', program]);
  } catch (e) {
    throw new Error(`${program}: the render stopped: ${e && e.message ? e.message : e}`);
  }
  if (status !== 0) {
    throw new Error(module.UTF8ToString(module._tonkel_render_error()) || `${program}: the render failed`);
  }
  const ptr = module._tonkel_render_output();
  const size = module._tonkel_render_output_size();
  const wav = module.HEAPU8.slice(ptr, ptr + size);
  // The synthesis parameters as the performance left them.
  const state = module._malloc(17 * 8);
  module._tonkel_live_state(state);
  const [fc, fm, fcOffset, fmOffset, beta] = module.HEAPF64.subarray(state >> 3, (state >> 3) + 5);
  module._free(state);
  return { wav, log, parameters: { fc, fm, fcOffset, fmOffset, beta } };
}
