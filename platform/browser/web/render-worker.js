// The page's renders, off its thread: each job is a fresh instance of the layout's module
// (render.js's renderHere), its progress and its WAV posted back to the page. A microphone
// file the module does not read as it is goes to the page for the browser's decoder, which
// workers lack.
import { renderHere } from './render.js';

const FACTORIES = { tonkel: () => import('./tonkel.js'), 'tonkel-two-button': () => import('./tonkel-two-button.js') };
const modules = new Map();  // program -> Promise of {createTonkel, compiled}
const converting = new Map();

function moduleOf(program, wasmBinary) {
  if (!modules.has(program)) {
    modules.set(program, Promise.all([FACTORIES[program](), WebAssembly.compile(wasmBinary)])
      .then(([factory, compiled]) => ({ createTonkel: factory.default, compiled })));
  }
  return modules.get(program);
}

function convert(id, bytes) {
  return new Promise((resolve, reject) => {
    converting.set(id, { resolve, reject });
    self.postMessage({ type: 'convert', id, bytes });
  });
}

self.onmessage = async (e) => {
  const m = e.data;
  if (m.type === 'converted') {
    const waiting = converting.get(m.id);
    converting.delete(m.id);
    if (waiting) {
      if (m.error !== undefined) waiting.reject(new Error(m.error));
      else waiting.resolve(m.samples);
    }
    return;
  }
  if (m.type !== 'render' || !FACTORIES[m.program]) return;
  let loaded;
  try {
    loaded = await moduleOf(m.program, m.wasmBinary);
  } catch (error) {
    // The module cannot be loaded here (an engine whose workers do not reach the page's
    // offline cache): the page renders it itself.
    modules.delete(m.program);
    self.postMessage({ type: 'unavailable', id: m.id, message: error && error.message ? error.message : String(error) });
    return;
  }
  try {
    const { createTonkel, compiled } = loaded;
    const result = await renderHere(createTonkel, compiled, m.program, m.script, m.settings, {
      convert: (bytes) => convert(m.id, bytes),
      progress: (fraction) => self.postMessage({ type: 'progress', id: m.id, fraction }),
    });
    self.postMessage({ type: 'done', id: m.id, ...result }, [result.wav.buffer]);
  } catch (error) {
    self.postMessage({ type: 'failed', id: m.id, message: error && error.message ? error.message : String(error) });
  }
};
