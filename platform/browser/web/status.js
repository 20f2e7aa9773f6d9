// What the page tells the player: one short line per subject in the status (the audio, motion,
// the microphone, a recording, a render), the log behind its disclosure, and the figure of touch
// to sound.
const statusEl = document.querySelector('#status');
const logEl = document.querySelector('#log');
const debugToggle = document.querySelector('#debug-lines');

const detailsEl = document.querySelector('#details');
// In the status, always: the sound, and what the player's own saving and rendering came to.
const ALWAYS_SHOWN = new Set(['audio', 'record', 'render']);

// The status stays short, so that the controls below it stay in view: the sound, and any trouble;
// the rest (motion, the microphone, when they work) is told behind the log's disclosure. A line
// is rewritten only when its words change, so that the live region announces changes and
// nothing else.
export function say(key, text, bad) {
  let line = document.querySelector(`[data-status="${key}"]`);
  if (!line) {
    line = document.createElement('div');
    line.dataset.status = key;
  }
  const place = ALWAYS_SHOWN.has(key) || bad ? statusEl : detailsEl;
  if (line.parentElement !== place) place.appendChild(line);
  if (line.textContent !== text) line.textContent = text;
  line.classList.toggle('bad', !!bad);
}

// The application's own developer lines (each touch, each button, its callbacks): in the log
// only when asked for.
const DEBUG_LINE = /^(Touch!!!|-?\d+\.\d+ -?\d+\.\d+|Hit \w+ Button|Release Trigger Button|Trigger Enabled|Disabled|Control Modulation Index Slide|(adding|removing) MoAccelCallback\.\.\.|Initializing Audio)$/;
function isDebugLine(line) {
  // NSLog's prefix: "date time program[pid:tid] ".
  return DEBUG_LINE.test(line.replace(/^.*?\] /, '').trim());
}

export function log(lines) {
  for (const line of lines) {
    const div = document.createElement('div');
    div.textContent = line;
    if (isDebugLine(line)) {
      div.className = 'debug';
      div.hidden = !debugToggle.checked;
    }
    logEl.appendChild(div);
  }
  while (logEl.childElementCount > 200) logEl.firstElementChild.remove();
  logEl.scrollTop = logEl.scrollHeight;
}

debugToggle.addEventListener('change', () => {
  for (const div of logEl.querySelectorAll('.debug')) div.hidden = !debugToggle.checked;
});

// ---- touch to sound
// Touch to sound on the status line, as the page measures it (delivery.js): "N ms", or "at
// least N ms" where the engine does not report its output latency; the parts behind the log's
// disclosure. Looked at again every second while it sounds, so that it is corrected when the
// engine's output latency becomes known (Chromium reports 0 until it has run); the status line
// is rewritten only when its words change.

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
