// MIDI out through Web MIDI, where the engine has it: the voice as one MPE note, the same bytes
// as the native program's --midi-out. The worklet's MPE voice makes them at the accelerometer's
// interval; this only asks for access on the tap, lets the player pick the output port, and
// sends what the worklet posts to the port it was made for. (MIDI in, midi-in.js, picks its
// port with the same button.)

const ANSWER_MS = 4000;
const FIREFOX = /\bFirefox\//.test(navigator.userAgent);
let access = null;  // the page's one MIDI access, once the browser gave it

// A button that turns one way of Web MIDI on and off, with the port picked beside it: access
// asked for on the first tap, the ports listed as they come and go, each step said in words
// ("MIDI out: ..."). `ports(access)` is the map to pick from, `kind` its ports' word ("output");
// `on(port)` starts with the port and gives what to say, `off(port)` stops. Returns `say`.
export function portButton({ name, kind, ports, button, select, words, on, off }) {
  const state = { port: null };
  const say = (text, bad) => {
    words.textContent = text;
    words.classList.toggle('bad', !!bad);
  };

  if (typeof navigator.requestMIDIAccess !== 'function') {
    // (Firefox has it behind a site permission add-on, WebKit not at all.)
    button.hidden = true;
    say(`${name}: this browser has no Web MIDI, so no ${name} here`);
    return say;
  }

  const all = () => (access ? [...ports(access).values()] : []);
  function listPorts() {
    const list = all();
    select.replaceChildren(...list.map((p) => {
      const o = document.createElement('option');
      o.value = p.id;
      o.textContent = p.name || p.id;
      return o;
    }));
    select.hidden = list.length === 0;
    if (state.port && list.some((p) => p.id === state.port.id)) select.value = state.port.id;
  }

  function choose(id) {
    const port = access && ports(access).get(id);
    if (!port) {
      say(`${name}: no MIDI ${kind} port here`, true);
      return;
    }
    if (state.port) off(state.port);
    state.port = port;
    select.value = id;
    button.setAttribute('aria-pressed', 'true');
    button.textContent = `${name}: on`;
    say(on(port));
  }

  function stop() {
    off(state.port);
    state.port = null;
    button.setAttribute('aria-pressed', 'false');
    button.textContent = name;
    say(`${name}: off`);
  }

  button.addEventListener('click', async () => {
    if (state.port) { stop(); return; }
    if (!access) {
      say(`${name}: asking for MIDI…`);
      // Firefox leaves the request unanswered until a site permission add-on is installed.
      const silent = setTimeout(() => say(`${name}: the browser has not answered the request for MIDI${FIREFOX ? ' (Firefox gives MIDI to a page only through a site permission add-on)' : ''}`, true), ANSWER_MS);
      try {
        access = await navigator.requestMIDIAccess({ sysex: false });
      } catch (e) {
        say(`${name}: this browser did not allow MIDI (${(e && (e.name || e.message)) || e})`, true);
        return;
      } finally {
        clearTimeout(silent);
      }
    }
    access.addEventListener('statechange', listPorts);
    listPorts();
    const first = all()[0];
    if (!first) { say(`${name}: no MIDI ${kind} port here`, true); return; }
    choose(select.value || first.id);
  });
  select.addEventListener('change', () => choose(select.value));
  return say;
}

// `post(port)` tells the worklet the port to make bytes for (null: off), once it runs.
export function setupMidi({ button, select, words, post }) {
  const say = portButton({
    name: 'MIDI out', kind: 'output', ports: (a) => a.outputs, button, select, words,
    on: (port) => { post(port.id); return `MIDI out: MPE to ${port.name || port.id}`; },
    off: () => post(null),
  });
  return {
    // The worklet's bytes, whole messages one after another, to the port they were made for.
    receive(message) {
      const output = access && access.outputs.get(message.port);
      if (!output) return;
      try {
        output.send(message.bytes);
      } catch (e) {
        say(`MIDI out: the port refused the bytes (${e.message})`, true);
      }
    },
  };
}
