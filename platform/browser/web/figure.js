// Touch to sound on the status line, as the page measures it (delivery.js): "N ms", or "at
// least N ms" where the engine does not report its output latency; the parts behind the log's
// disclosure. Looked at again every second while it sounds, so that it is corrected when the
// engine's output latency becomes known (Chromium reports 0 until it has run); the status line
// is rewritten only when its words change.
import { say } from './status.js';

const partsEl = document.querySelector('#figure');
const ms = (v) => `${Math.round(v)} ms`;

// The status line's words for figure `f` (delivery.js's figure()).
export function figureWords(f) {
  return f.outputKnown ? `sound: ${ms(f.totalMs)} from touch to sound`
    : `sound: at least ${ms(f.totalMs)} from touch to sound; output not reported here`;
}

export function partsWords(f, rate) {
  const measured = f.events ? `input ${ms(f.inputMs)}, delivery ${ms(f.deliveryMs)}` : 'input and delivery not yet measured';
  return `touch to sound: ${measured}, buffer ${ms(f.baseMs)}, output ${f.outputKnown ? ms(f.outputMs) : 'not reported here'}` +
    ` (${rate} Hz, ${f.path})`;
}

export function setupFigure(graph) {
  let toldAt = 0, timer = 0, watch = 0;
  function tell() {
    toldAt = performance.now();
    const ctx = graph.ctx, f = graph.delivery.figure();
    if (ctx.sampleRate !== 44100) {
      say('audio', `sound: this browser plays at ${ctx.sampleRate} Hz, not 44100: every pitch is off`, true);
    } else {
      say('audio', figureWords(f));
    }
    partsEl.textContent = partsWords(f, ctx.sampleRate);
  }
  return {
    // `now`: at once (the sound starts or comes back), else at most once a second.
    tell(now) {
      if (!watch) watch = setInterval(() => { if (!timer) tell(); }, 1000);
      const wait = 1000 - (performance.now() - toldAt);
      if (now || wait <= 0) { clearTimeout(timer); timer = 0; tell(); return; }
      if (!timer) timer = setTimeout(() => { timer = 0; tell(); }, wait);
    },
    // The sound stopped: the status says so, the figure waits.
    pause() { clearInterval(watch); watch = 0; clearTimeout(timer); timer = 0; },
  };
}
