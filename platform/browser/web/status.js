// What the page tells the player: one short line per subject in the status (the audio, motion,
// the microphone, a recording, a render), and the log behind its disclosure.
const statusEl = document.querySelector('#status');
const logEl = document.querySelector('#log');
const debugToggle = document.querySelector('#debug-lines');

// A line is rewritten only when its words change, so that the live region announces changes
// and nothing else.
export function say(key, text, bad) {
  let line = statusEl.querySelector(`[data-status="${key}"]`);
  if (!line) {
    line = document.createElement('div');
    line.dataset.status = key;
    statusEl.appendChild(line);
  }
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
