// MIDI out through Web MIDI, where the engine has it: the voice as one MPE note, the same bytes
// as the native program's --midi-out. The worklet's MPE voice makes them at the accelerometer's
// interval; this only asks for access on the tap, lets the player pick the output port, and
// sends what the worklet posts to the port it was made for.

const ANSWER_MS = 4000;
const FIREFOX = /\bFirefox\//.test(navigator.userAgent);

// `post(port)` tells the worklet the port to make bytes for (null: off), once it runs.
export function setupMidi({ button, select, words, post }) {
  const state = { access: null, port: null };
  const say = (text, bad) => {
    words.textContent = text;
    words.classList.toggle('bad', !!bad);
  };

  if (typeof navigator.requestMIDIAccess !== 'function') {
    // (Firefox has it behind a site permission add-on, WebKit not at all.)
    button.hidden = true;
    say('MIDI out: this browser has no Web MIDI, so no MIDI out here');
    return { receive() {} };
  }

  const outputs = () => (state.access ? [...state.access.outputs.values()] : []);
  function listPorts() {
    const ports = outputs();
    select.replaceChildren(...ports.map((p) => {
      const o = document.createElement('option');
      o.value = p.id;
      o.textContent = p.name || p.id;
      return o;
    }));
    select.hidden = ports.length === 0;
    if (state.port !== null && ports.some((p) => p.id === state.port)) select.value = state.port;
  }

  function choose(id) {
    const output = state.access && state.access.outputs.get(id);
    if (!output) {
      say('MIDI out: no MIDI output port here', true);
      return;
    }
    state.port = id;
    select.value = id;
    post(id);
    button.setAttribute('aria-pressed', 'true');
    button.textContent = 'MIDI out: on';
    say(`MIDI out: MPE to ${output.name || id}`);
  }

  function off() {
    state.port = null;
    post(null);
    button.setAttribute('aria-pressed', 'false');
    button.textContent = 'MIDI out';
    say('MIDI out: off');
  }

  button.addEventListener('click', async () => {
    if (state.port !== null) { off(); return; }
    if (!state.access) {
      say('MIDI out: asking for MIDI…');
      // Firefox leaves the request unanswered until a site permission add-on is installed.
      const silent = setTimeout(() => say(`MIDI out: the browser has not answered the request for MIDI${FIREFOX ? ' (Firefox gives MIDI to a page only through a site permission add-on)' : ''}`, true), ANSWER_MS);
      try {
        state.access = await navigator.requestMIDIAccess({ sysex: false });
      } catch (e) {
        say(`MIDI out: this browser did not allow MIDI (${(e && (e.name || e.message)) || e})`, true);
        return;
      } finally {
        clearTimeout(silent);
      }
      state.access.addEventListener('statechange', listPorts);
    }
    listPorts();
    const first = outputs()[0];
    if (!first) { say('MIDI out: no MIDI output port here', true); return; }
    choose(select.value || first.id);
  });
  select.addEventListener('change', () => choose(select.value));

  return {
    // The worklet's bytes, whole messages one after another, to the port they were made for.
    receive(message) {
      const output = state.access && state.access.outputs.get(message.port);
      if (!output) return;
      try {
        output.send(message.bytes);
      } catch (e) {
        say(`MIDI out: the port refused the bytes (${e.message})`, true);
      }
    },
  };
}
