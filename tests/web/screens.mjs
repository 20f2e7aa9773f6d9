// The screen's description, natively and on the page: the native program's at a moment of a
// script, and where two descriptions differ. Shared by screen.test.mjs and the engines' cases.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { NATIVE } from './harness.mjs';

const program = (layout) => join(NATIVE, layout === 'two-button' ? 'tonkel-two-button' : 'tonkel');

// The host's own words: each host says them its own way.
export const HOST_WORDS = [/^tilt: /, /^centre( \(C\))?$/, / \u00b7 |^arrows tilt$|^C centre$|^Esc\/Q close$/];
const SECTIONS = ['views', 'host', 'readout', 'scope', 'spectrum', 'fingers'];

// The shapes with the section each is in, the host's own words left out.
function comparable(d) {
  const out = [];
  let section = 0;
  d.shapes.forEach((s, i) => {
    while (section < d.sections.length && i >= d.sections[section]) section++;
    if (s[0] === 'text' && SECTIONS[section] === 'host' && HOST_WORDS.some((w) => w.test(s[1]))) return;
    out.push({ section: SECTIONS[section], shape: s });
  });
  return out;
}

const close = (a, b, tolerance) => Math.abs(a - b) <= tolerance;

// Where two descriptions differ, in words (empty: the same screen).
export function differences(native, web) {
  const found = [];
  if (native.background !== web.background) found.push(`background ${web.background}, natively ${native.background}`);
  const a = comparable(native), b = comparable(web);
  if (a.length !== b.length) found.push(`${b.length} shapes, natively ${a.length}`);
  for (let i = 0; i < Math.min(a.length, b.length) && found.length < 5; i++) {
    const [x, y] = [a[i], b[i]];
    const where = `shape ${i} (${x.section} ${JSON.stringify(x.shape).slice(0, 80)})`;
    if (x.section !== y.section || x.shape[0] !== y.shape[0] || x.shape.length !== y.shape.length) {
      found.push(`${where}: the page has ${y.section} ${JSON.stringify(y.shape).slice(0, 80)}`);
      continue;
    }
    x.shape.forEach((v, k) => {
      const w = y.shape[k];
      if (Array.isArray(v)) {
        // The bars' heights (0..1) within a hair; the scope's points as they are.
        const tolerance = x.shape[0] === 'bars' ? 0.01 : 1e-4;
        const worst = v.reduce((m, e, j) => Math.max(m, Math.abs(e - w[j])), 0);
        if (v.length !== w.length || !(worst <= tolerance)) found.push(`${where}: its list differs by ${worst} (${w.length} of ${v.length})`);
      } else if (typeof v === 'number' ? !close(v, w, 1e-3) : v !== w) {
        found.push(`${where}: field ${k} is ${JSON.stringify(w)}, natively ${JSON.stringify(v)}`);
      }
    });
  }
  return found;
}

export function nativeScreen(layout, scriptPath, at, work) {
  const out = join(work, `screen-${Math.random().toString(36).slice(2)}.json`);
  execFileSync(program(layout), ['--screenshot', out, '--script', scriptPath, '--at', String(at)],
    { stdio: ['ignore', 'ignore', 'ignore'], env: { ...process.env, SDL_VIDEODRIVER: 'dummy', SDL_AUDIODRIVER: 'dummy' } });
  return JSON.parse(readFileSync(out, 'utf8'));
}

// One finger from 0.5 s (its ring), a second from 1.2 to 1.4 s (no ring), none from 1.5 s.
export const FINGERS = {
  trigger: '0 accel 0.2 0.1 -0.9\n0.2 slider 4\n0.5 touch down 1 100 150\n1.2 touch down 2 250 200\n1.4 touch up 2 250 200\n1.5 touch up 1 100 150\n2.5 end\n',
  'two-button': '0 accel 0.1 0 -1\n0.5 touch down 1 100 150\n1.2 touch down 2 250 200\n1.4 touch up 2 250 200\n1.5 touch up 1 100 150\n2.5 end\n',
};
