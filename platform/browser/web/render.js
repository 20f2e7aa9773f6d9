// tonkel.render(): a performance script rendered offline by a fresh instance of the
// application's module (each render starts from the application's first state, as a native
// run does). The page hands the render to a worker (render-worker.js), so that it stays
// responsive however long the render takes, and hears its progress; renderHere() is the render
// itself, in whichever scope runs it (the page, where there are no module workers).
import { STATE_BYTES, readState } from './contract.js';

const PROGRAMS = ['tonkel', 'tonkel-two-button'];
// Progress is told for renders that take longer than this, then this often (options
// progressAfter and progressEvery, in ms, say otherwise).
const QUIET_MS = 1000;
const PROGRESS_MS = 250;

// A fresh instance of the compiled module, its log collected in `log`.
function instance(createTonkel, module, log) {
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

function copyIn(module, bytes, terminate = false) {
  const ptr = module._malloc(bytes.length + (terminate ? 1 : 0) || 1);
  module.HEAPU8.set(bytes, ptr);
  if (terminate) module.HEAPU8[ptr + bytes.length] = 0;
  return ptr;
}

// The bytes of a text as a file of it holds them: UTF-8, a lone surrogate as U+FFFD (what
// every browser's encoder gives), a NUL as a NUL.
export const utf8 = (text) => new TextEncoder().encode(String(text));

// Renders `script` (the bytes of a performance script). `hooks.convert(bytes)` turns a
// microphone file the module does not read as it is into a 44100 Hz float WAV (the browser's
// decoder: a page's, not a worker's); `hooks.progress(fraction)` hears how far a long render is.
// Resolves to {wav: Uint8Array, log: [lines], parameters at the end}; rejects with the native
// message ("PROGRAM: NAME:LINE: what is wrong").
export async function renderHere(createTonkel, compiled, program, script, options = {}, hooks = {}) {
  const log = [];
  const module = await instance(createTonkel, compiled, log);
  const name = copyIn(module, utf8(options.name || 'performance.tks'), true);
  const text = copyIn(module, script);
  module._tonkel_render_set_script(name, text, script.length);
  const micName = options.micName || 'the microphone file';
  if (options.mic) {
    let bytes = options.mic;
    let ptr = copyIn(module, bytes);
    let status = module._tonkel_render_set_mic(ptr, bytes.length);
    module._free(ptr);
    // A WAV file that lies about its chunks: the native program's message, no other decoder.
    if (status === -2) throw new Error(`${program}: ${micName}: ${module.UTF8ToString(module._tonkel_render_error())}`);
    if (status !== 0) {
      // Another rate, or another format: what the browser decodes, at 44100 Hz.
      const why = status < 0 ? module.UTF8ToString(module._tonkel_render_error()) : '';
      let samples;
      try {
        if (!hooks.convert) throw new Error('cannot convert the microphone file here');
        samples = await hooks.convert(bytes);
      } catch (e) {
        throw new Error(`${program}: ${micName}: ${why || e.message}`);
      }
      ptr = copyIn(module, new Uint8Array(samples.buffer, samples.byteOffset, samples.byteLength));
      module._tonkel_render_set_mic_samples(ptr, samples.length / 2);
      module._free(ptr);
    }
  }
  // The module hands the file over chunk by chunk: one buffer of the whole file, taken
  // before the first sample, so that what does not fit is refused before any work.
  let wav = null, at = 0;
  const started = Date.now();
  const quiet = options.progressAfter ?? QUIET_MS, every = options.progressEvery ?? PROGRESS_MS;
  let told = started;
  module.tonkelRenderBegin = (size) => {
    try {
      wav = new Uint8Array(size);
      return 1;
    } catch {
      return 0;
    }
  };
  module.tonkelRenderChunk = (ptr, size) => {
    wav.set(module.HEAPU8.subarray(ptr, ptr + size), at);
    at += size;
    const now = Date.now();
    if (hooks.progress && now - started >= quiet && now - told >= every) {
      told = now;
      hooks.progress(at / wav.length);
    }
  };
  let status;
  try {
    status = module.callMain(['render', program]);
  } catch (e) {
    throw new Error(`${program}: the render stopped: ${e && e.message ? e.message : e}`);
  }
  if (status !== 0) {
    throw new Error(module.UTF8ToString(module._tonkel_render_error()) || `${program}: the render failed`);
  }
  if (!wav || at !== wav.length) throw new Error(`${program}: the render stopped after ${at} bytes`);
  // The synthesis parameters as the performance left them.
  const state = module._malloc(STATE_BYTES);
  module._tonkel_live_state(state);
  const { fc, fm, fcOffset, fmOffset, beta } = readState(module.HEAPF64, state);
  module._free(state);
  return { wav, log, parameters: { fc, fm, fcOffset, fmOffset, beta } };
}

// A microphone file at another rate than 44100 Hz, or in a format the module does not read,
// decoded and converted by the browser and handed over as its samples: stereo, interleaved,
// 44100 Hz. (Natively the resampler is soxr: such a render is close to the native one, not the
// same.)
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
  const samples = new Float32Array(2 * left.length);
  for (let i = 0; i < left.length; i++) {
    samples[2 * i] = left[i];
    samples[2 * i + 1] = right[i];
  }
  return samples;
}

function bytesOf(data, what) {
  if (data instanceof ArrayBuffer) return new Uint8Array(data.slice(0));
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer.slice(data.byteOffset, data.byteOffset + data.byteLength));
  throw new Error(`${what} is to be an ArrayBuffer`);
}

// ---- the page's side: one worker for every render, started with the first.
let worker = null;
let workerBroken = typeof Worker === 'undefined';
const jobs = new Map();
let nextJob = 1;

function renderWorker() {
  if (worker || workerBroken) return worker;
  try {
    worker = new Worker(new URL('./render-worker.js', import.meta.url), { type: 'module' });
  } catch {
    workerBroken = true;
    return null;
  }
  worker.onmessage = async (e) => {
    const m = e.data;
    const job = jobs.get(m.id);
    if (!job) return;
    if (m.type === 'progress') {
      if (job.progress) job.progress(m.fraction);
    } else if (m.type === 'convert') {
      try {
        const samples = await resampled(m.bytes);
        worker.postMessage({ type: 'converted', id: m.id, samples }, [samples.buffer]);
      } catch (error) {
        worker.postMessage({ type: 'converted', id: m.id, error: error.message });
      }
    } else if (m.type === 'done') {
      jobs.delete(m.id);
      job.resolve({ wav: m.wav, log: m.log, parameters: m.parameters });
    } else if (m.type === 'unavailable') {
      // The worker cannot load the module: this render, and every one after, on the page.
      worker.terminate();
      workerBroken = true;
      worker = null;
      for (const waiting of jobs.values()) waiting.here().then(waiting.resolve, waiting.reject);
      jobs.clear();
    } else if (m.type === 'failed') {
      jobs.delete(m.id);
      job.reject(new Error(m.message));
    }
  };
  // A browser without module workers: every render waiting, and those after, on the page.
  worker.onerror = (e) => {
    e.preventDefault();
    workerBroken = true;
    worker = null;
    for (const job of jobs.values()) job.here().then(job.resolve, job.reject);
    jobs.clear();
  };
  return worker;
}

const compiledHere = new WeakMap();

// Resolves as renderHere() does. `script`: the script's text, or its file's bytes (an
// ArrayBuffer or a view of one). options: mic (a sound file's bytes, the same), name, micName,
// progress(fraction) (called now and then while a render of more than a second runs),
// progressAfter and progressEvery (when and how often to call it, in ms).
export function renderScript(createTonkel, wasmBinary, program, scriptText, options = {}) {
  if (!PROGRAMS.includes(program)) return Promise.reject(new Error(`no program ${program}`));
  let mic, script;
  try {
    mic = options.mic ? bytesOf(options.mic, 'the microphone file') : undefined;
    script = scriptText instanceof ArrayBuffer || ArrayBuffer.isView(scriptText) ? bytesOf(scriptText, 'the script') : utf8(scriptText);
  } catch (e) {
    return Promise.reject(e);
  }
  const settings = { name: options.name, micName: options.micName, mic,
    progressAfter: options.progressAfter, progressEvery: options.progressEvery };
  const here = () => {
    if (!compiledHere.has(wasmBinary)) compiledHere.set(wasmBinary, WebAssembly.compile(wasmBinary));
    return compiledHere.get(wasmBinary).then((compiled) => renderHere(createTonkel, compiled, program, script, settings,
      { convert: resampled, progress: options.progress }));
  };
  const w = renderWorker();
  if (!w) return here();
  return new Promise((resolve, reject) => {
    const id = nextJob++;
    jobs.set(id, { resolve, reject, here, progress: options.progress });
    w.postMessage({ type: 'render', id, program, wasmBinary, script, settings });
  });
}
