// Saving and sharing: a recording or a rendered WAV handed to the phone's share sheet as a file
// where there is one, downloaded otherwise; the controls that make them.
import { say } from './status.js';

const $ = (sel) => document.querySelector(sel);

export async function save(bytes, name, type) {
  if (navigator.canShare && typeof File === 'function') {
    const file = new File([bytes], name, { type });
    if (navigator.canShare({ files: [file] })) {
      try {
        await navigator.share({ files: [file], title: name });
        return 'shared';
      } catch (e) {
        if (e && e.name === 'AbortError') return 'not shared';
        // Refused without a fresh tap (a long render): downloaded instead.
      }
    }
  }
  download(bytes, name, type);
  return 'downloaded';
}

function download(bytes, name, type) {
  const url = URL.createObjectURL(new Blob([bytes], { type }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

// `tonkel`: window.tonkel, whose recording() and render() make the bytes.
export function setupSaving(tonkel) {
  $('[data-action="record"]').addEventListener('click', async () => {
    try {
      const text = await tonkel.recording();
      const how = await save(text, 'tonkel-recording.tks', 'text/plain');
      say('record', `recording: ${text.split('\n').length - 1} lines, ${how}`);
    } catch (e) {
      say('record', `cannot record: ${e.message}`, true);
    }
  });

  // A file choice shows the name chosen.
  for (const [input, label, what] of [['#script-file', '[data-file="script"]', 'script'], ['#mic-file', '[data-file="mic"]', 'mic']]) {
    $(input).addEventListener('change', () => {
      const f = $(input).files[0];
      $(label).textContent = `${what}: ${f ? f.name : 'none'}`;
    });
  }

  $('[data-action="render"]').addEventListener('click', async () => {
    const scriptFile = $('#script-file').files[0];
    const micFile = $('#mic-file').files[0];
    if (!scriptFile) { say('render', 'pick a .tks script first', true); return; }
    say('render', `rendering ${scriptFile.name}…`);
    try {
      const mic = micFile ? await micFile.arrayBuffer() : undefined;
      // The file's own bytes, as the native program reads them (not text the browser decoded).
      const wav = await tonkel.render(await scriptFile.arrayBuffer(), {
        mic, name: scriptFile.name, micName: micFile && micFile.name,
        progress: (done) => say('render', `rendering ${scriptFile.name}… ${Math.floor(100 * done)} %`),
      });
      const how = await save(wav, scriptFile.name.replace(/\.tks$/i, '') + '.wav', 'audio/wav');
      say('render', `rendered ${scriptFile.name}, ${how}`);
    } catch (e) {
      say('render', e.message, true);
    }
  });
}
