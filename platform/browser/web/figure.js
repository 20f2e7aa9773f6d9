// Touch to sound as this engine gives it, on the status line: its output and base latency and
// the delivery the page measures (told again at most once a second as gestures come).
import { say } from './status.js';

export function setupFigure(graph) {
  let toldAt = 0, timer = 0;
  return function tell(now) {
    const ctx = graph.ctx;
    if (ctx.sampleRate !== 44100) {
      say('audio', `sound: this browser plays at ${ctx.sampleRate} Hz, not 44100: every pitch is off`, true);
      return;
    }
    const wait = 1000 - (performance.now() - toldAt);
    if (!now && wait > 0) {
      if (!timer) timer = setTimeout(() => { timer = 0; tell(true); }, wait);
      return;
    }
    toldAt = performance.now();
    const f = graph.delivery.figure();
    const ms = (v) => `${Math.round(v)} ms`;
    say('audio', `sound: ${ctx.sampleRate} Hz, ${ms(f.totalMs)} from touch to sound ` +
      `(output ${f.outputKnown ? ms(f.outputMs) : 'not known here'}, buffer ${ms(f.baseMs)}, delivery ${f.events ? ms(f.deliveryMs) : 'not yet measured'})`);
  };
}
