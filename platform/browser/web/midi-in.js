// MIDI in through Web MIDI, where the engine has it: a keyboard or MPE controller plays the
// voice as the native program's --midi-in does. This asks for access on the tap, lets the
// player pick the input port, and hands each channel message to the worklet as a gesture,
// where tonkel's mapping plays it and a recording keeps it as a `midi` line. System messages
// (clock, SysEx, active sensing) play nothing and are left here.

const ANSWER_MS = 4000;
const FIREFOX = /\bFirefox\//.test(navigator.userAgent);

// The channel message at the start of `data` (a Uint8Array, as Web MIDI hands one message);
// null for anything else.
export function channelMessage(data) {
  if (!data || data.length === 0) return null;
  const status = data[0];
  if (status < 0x80 || status >= 0xF0) return null;
  const size = (status & 0xF0) === 0xC0 || (status & 0xF0) === 0xD0 ? 2 : 3;
  if (data.length < size) return null;
  for (let i = 1; i < size; i++) if (data[i] >= 0x80) return null;
  return { status, data1: data[1], data2: size === 3 ? data[2] : 0 };
}

// `post(message)` hands a gesture to the worklet.
export function setupMidiIn({ button, select, words, post }) {
  const state = { access: null, input: null };
  const say = (text, bad) => {
    words.textContent = text;
    words.classList.toggle('bad', !!bad);
  };

  if (typeof navigator.requestMIDIAccess !== 'function') {
    button.hidden = true;
    say('MIDI in: this browser has no Web MIDI, so no MIDI in here');
    return;
  }

  const inputs = () => (state.access ? [...state.access.inputs.values()] : []);
  function listPorts() {
    const ports = inputs();
    select.replaceChildren(...ports.map((p) => {
      const o = document.createElement('option');
      o.value = p.id;
      o.textContent = p.name || p.id;
      return o;
    }));
    select.hidden = ports.length === 0;
    if (state.input && ports.some((p) => p.id === state.input.id)) select.value = state.input.id;
  }

  const play = (event) => {
    const m = channelMessage(event.data);
    if (m) post({ type: 'midi-in', ...m });
  };

  function off() {
    if (state.input) state.input.removeEventListener('midimessage', play);
    state.input = null;
    button.setAttribute('aria-pressed', 'false');
    button.textContent = 'MIDI in';
    say('MIDI in: off');
  }

  function choose(id) {
    const input = state.access && state.access.inputs.get(id);
    if (!input) {
      say('MIDI in: no MIDI input port here', true);
      return;
    }
    if (state.input) state.input.removeEventListener('midimessage', play);
    state.input = input;
    select.value = id;
    input.addEventListener('midimessage', play);
    button.setAttribute('aria-pressed', 'true');
    button.textContent = 'MIDI in: on';
    say(`MIDI in: playing from ${input.name || id}`);
  }

  button.addEventListener('click', async () => {
    if (state.input) { off(); return; }
    if (!state.access) {
      say('MIDI in: asking for MIDI…');
      const silent = setTimeout(() => say(`MIDI in: the browser has not answered the request for MIDI${FIREFOX ? ' (Firefox gives MIDI to a page only through a site permission add-on)' : ''}`, true), ANSWER_MS);
      try {
        state.access = await navigator.requestMIDIAccess({ sysex: false });
      } catch (e) {
        say(`MIDI in: this browser did not allow MIDI (${(e && (e.name || e.message)) || e})`, true);
        return;
      } finally {
        clearTimeout(silent);
      }
      state.access.addEventListener('statechange', listPorts);
    }
    listPorts();
    const first = inputs()[0];
    if (!first) { say('MIDI in: no MIDI input port here', true); return; }
    choose(select.value || first.id);
  });
  select.addEventListener('change', () => choose(select.value));
}
