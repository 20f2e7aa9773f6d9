// MIDI in through Web MIDI, where the engine has it: a keyboard or MPE controller plays the
// voice as the native program's --midi-in does. Each channel message goes to the worklet as a
// gesture, where tonkel's mapping plays it and a recording keeps it as a `midi` line; system
// messages (clock, SysEx, active sensing) play nothing and stay here.
import { portButton } from './midi.js';

// The channel message at the start of `data` (Web MIDI hands one message an event); null for
// anything else.
export function channelMessage(data) {
  const status = data && data.length ? data[0] : 0;
  if (status < 0x80 || status >= 0xF0) return null;
  const size = (status & 0xE0) === 0xC0 ? 2 : 3;  // program change, channel pressure: one data byte
  if (data.length < size || data[1] >= 0x80 || (size === 3 && data[2] >= 0x80)) return null;
  return { status, data1: data[1], data2: size === 3 ? data[2] : 0 };
}

// `post(message)` hands a gesture to the worklet.
export function setupMidiIn({ button, select, words, post }) {
  const play = (event) => {
    const m = channelMessage(event.data);
    if (m) post({ type: 'midi-in', ...m });
  };
  portButton({
    name: 'MIDI in', kind: 'input', ports: (a) => a.inputs, button, select, words,
    on: (port) => { port.addEventListener('midimessage', play); return `MIDI in: playing from ${port.name || port.id}`; },
    off: (port) => port.removeEventListener('midimessage', play),
  });
}
