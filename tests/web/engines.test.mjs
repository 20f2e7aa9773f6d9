// The page in every engine a phone runs (Chromium, Firefox, WebKit; TONKEL_WEB_ENGINES picks):
// it loads, renders every example as the native program does, starts on the tap and says what
// it could not get, plays with touches, reloads without a network, and has every control a
// finger can hit at phone widths and on its side. What an engine cannot do is skipped by name.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { serveSite, assert, installed, NATIVE, EXAMPLES, SITE } from './harness.mjs';
import { ENGINES, missing, openEngine, within } from './engines.mjs';
import { differences, nativeScreen, FINGERS } from './screens.mjs';

const WIDTHS = [[320, 568], [375, 667], [393, 851], [430, 932]];
const LANDSCAPES = [[568, 320], [851, 393], [932, 430]];
const FRAMES = '<!doctype html><html><body style="margin:0"></body></html>';

const work = mkdtempSync(join(tmpdir(), 'tonkel-engines-'));
const micBytes = readFileSync(join(EXAMPLES, 'voice.wav'));
const layoutOf = (name) => (name.startsWith('two-button') ? 'two-button' : 'trigger');
const withMic = (name) => name === 'gate.tks' || name === 'demo.tks';

// The native program's WAV of an example, made once for every engine.
const nativeWavs = new Map();
function nativeWav(name) {
  if (!nativeWavs.has(name)) {
    const out = join(work, name.replace('.tks', '.wav'));
    const program = join(NATIVE, layoutOf(name) === 'two-button' ? 'tonkel-two-button' : 'tonkel');
    const args = ['--script', join(EXAMPLES, name), '--out', out];
    if (withMic(name)) args.push('--in', join(EXAMPLES, 'voice.wav'));
    const r = spawnSync(program, args, { encoding: 'utf8' });
    assert(r.status === 0, `native ${name}: ${r.stderr}`);
    nativeWavs.set(name, readFileSync(out));
  }
  return nativeWavs.get(name);
}

// The page as served, with a script of the test's own before the page's (every engine, classic
// WebDriver included, then runs it first).
const SITE_INDEX = readFileSync(join(SITE, 'index.html'), 'utf8');
const withScript = (script) => SITE_INDEX.replace('<script type="module"', `<script>(${script})();</script>\n<script type="module"`);
// Web MIDI, emulated (headless engines have no MIDI ports): one output that keeps every send,
// and one input that plays what window.__midi.play(bytes) hands it.
function emulateMidi() {
  window.__midi = { asked: 0, sent: [] };
  const output = {
    id: 'emulated-out', name: 'emulated port', type: 'output', state: 'connected', connection: 'open',
    send(data) { window.__midi.sent.push(Array.from(data)); },
  };
  const input = Object.assign(new EventTarget(), {
    id: 'emulated-in', name: 'emulated keyboard', type: 'input', state: 'connected', connection: 'open',
  });
  window.__midi.play = (bytes) => {
    const e = new Event('midimessage');
    e.data = new Uint8Array(bytes);
    input.dispatchEvent(e);
  };
  const access = new EventTarget();
  access.outputs = new Map([[output.id, output]]);
  access.inputs = new Map([[input.id, input]]);
  access.sysexEnabled = false;
  Object.defineProperty(navigator, 'requestMIDIAccess', {
    configurable: true, value: () => { window.__midi.asked++; return Promise.resolve(access); },
  });
}
// An engine without Web MIDI (as WebKit is, and Firefox without its add-on).
function withoutMidi() {
  delete Navigator.prototype.requestMIDIAccess;
  delete navigator.requestMIDIAccess;
}
// Every read of the engine's own output figures, kept in window.__outputReads.
function watchOutputFigures() {
  window.__outputReads = [];
  const proto = window.AudioContext && AudioContext.prototype;
  if (!proto) return;
  const latency = Object.getOwnPropertyDescriptor(proto, 'outputLatency');
  if (latency && latency.get) {
    Object.defineProperty(proto, 'outputLatency', {
      configurable: true, get() { window.__outputReads.push('outputLatency'); return latency.get.call(this); },
    });
  }
  const stamp = proto.getOutputTimestamp;
  if (stamp) proto.getOutputTimestamp = function getOutputTimestamp() { window.__outputReads.push('getOutputTimestamp'); return stamp.call(this); };
}
// The page's audio context, kept where the test can read its clock.
function keepContext() {
  const Original = window.AudioContext;
  window.AudioContext = class extends Original {
    constructor(...args) { super(...args); window.__context = this; }
  };
}
const EXTRA_PAGES = {
  '/frames.html': FRAMES, '/midi.html': withScript(emulateMidi.toString()), '/no-midi.html': withScript(withoutMidi.toString()),
  '/output-figures.html': withScript(watchOutputFigures.toString()), '/context.html': withScript(keepContext.toString()),
};

// MIDI bytes as messages (the voice sends only three-byte channel messages).
function midiMessages(sends) {
  const bytes = sends.flat(), out = [];
  for (let i = 0; i + 2 < bytes.length; i += 3) out.push(bytes.slice(i, i + 3));
  assert(bytes.length % 3 === 0, `${bytes.length} MIDI bytes, not whole messages`);
  return out;
}
// The note the messages leave sounding: its channel, note, bend, timbre, and every note on and off.
function midiNote(messages) {
  const n = { channel: -1, note: -1, bend: 8192, timbre: -1, ons: [], offs: [] };
  for (const [status, a, b] of messages) {
    const kind = status & 0xf0, ch = status & 0x0f;
    if (kind === 0x90 && b > 0) { n.channel = ch; n.note = a; n.ons.push([ch, a]); }
    if (kind === 0x80 || (kind === 0x90 && b === 0)) { n.offs.push([ch, a]); if (ch === n.channel && a === n.note) n.note = -1; }
    if (kind === 0xe0 && ch === n.channel) n.bend = a | (b << 7);
    if (kind === 0xe0 && n.note < 0) n.bend = a | (b << 7);  // the bend before its note on
    if (kind === 0xb0 && a === 74) n.timbre = b;
  }
  n.hz = n.note >= 0 ? 440 * 2 ** ((n.note + (n.bend - 8192) / 8192 * 48 - 69) / 12) : 0;
  return n;
}
const MPE_CONFIGURATION = [
  [0xb0, 101, 0], [0xb0, 100, 6], [0xb0, 6, 15], [0xb0, 101, 127], [0xb0, 100, 127],
  [0xb1, 101, 0], [0xb1, 100, 0], [0xb1, 6, 48], [0xb1, 38, 0], [0xb1, 101, 127], [0xb1, 100, 127]];

class Skip extends Error {}
const skip = (why) => { throw new Skip(why); };

const pageUrl = (site, layout, more = '') => `${site.url}?${layout === 'two-button' ? 'layout=two-button&' : ''}no-offline${more}`;

async function open(page, url) {
  // The document before is marked, so that only the new one's tonkel counts: WebKitWebDriver's
  // navigation may come back before the page's module has run, and its cases share one window.
  await page.evaluate(() => { window.__tonkelLeft = true; }).catch(() => {});
  await page.goto(url);
  await until(page, () => !!window.tonkel && !window.__tonkelLeft, null, 'window.tonkel');
  await page.evaluate(() => window.tonkel.ready);
}

const status = (page, key) => page.evaluate((k) => {
  const e = document.querySelector(`[data-status="${k}"]`);
  return e ? { text: e.textContent, bad: e.classList.contains('bad') } : null;
}, key);

async function until(page, fn, arg, what, timeout = 20000) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await page.evaluate(fn, arg);
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// The engine cannot render the audio live here (no sound server, no output device).
async function soundRuns(page) {
  return page.evaluate(() => window.tonkel.audio === 'running');
}

// The live audio, or a skip where the engine has no output here (Chromium always has one).
async function needSound(engine, page) {
  if (await soundRuns(page)) return;
  assert(engine.name !== 'chromium', 'the audio does not run');
  skip('no live audio output in this engine here');
}

// Every control of the page and of its screen, measured in a frame of `width` x `height`:
// what a finger can hit must be 44 x 44 CSS px at least.
function measure() {
  const w = window, d = w.document;
  const out = { problems: [], landscape: w.innerWidth > w.innerHeight };
  const visible = (e) => e.getClientRects().length > 0 && w.getComputedStyle(e).visibility !== 'hidden';
  for (const e of d.querySelectorAll('button, .button, summary')) {
    if (!visible(e)) continue;
    const r = e.getBoundingClientRect();
    const name = e.dataset.action || e.dataset.file || e.textContent.trim().slice(0, 20);
    if (r.width < 43.99 || r.height < 43.99) out.problems.push(`${name} is ${r.width.toFixed(1)} x ${r.height.toFixed(1)}`);
    if (r.right > w.innerWidth + 0.5) out.problems.push(`${name} reaches past the right edge (${r.right.toFixed(0)})`);
    if (e.scrollWidth > e.clientWidth + 1 && !/: /.test(e.textContent)) out.problems.push(`${name} is cut: "${e.textContent}"`);
  }
  const screen = d.querySelector('#screen').getBoundingClientRect();
  // The screen's own controls: along its centre lines, a finger lands on a control over 44 px
  // at least. (On its side the screen is under 0.92 of its size: the window's switch and
  // trigger are 48 points apart, less than a fingertip, so only the pad and centre are held to it.)
  const targets = [...d.querySelectorAll('[data-view]')]
    .filter((e) => /switch|slider|button/.test(e.className))
    .map((e) => [e.dataset.view, e.getBoundingClientRect()]);
  targets.push(['recentre', d.querySelector('#recentre').getBoundingClientRect()]);
  if (!d.querySelector('#tiltpad').hidden) targets.push(['tiltpad', d.querySelector('#tiltpad').getBoundingClientRect()]);
  const extent = (id, x, y, dx, dy) => {
    let n = 0;
    while (n < 80 && w.tonkel.target(x + (n + 0.5) * dx, y + (n + 0.5) * dy) === id) n += 0.5;
    return n;
  };
  for (const [id, r] of targets) {
    if (out.landscape && id !== 'recentre' && id !== 'tiltpad') continue;
    const cx = r.left + r.width / 2, cy = r.top + r.height / 2;
    if (w.tonkel.target(cx, cy) !== id) { out.problems.push(`${id}: its centre lands on ${w.tonkel.target(cx, cy)}`); continue; }
    const across = extent(id, cx, cy, -1, 0) + extent(id, cx, cy, 1, 0), down = extent(id, cx, cy, 0, -1) + extent(id, cx, cy, 0, 1);
    if (across < 43.5 || down < 43.5) out.problems.push(`${id} is reached over ${across} x ${down} px`);
  }
  const st = d.querySelector('#status').getBoundingClientRect();
  if (st.top < 0 || st.bottom > w.innerHeight + 0.5) out.problems.push(`the status is out of view (${st.top.toFixed(0)} to ${st.bottom.toFixed(0)})`);
  if (d.documentElement.scrollWidth > w.innerWidth + 0.5) out.problems.push(`the page is ${d.documentElement.scrollWidth} px wide`);
  const bar = d.querySelector('#bar').getBoundingClientRect();
  if (out.landscape) {
    if (screen.height < 0.9 * w.innerHeight) out.problems.push(`the screen fills ${(screen.height / w.innerHeight * 100).toFixed(0)} % of the height`);
    if (bar.left < screen.right - 0.5) out.problems.push('the controls are not beside the screen');
  } else if (Math.abs(screen.width - Math.min(w.innerWidth, screen.height * 320 / 480)) > 1) {
    out.problems.push(`the screen is ${screen.width} wide`);
  }
  return out;
}

// The cases, each given (engine, page, site); a case may skip with the reason. A case ends
// within CASE_MS, or the deadline given after its function.
const CASE_MS = 240000;
function cases(engine, site) {
  const examples = readdirSync(EXAMPLES).filter((f) => f.endsWith('.tks')).sort();
  return [
    ['a tap while loading: "loading" shows, and the sound starts once ready', async (page) => {
      if (!page.raw) skip('this driver cannot hold a request back');
      // The module held back until the tap has come.
      let release;
      const held = new Promise((r) => { release = r; });
      await page.raw.setRequestInterception(true);
      page.raw.on('request', async (request) => {
        if (request.url().endsWith('.wasm')) await held;
        request.continue().catch(() => {});
      });
      await page.raw.goto(pageUrl(site, 'trigger'), { waitUntil: 'domcontentloaded' });
      const before = await page.evaluate(() => ({
        start: document.querySelector('[data-action="start"]').textContent,
        status: document.querySelector('[data-status="audio"]').textContent,
      }));
      assert(/loading/.test(before.start) && /loading/.test(before.status), `while loading: ${JSON.stringify(before)}`);
      await page.click('[data-action="start"]');
      release();
      await page.evaluate(() => window.tonkel.ready);
      await until(page, () => window.tonkel.playing || document.querySelector('[data-action="start"]').dataset.phase === 'retry', null, 'the sound', 20000);
      await needSound(engine, page);
      assert(await page.evaluate(() => window.tonkel.playing), 'the tap while loading was lost');
    }, 60000],
    ['the engine\'s own output figures are read only where reading them cannot stick the page (not in Firefox on Linux)', async (page) => {
      await open(page, `${site.url}output-figures.html?no-offline`);
      await page.click('[data-action="start"]');
      await until(page, () => window.tonkel.playing || document.querySelector('[data-action="start"]').dataset.phase === 'retry', null, 'the sound');
      await needSound(engine, page);
      // A finger on the surface: the worklet answers with the quantum that applied it.
      await page.evaluate(() => {
        const screen = document.querySelector('#screen'), r = screen.getBoundingClientRect();
        const at = { clientX: r.left + 100, clientY: r.top + 250, pointerId: 9, bubbles: true, isPrimary: true };
        screen.dispatchEvent(new PointerEvent('pointerdown', at));
        screen.dispatchEvent(new PointerEvent('pointerup', at));
      });
      const seen = await until(page, () => window.tonkel.latency().events > 0 && {
        reads: [...new Set(window.__outputReads)], known: window.tonkel.latency().outputKnown,
        said: document.querySelector('[data-status="audio"]').textContent,
      }, null, 'the gesture measured');
      if (engine.name === 'firefox' && process.platform === 'linux') {
        assert(seen.reads.length === 0 && seen.known === false, `Firefox on Linux: ${JSON.stringify(seen)}`);
        assert(/from touch to sound \(output not known here,/.test(seen.said), `the figure says "${seen.said}"`);
      } else {
        assert(seen.known === true, `the output figures are not read: ${JSON.stringify(seen)}`);
        if (engine.name === 'chromium') assert(seen.reads.includes('outputLatency'), `Chromium's reads: ${JSON.stringify(seen)}`);
      }
    }],
    ['both layouts load, ready resolves, nothing sounds before the tap', async (page) => {
      for (const layout of ['trigger', 'two-button']) {
        await open(page, pageUrl(site, layout));
        const seen = await page.evaluate(async () => ({
          views: document.querySelectorAll('[data-view]').length, audio: window.tonkel.audio,
          playing: window.tonkel.playing, now: (await window.tonkel.state()).now,
          start: document.querySelector('[data-action="start"]').textContent,
          errors: window.__errors || [],
        }));
        assert(seen.views > 3, `${layout}: ${seen.views} views`);
        assert(seen.audio === 'suspended' && !seen.playing && seen.now === 0, `${layout}: before the tap ${JSON.stringify(seen)}`);
        assert(seen.start === 'start', `${layout}: the start control says "${seen.start}"`);
      }
    }],
    ...examples.map((name) => [`${name} renders the native bytes`, async (page) => {
      await open(page, pageUrl(site, layoutOf(name)));
      const text = readFileSync(join(EXAMPLES, name), 'utf8');
      const got = await page.evaluate(async (t, mic, n) => {
        const opts = { name: n };
        if (mic) opts.mic = Uint8Array.from(atob(mic), (c) => c.charCodeAt(0)).buffer;
        const wav = await window.tonkel.render(t, opts);
        let s = '';
        for (let i = 0; i < wav.length; i += 0x8000) s += String.fromCharCode.apply(null, wav.subarray(i, i + 0x8000));
        return btoa(s);
      }, text, withMic(name) ? micBytes.toString('base64') : null, name);
      const bytes = Buffer.from(got, 'base64');
      const want = nativeWav(name);
      assert(bytes.length === want.length, `${bytes.length} bytes, natively ${want.length}`);
      const at = bytes.findIndex((b, i) => b !== want[i]);
      assert(at < 0, `the bytes differ first at ${at}`);
    }]),
    ['the screen is the window\'s at a moment of a script, and the canvas paints the module\'s description', async (page) => {
      await open(page, pageUrl(site, 'trigger'));
      const path = join(work, 'fingers-trigger.tks');
      writeFileSync(path, FINGERS.trigger);
      const web = await page.evaluate((t) => window.tonkel.screenAt(t, 1), FINGERS.trigger);
      const found = differences(nativeScreen('trigger', path, 1, work), web);
      assert(found.length === 0, found.join('; '));
      // The live screen on the canvas: the playing surface and the tilt pad in their colours.
      await until(page, () => {
        const c = document.querySelector('#canvas');
        const k = c.width / 320;
        const at = (x, y) => Array.from(c.getContext('2d').getImageData(Math.round(x * k), Math.round(y * k), 1, 1).data).slice(0, 3).join();
        return at(20, 210) === '28,36,48' && at(250, 86) === '44,54,70';
      }, undefined, 'the canvas shows the surface and the tilt pad');
    }],
    ['start with motion (iOS permission, emulated) and the microphone granted', async (page) => {
      await open(page, pageUrl(site, 'trigger'));
      await page.evaluate(() => {
        // iOS's prompt, emulated: the page asks on the tap, and here the person says yes. (An
        // engine without motion events gets a stand-in of the event's class to carry it.)
        if (typeof window.DeviceMotionEvent === 'undefined') window.DeviceMotionEvent = class DeviceMotionEvent extends Event {};
        window.DeviceMotionEvent.requestPermission = () => { window.__motionAsked = true; return Promise.resolve('granted'); };
      });
      await page.click('[data-action="start"]');
      await until(page, () => !!(window.__motionAsked && document.querySelector('[data-status="mic"]')), null, 'the microphone\'s answer');
      const mic = await status(page, 'mic');
      if (engine.name === 'webkit' && /no microphone/.test(mic.text)) {
        // MiniBrowser offers no capture device: the words are the point then.
        assert(mic.text === 'microphone: there is no microphone here: silence in', `WebKit says "${mic.text}"`);
      } else {
        assert(!mic.bad && /microphone: on/.test(mic.text), `the page says "${mic.text}"`);
      }
      await until(page, () => window.tonkel.playing || document.querySelector('[data-action="start"]').dataset.phase === 'retry', null, 'the sound, or its absence said', 20000);
      if (!await soundRuns(page)) {
        const audio = await status(page, 'audio');
        assert(/no sound/.test(audio.text) && /try again/.test(audio.text), `without sound the page says "${audio.text}"`);
        skip('no live audio output in this engine here: the failure is said, with try again');
      }
    }],
    ['start with motion and the microphone refused: said in words, the rest plays', async (page) => {
      await open(page, pageUrl(site, 'trigger'));
      await page.evaluate(() => {
        // iOS's prompt, emulated, and refused.
        if (typeof window.DeviceMotionEvent === 'undefined') window.DeviceMotionEvent = class DeviceMotionEvent extends Event {};
        window.DeviceMotionEvent.requestPermission = () => Promise.resolve('denied');
        // On the prototype too: WebKit hands out a new mediaDevices a moment after the sound starts.
        MediaDevices.prototype.getUserMedia = navigator.mediaDevices.getUserMedia = () => Promise.reject(new DOMException('Permission denied', 'NotAllowedError'));
      });
      await page.click('[data-action="start"]');
      await until(page, () => !!(document.querySelector('[data-status="mic"]') && document.querySelector('[data-status="motion"]')), null, 'the answers');
      const motion = await status(page, 'motion');
      const mic = await status(page, 'mic');
      assert(motion.bad && /motion was refused: the tilt pad/.test(motion.text), `motion: "${motion.text}"`);
      assert(mic.bad && mic.text === 'microphone: refused: silence in', `microphone: "${mic.text}"`);
      assert(await page.evaluate(() => !document.querySelector('#tiltpad').hidden), 'the tilt pad shows');
    }],
    ['a microphone that is not there is said in words', async (page) => {
      await open(page, pageUrl(site, 'trigger'));
      await page.evaluate(() => {
        // On the prototype too: WebKit hands out a new mediaDevices a moment after the sound starts.
        MediaDevices.prototype.getUserMedia = navigator.mediaDevices.getUserMedia = () => Promise.reject(new DOMException('Invalid constraint', 'OverconstrainedError'));
      });
      await page.click('[data-action="start"]');
      await until(page, () => !!document.querySelector('[data-status="mic"]'), null, 'the microphone\'s answer');
      const mic = await status(page, 'mic');
      assert(mic.text === 'microphone: there is no microphone here: silence in', `the page says "${mic.text}"`);
    }],
    ['audio that does not start is said plainly, with try again', async (page) => {
      await open(page, pageUrl(site, 'trigger'));
      await page.evaluate(() => {
        window.__resume = AudioContext.prototype.resume;
        AudioContext.prototype.resume = () => new Promise(() => {});
      });
      await page.click('[data-action="start"]');
      await until(page, () => document.querySelector('[data-action="start"]').dataset.phase === 'retry', null, 'try again', 30000);
      const audio = await status(page, 'audio');
      assert(audio.bad && /no sound: .* not started the audio; tap try again/.test(audio.text), `the page says "${audio.text}"`);
      assert(await page.evaluate(() => document.querySelector('[data-action="start"]').textContent === 'try again'), 'no try again');
      if (engine.name === 'webkit' || !engine.sound) return;
      // The second tap, with a browser that does start it.
      await page.evaluate(() => { AudioContext.prototype.resume = window.__resume; });
      await page.click('[data-action="start"]');
      await until(page, () => window.tonkel.playing, null, 'the sound on the second tap');
    }],
    ['hidden and shown again: the application hears the interruption begin, and end', async (page) => {
      await open(page, `${site.url}context.html?no-offline`);
      await page.click('[data-action="start"]');
      await until(page, () => window.tonkel.playing || document.querySelector('[data-action="start"]').dataset.phase === 'retry', null, 'the sound');
      await needSound(engine, page);
      const hide = (hidden) => page.evaluate((h) => {
        // The page sent to the background, as the phone does for a call or another app.
        Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
        Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (h ? 'hidden' : 'visible') });
        document.dispatchEvent(new Event('visibilitychange'));
      }, hidden);
      const interruptedMeanwhile = async () => {
        const during = await page.evaluate(() => window.tonkel.recording());
        assert(/ interruption begin\n/.test(during) && !/ interruption end\n/.test(during), `while hidden: ${during}`);
        // The voice stands still meanwhile: the audio clock does not move.
        const t0 = (await page.evaluate(() => window.tonkel.state())).now;
        await until(page, async () => document.querySelector('[data-status="audio"]').textContent === 'sound: interrupted', null, 'the page says so');
        const t1 = (await page.evaluate(() => window.tonkel.state())).now;
        assert(t1 === t0, `the audio clock moved from ${t0} to ${t1} while hidden`);
      };
      await hide(true);
      await until(page, () => window.tonkel.audio === 'suspended', null, 'the sound suspended');
      // WebKitGTK's worklet hears no message while its context is suspended (both reach the
      // application when it runs again, in order): there, the order is all that is checked.
      if (engine.name !== 'webkit') await interruptedMeanwhile();
      await hide(false);
      await until(page, () => window.tonkel.audio === 'running', null, 'the sound again, by itself');
      const after = await until(page, async () => {
        // (An answer WebKitGTK's worklet loses about the resumption is asked for again.)
        const r = await Promise.race([window.tonkel.recording(), new Promise((resolve) => setTimeout(() => resolve(''), 3000))]);
        return / interruption end\n/.test(r) && r;
      }, null, 'the interruption\'s end').catch(async (e) => {
        // WebKitGTK on a loaded machine, now and then: after the resume its context says
        // running, but its audio clock stands still, so the worklet renders and answers nothing
        // (the page's side ran; begin and end were sent). A clock that moves is the page's fault.
        if (engine.name === 'webkit') {
          const t0 = await page.evaluate(() => window.__context.currentTime);
          const moves = await until(page, (t) => window.__context.currentTime > t, t0, 'the audio clock to move', 5000).then(() => true, () => false);
          if (!moves) skip(`WebKitGTK here: after the resume its context says ${await page.evaluate(() => window.__context.state)}, but its audio clock stands still at ${t0} s`);
        }
        throw e;
      });
      assert(after.indexOf(' interruption begin') < after.indexOf(' interruption end'), after);
    }],
    ['the context interrupted (Safari\'s "interrupted" state, emulated): begin, and end when it runs', async (page) => {
      if (!page.raw) skip('this driver runs no script before the page\'s own');
      await page.raw.evaluateOnNewDocument(() => {
        const Original = window.AudioContext;
        window.AudioContext = class extends Original {
          constructor(...args) { super(...args); window.__context = this; }
        };
      });
      await open(page, pageUrl(site, 'trigger'));
      await page.click('[data-action="start"]');
      await until(page, () => window.tonkel.playing || document.querySelector('[data-action="start"]').dataset.phase === 'retry', null, 'the sound');
      await needSound(engine, page);
      await page.evaluate(() => {
        Object.defineProperty(window.__context, 'state', { configurable: true, get: () => 'interrupted' });
        window.__context.dispatchEvent(new Event('statechange'));
      });
      const during = await page.evaluate(() => window.tonkel.recording());
      assert(/ interruption begin\n/.test(during) && !/ interruption end\n/.test(during), `interrupted: ${during}`);
      await page.evaluate(() => {
        delete window.__context.state;
        window.__context.dispatchEvent(new Event('statechange'));
      });
      await until(page, async () => / interruption end\n/.test(await window.tonkel.recording()), null, 'the interruption\'s end');
    }],
    ['the audio session: playback, play-and-record while the microphone is on (emulated where absent)', async (page) => {
      await open(page, pageUrl(site, 'trigger'));
      const native = await page.evaluate(() => {
        const had = 'audioSession' in navigator;
        // Safari's navigator.audioSession, emulated where the engine has none: a type to set.
        if (!had) Object.defineProperty(navigator, 'audioSession', { configurable: true, value: { type: 'auto' } });
        window.__sessionTypes = [];
        const session = navigator.audioSession;
        let type = session.type;
        Object.defineProperty(session, 'type', { configurable: true, get: () => type, set: (t) => { type = t; window.__sessionTypes.push(t); } });
        // On the prototype too: WebKit hands out a new mediaDevices a moment after the sound starts.
        MediaDevices.prototype.getUserMedia = navigator.mediaDevices.getUserMedia = () => new Promise(() => {});
        return had;
      });
      await page.click('[data-action="start"]');
      await until(page, () => window.__sessionTypes.length > 0, null, 'the session type');
      const without = await page.evaluate(() => window.__sessionTypes.slice());
      assert(without.every((t) => t === 'playback'), `without the microphone: ${without}`);
      if (!native) console.log(`     (${engine.name}: navigator.audioSession emulated)`);
    }],
    ['the microphone on: play-and-record; the screen kept awake while playing, again when shown (emulated where absent)', async (page) => {
      await open(page, pageUrl(site, 'trigger'));
      await page.evaluate(() => {
        Object.defineProperty(navigator, 'audioSession', { configurable: true, value: {} });
        window.__sessionTypes = [];
        let type = 'auto';
        Object.defineProperty(navigator.audioSession, 'type', { get: () => type, set: (t) => { type = t; window.__sessionTypes.push(t); } });
        // The Screen Wake Lock, emulated: a lock the browser lets go of when the page hides.
        window.__locks = 0;
        const lock = () => {
          const sentinel = new EventTarget();
          window.__locks++;
          window.__lock = sentinel;
          return Promise.resolve(sentinel);
        };
        Object.defineProperty(navigator, 'wakeLock', { configurable: true, value: { request: (kind) => (kind === 'screen' ? lock() : Promise.reject(new Error(kind))) } });
      });
      await page.click('[data-action="start"]');
      await until(page, () => window.tonkel.playing || document.querySelector('[data-action="start"]').dataset.phase === 'retry', null, 'the sound');
      await needSound(engine, page);
      const types = await until(page, () => !!document.querySelector('[data-status="mic"]') && window.__sessionTypes.slice(), null, 'the microphone');
      const mic = await status(page, 'mic');
      if (/microphone: on/.test(mic.text)) assert(types[types.length - 1] === 'play-and-record', `with the microphone on: ${types}`);
      else assert(types.every((t) => t === 'playback'), `with no microphone: ${types}`);
      await until(page, () => window.__locks === 1, null, 'the wake lock');
      await page.evaluate(() => {
        window.__lock.dispatchEvent(new Event('release'));
        Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
        document.dispatchEvent(new Event('visibilitychange'));
        Object.defineProperty(document, 'hidden', { configurable: true, get: () => false });
        document.dispatchEvent(new Event('visibilitychange'));
      });
      await until(page, () => window.__locks === 2, null, 'the wake lock taken again');
    }],
    ['the recording handed to the share sheet as a file where there is one', async (page) => {
      await open(page, pageUrl(site, 'trigger'));
      await page.evaluate(() => {
        // The Web Share API, emulated: what it was given is kept.
        window.__shared = null;
        navigator.canShare = (data) => !!(data && data.files && data.files.every((f) => f instanceof File));
        navigator.share = async (data) => { window.__shared = { names: data.files.map((f) => f.name), text: await data.files[0].text() }; };
      });
      await page.click('[data-action="start"]');
      await page.click('[data-action="record"]');
      const shared = await until(page, () => window.__shared, null, 'the shared file');
      assert(shared.names.length === 1 && shared.names[0] === 'tonkel-recording.tks', `shared ${shared.names}`);
      assert(/ end\n$/.test(shared.text), `the shared recording: ${shared.text}`);
      const said = await status(page, 'record');
      assert(/shared$/.test(said.text), `the page says "${said.text}"`);
    }],
    ['touches reach the application (the trigger held, the surface played)', async (page) => {
      await open(page, pageUrl(site, 'trigger'));
      await page.click('[data-action="start"]');
      const at = await page.evaluate(() => {
        const r = document.querySelector('[data-view="switch"]').getBoundingClientRect();
        return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
      });
      try {
        await page.tap(at.x, at.y);
      } catch (e) {
        skip(`the driver gives no touch (${e.message.split('\n')[0]})`);
      }
      const on = await until(page, async () => (await window.tonkel.state()).switchOn === 1, null, 'the switch on', 10000).catch(() => false);
      if (!on && engine.name === 'webkit') skip('WebKitWebDriver\'s touch actions reach no pointer events in MiniBrowser');
      assert(on, 'a tap on the switch did not turn it on');
    }],
    ['the log is closed, without the application\'s debug lines unless asked; a file choice shows its name', async (page) => {
      await open(page, pageUrl(site, 'trigger'));
      await page.click('[data-action="start"]');
      await page.evaluate(async () => {
        // A finger on the surface: the application logs "Touch!!!" and the point.
        const r = document.querySelector('#screen').getBoundingClientRect();
        const at = { clientX: r.left + 100, clientY: r.top + 250, pointerId: 7, bubbles: true, isPrimary: true };
        const screen = document.querySelector('#screen');
        screen.dispatchEvent(new PointerEvent('pointerdown', at));
        screen.dispatchEvent(new PointerEvent('pointerup', at));
        await window.tonkel.state();
        await window.tonkel.state();
      });
      const log = await until(page, () => {
        const lines = [...document.querySelectorAll('#log > div')];
        return lines.some((l) => /Touch!!!/.test(l.textContent)) && {
          open: document.querySelector('#log-panel').open,
          shown: lines.filter((l) => !l.hidden).map((l) => l.textContent),
        };
      }, null, 'the application\'s touch line');
      assert(!log.open, 'the log is open');
      assert(!log.shown.some((l) => /Touch!!!|^\S+ \S+ \S+\] -?\d+\.\d+ -?\d+\.\d+$/.test(l)), `debug lines shown: ${log.shown.join(' | ')}`);
      const asked = await page.evaluate(() => {
        const t = document.querySelector('#debug-lines');
        t.checked = true;
        t.dispatchEvent(new Event('change'));
        return [...document.querySelectorAll('#log > div')].filter((l) => !l.hidden).some((l) => /Touch!!!/.test(l.textContent));
      });
      assert(asked, 'the debug lines do not show when asked for');
      const label = await page.evaluate(() => {
        const input = document.querySelector('#script-file');
        const files = new DataTransfer();
        files.items.add(new File(['0 end\n'], 'my-song.tks', { type: 'text/plain' }));
        input.files = files.files;
        input.dispatchEvent(new Event('change'));
        return document.querySelector('[data-file="script"]').textContent;
      });
      assert(label === 'script: my-song.tks', `the script's choice says "${label}"`);
    }],
    ['MIDI out (Web MIDI emulated: no ports here): the MPE bytes of the voice, played by pad, slider and gate', async (page) => {
      await open(page, `${site.url}midi.html?no-offline`);
      await page.click('[data-action="start"]');
      await until(page, () => window.tonkel.playing || document.querySelector('[data-action="start"]').dataset.phase === 'retry', null, 'the sound');
      await needSound(engine, page);
      await page.click('[data-action="midi"]');
      const said = await until(page, () => /MPE to/.test(document.querySelector('#midi-words').textContent) && document.querySelector('#midi-words').textContent, null, 'MIDI out on');
      assert(said === 'MIDI out: MPE to emulated port', `the page says "${said}"`);
      // A finger on the screen at a point in its own points.
      const finger = (phase, x, y, id = 11) => page.evaluate((ph, px, py, pid) => {
        const r = document.querySelector('#screen').getBoundingClientRect(), s = r.width / 320;
        document.querySelector('#screen').dispatchEvent(new PointerEvent(`pointer${ph}`,
          { clientX: r.left + px * s, clientY: r.top + py * s, pointerId: pid, bubbles: true, isPrimary: true }));
      }, phase, x, y, id);
      const centre = (id) => page.evaluate((v) => {
        const e = document.querySelector(`[data-view="${v}"]`), r = e.getBoundingClientRect();
        const sr = document.querySelector('#screen').getBoundingClientRect(), s = sr.width / 320;
        return { x: (r.left - sr.left + r.width / 2) / s, y: (r.top - sr.top + r.height / 2) / s, w: r.width / s };
      }, id);
      // The voice and the bytes so far, once the last note says what the voice plays.
      const settled = async (what, check) => {
        const end = Date.now() + 20000;
        for (;;) {
          const got = await page.evaluate(async () => ({ s: await window.tonkel.state(), sent: window.__midi.sent.slice() }));
          const messages = midiMessages(got.sent), n = midiNote(messages);
          const carrier = got.s.fc + got.s.fcOffset;
          if (check(n, got.s, carrier)) return { n, s: got.s, carrier, messages };
          if (Date.now() > end) throw new Error(`${what}: the bytes say ${JSON.stringify(n)}, the voice ${carrier} Hz, index ${got.s.beta}, switch ${got.s.switchOn}`);
          await new Promise((r) => setTimeout(r, 50));
        }
      };
      const cents = (a, b) => Math.abs(1200 * Math.log2(a / b));
      const timbreOf = (beta) => Math.round(Math.min(10, Math.max(0, beta)) / 10 * 127);
      const follows = (n, s, carrier) => n.note >= 0 && cents(n.hz, carrier) < 1 && n.timbre === timbreOf(s.beta);
      const first = await settled('the note', follows);
      assert(JSON.stringify(first.messages.slice(0, 11)) === JSON.stringify(MPE_CONFIGURATION), `the configuration: ${JSON.stringify(first.messages.slice(0, 11))}`);
      assert(first.n.channel >= 1 && first.n.channel <= 15, `the note on channel ${first.n.channel}`);
      // Tilt by the pad (every engine has it), the voice gliding; then the slider.
      await finger('down', 278, 114);
      for (const [x, y] of [[290, 100], [300, 90], [306, 86]]) await finger('move', x, y);
      await finger('up', 306, 86);
      const tilted = await settled('the tilted note', (n, s, c) => follows(n, s, c) && cents(c, first.carrier) > 5);
      const slider = await centre('slider');
      await finger('down', slider.x, slider.y, 12);
      await finger('move', slider.x + slider.w * 0.4, slider.y, 12);
      await finger('up', slider.x + slider.w * 0.4, slider.y, 12);
      const slid = await settled('the index after the slider', (n, s, c) => follows(n, s, c) && s.beta !== tilted.s.beta);
      // The gate: the switch on lets the microphone through (the note ends); the trigger held
      // opens it again (a new note on the next member channel), released ends it once more.
      const sw = await centre('switch');
      await finger('down', sw.x, sw.y, 13);
      await finger('up', sw.x, sw.y, 13);
      const closed = await settled('the note off', (n) => n.note < 0);
      assert(closed.n.offs.length === 1 && closed.n.offs[0][0] === slid.n.channel && closed.n.offs[0][1] === slid.n.note,
        `note off ${JSON.stringify(closed.n.offs)} for the note ${slid.n.channel}/${slid.n.note}`);
      const trigger = await centre('trigger');
      await finger('down', trigger.x, trigger.y, 14);
      const again = await settled('the trigger\'s note', follows);
      assert(again.n.ons.length === 2 && again.n.channel === slid.n.channel % 15 + 1, `the notes: ${JSON.stringify(again.n.ons)}`);
      await finger('up', trigger.x, trigger.y, 14);
      const released = await settled('the trigger released', (n) => n.note < 0);
      assert(released.n.offs.length === 2, `note offs ${JSON.stringify(released.n.offs)}`);
      // Off: nothing more goes out.
      await page.click('[data-action="midi"]');
      const offWords = await until(page, () => document.querySelector('#midi-words').textContent === 'MIDI out: off', null, 'MIDI out off');
      assert(offWords, 'MIDI out did not say off');
    }],
    ['MIDI in (Web MIDI emulated): a controller plays the carrier, the index, the modulator and the gate, each message recorded', async (page) => {
      await open(page, `${site.url}midi.html?no-offline`);
      await page.click('[data-action="start"]');
      await until(page, () => window.tonkel.playing || document.querySelector('[data-action="start"]').dataset.phase === 'retry', null, 'the sound');
      await needSound(engine, page);
      await page.click('[data-action="midi-in"]');
      const said = await until(page, () => /playing from/.test(document.querySelector('#midi-in-words').textContent) && document.querySelector('#midi-in-words').textContent, null, 'MIDI in on');
      assert(said === 'MIDI in: playing from emulated keyboard', `the page says "${said}"`);
      const play = (bytes) => page.evaluate((b) => window.__midi.play(b), bytes);
      const cents = (a, b) => Math.abs(1200 * Math.log2(a / b));
      const settled = async (what, check) => {
        const end = Date.now() + 20000;
        for (;;) {
          const s = await page.evaluate(() => window.tonkel.state());
          if (check(s)) return s;
          if (Date.now() > end) throw new Error(`${what}: the voice ${s.fc} Hz, index ${s.beta}, offset ${s.fmOffset}, trigger ${s.trigger}`);
          await new Promise((r) => setTimeout(r, 50));
        }
      };
      const tilt = await page.evaluate(() => window.tonkel.state());
      // Middle C held, its timbre full; bent a semitone (channel 1 bends 2); the pressure full.
      await play([0xB0, 74, 127]);
      await play([0x90, 60, 100]);
      await settled('middle C', (s) => cents(s.fc, 261.6255653005986) < 1 && s.beta === 10 && s.trigger === 1);
      await play([0xE0, 0x00, 0x60]);
      await settled('C sharp', (s) => cents(s.fc, 277.1826309768721) < 1);
      await play([0xD0, 127]);
      await settled('the pressure', (s) => s.fmOffset === 480);
      await play([0x80, 60, 0]);
      const after = await settled('the note let go', (s) => s.trigger === 0 && s.fc === tilt.fc);
      assert(after.beta === 10 && after.fmOffset === 480, `what the controller set stays: ${JSON.stringify(after)}`);
      const recorded = await page.evaluate(() => window.tonkel.recording());
      for (const line of [' midi 176 74 127\n', ' midi 144 60 100\n', ' midi 224 0 96\n', ' midi 208 127\n', ' midi 128 60 0\n'])
        assert(recorded.includes(line), `the recording lacks "${line.trim()}":\n${recorded}`);
      await page.click('[data-action="midi-in"]');
      await until(page, () => document.querySelector('#midi-in-words').textContent === 'MIDI in: off', null, 'MIDI in off');
    }],
    ['MIDI out refused, and a browser without Web MIDI: said in words, the rest plays', async (page) => {
      await open(page, `${site.url}midi.html?no-offline`);
      await page.evaluate(() => {
        // Firefox without its site permission add-on refuses the request so.
        Object.defineProperty(navigator, 'requestMIDIAccess', { configurable: true, value: () => Promise.reject(new DOMException('WebMIDI requires a site permission add-on to activate', 'SecurityError')) });
      });
      await page.click('[data-action="midi"]');
      const refused = await until(page, () => /not allow/.test(document.querySelector('#midi-words').textContent) && document.querySelector('#midi-words').textContent, null, 'the refusal');
      assert(refused === 'MIDI out: this browser did not allow MIDI (SecurityError)', `refused: "${refused}"`);
      await open(page, `${site.url}no-midi.html?no-offline`);
      const without = await page.evaluate(() => ({
        words: document.querySelector('#midi-words').textContent,
        button: document.querySelector('[data-action="midi"]').getClientRects().length,
        start: document.querySelector('[data-action="start"]').getClientRects().length,
        others: [...document.querySelectorAll('#bar button, #bar .button')].filter((e) => !e.closest('#midi')).every((e) => e.getClientRects().length > 0),
      }));
      assert(without.words === 'MIDI out: this browser has no Web MIDI, so no MIDI out here', `without Web MIDI: "${without.words}"`);
      assert(without.button === 0 && without.start === 1 && without.others, `what shows without Web MIDI: ${JSON.stringify(without)}`);
      await page.click('[data-action="start"]');
      await until(page, () => window.tonkel.playing || document.querySelector('[data-action="start"]').dataset.phase === 'retry', null, 'the sound');
      await needSound(engine, page);
      // The engine's own answer (headless Chromium refuses, Firefox without its add-on never
      // answers, WebKit has no Web MIDI).
      await open(page, pageUrl(site, 'trigger'));
      const has = await page.evaluate(() => typeof navigator.requestMIDIAccess === 'function');
      if (has) await page.click('[data-action="midi"]');
      const own = await until(page, () => {
        const words = document.querySelector('#midi-words').textContent;
        return !/asking/.test(words) && words;
      }, null, 'the engine\'s answer');
      console.log(`     (${engine.name}: "${own}")`);
      const expected = {
        chromium: 'MIDI out: this browser did not allow MIDI (NotAllowedError)',
        firefox: 'MIDI out: the browser has not answered the request for MIDI (Firefox gives MIDI to a page only through a site permission add-on)',
        webkit: without.words,
      }[engine.name];
      // Firefox without the add-on either never answers or refuses, as it decides per run.
      const alsoTrue = engine.name === 'firefox' ? ['MIDI out: this browser did not allow MIDI (SecurityError)'] : [];
      assert(own === expected || alsoTrue.includes(own), `${engine.name} says "${own}"`);
    }],
    ['controls of 44 x 44 px at 320, 375, 393, 430 px and on its side; the status in view', async (page) => {
      await page.goto(`${site.url}frames.html`);
      const problems = await page.evaluate(async (sizes, src, measureSource) => {
        const frames = sizes.map(([w, h]) => {
          const f = document.createElement('iframe');
          f.style.cssText = `width:${w}px;height:${h}px;border:0;display:block`;
          f.src = src;
          document.body.appendChild(f);
          return f;
        });
        await Promise.all(frames.map((f) => new Promise((resolve) => {
          const wait = () => (f.contentWindow.tonkel ? f.contentWindow.tonkel.ready.then(resolve) : setTimeout(wait, 20));
          wait();
        })));
        return frames.map((f, i) => {
          const m = f.contentWindow.eval(`(${measureSource})()`);
          return m.problems.map((p) => `${sizes[i][0]} x ${sizes[i][1]}: ${p}`);
        }).flat();
      }, [...WIDTHS, ...LANDSCAPES], pageUrl(site, 'trigger').replace(site.url, './'), measure.toString());
      assert(problems.length === 0, problems.join('\n     '));
    }],
    ['reloaded without a network, the page plays and renders', async (page) => {
      const own = await serveSite(undefined, { '/frames.html': FRAMES });
      try {
        // (WebKitWebDriver's navigation comes back once the document is parsed, before its
        // module has run: open waits for the page's own tonkel.)
        await open(page, own.url);
        if (!await installed(page)) skip('no service worker in this engine here');
        await own.close();
        await page.evaluate(() => { window.__tonkelLeft = true; });
        await page.goto(own.url);
        // The reloaded page comes from the service worker with the isolation headers, which the
        // first load (a host without them) lacked: an engine may move it to a new process, and
        // a driver may reach it only once that is done. Asked again until the new document's
        // module answers.
        for (const until = Date.now() + 30000; ;) {
          const up = await page.evaluate(() => typeof window.tonkel === 'object' && !window.__tonkelLeft).catch(() => false);
          if (up) break;
          assert(Date.now() < until, 'the page reloaded without a network never came up');
          await new Promise((resolve) => setTimeout(resolve, 200));
        }
        const bytes = await page.evaluate(async () => {
          await window.tonkel.ready;
          return (await window.tonkel.render('0 accel 0 0 -1\n0.01 end\n')).length;
        });
        assert(bytes === 88 + 441 * 8, `an offline render gave ${bytes} bytes`);
      } finally {
        await own.close();
      }
    }],
  ];
}

let failed = 0;
for (const name of ENGINES) {
  const why = missing(name);
  if (why) { console.log(`skip ${name}: every case (${why})`); continue; }
  const site = await serveSite(undefined, EXTRA_PAGES);
  let engine;
  try {
    engine = await openEngine(name);
  } catch (e) {
    failed++;
    console.log(`FAIL ${name}: the engine does not start\n     ${e.stack || e}`);
    await site.close();
    continue;
  }
  try {
    // (TONKEL_WEB_CASES, a pattern, picks cases by name by hand.)
    const only = process.env.TONKEL_WEB_CASES ? new RegExp(process.env.TONKEL_WEB_CASES) : null;
    for (const [caseName, fn, deadline = CASE_MS] of cases(engine, site).filter(([n]) => !only || only.test(n))) {
      let page;
      try {
        page = await engine.newPage();
      } catch (e) {
        // No page for this case: the engine is gone for the rest of them too.
        failed++;
        console.log(`FAIL ${name}: ${caseName}: the engine gave no page, and no later case ran\n     ${e && e.stack || e}`);
        break;
      }
      try {
        await page.size(393, 851);
        await within(fn(page), deadline, () => `the case to end (${page.waiting || 'it was not waiting for the page'})`);
        console.log(`ok   ${name}: ${caseName}`);
      } catch (e) {
        if (e instanceof Skip) console.log(`skip ${name}: ${caseName}: ${e.message}`);
        else { failed++; console.log(`FAIL ${name}: ${caseName}\n     ${e && e.stack || e}`); }
      } finally {
        await page.close().catch(() => {});
      }
    }
  } finally {
    await engine.close();
    await site.close();
  }
}
rmSync(work, { recursive: true, force: true });
if (failed) process.exitCode = 1;
