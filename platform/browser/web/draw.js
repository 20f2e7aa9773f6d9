// Draws the screen as the window host draws it: the surface with its 40-point grid, the
// controls in their state, the fingers, the tilt readout, the synthesis readout, the scope and
// the spectrum.
// The label's and buttons' texts are the views' own elements, laid over this canvas.

export const TILT_PAD = { x: 244, y: 80, w: 68, h: 68 };
export const RECENTRE = { x: 244, y: 154, w: 68, h: 22 };
const SCOPE = { x: 8, y: 296, w: 304, h: 40 };
const SPECTRUM = { x: 8, y: 240, w: 304, h: 48, lowHz: 50, highHz: 10000, floorDb: -100 };

const C = {
  surface: 'rgb(28,36,48)', grid: 'rgb(38,48,63)', text: 'rgb(240,240,240)', dim: 'rgb(150,160,175)',
  trackOff: 'rgb(88,92,100)', trackOn: 'rgb(52,199,89)', accent: 'rgb(10,132,255)', knob: 'rgb(250,250,250)',
  button: 'rgb(52,64,82)', buttonLit: 'rgb(10,132,255)', pad: 'rgb(44,54,70)', finger: 'rgba(10,132,255,0.35)',
};

function roundRect(g, r, radius, colour) {
  const rad = Math.min(radius, r.w / 2, r.h / 2);
  g.fillStyle = colour;
  g.beginPath();
  g.moveTo(r.x + rad, r.y);
  g.arcTo(r.x + r.w, r.y, r.x + r.w, r.y + r.h, rad);
  g.arcTo(r.x + r.w, r.y + r.h, r.x, r.y + r.h, rad);
  g.arcTo(r.x, r.y + r.h, r.x, r.y, rad);
  g.arcTo(r.x, r.y, r.x + r.w, r.y, rad);
  g.closePath();
  g.fill();
}

function circle(g, x, y, r, colour) {
  g.fillStyle = colour;
  g.beginPath();
  g.arc(x, y, r, 0, 2 * Math.PI);
  g.fill();
}

function text(g, s, size, colour, x, y, align = 'left') {
  g.fillStyle = colour;
  g.font = `${size}px system-ui, -apple-system, "DejaVu Sans", sans-serif`;
  g.textAlign = align;
  g.textBaseline = 'middle';
  g.fillText(s, x, y);
}

const sign = (v, digits) => (v >= 0 ? '+' : '') + v.toFixed(digits);

export function drawScreen(g, o) {
  g.fillStyle = 'rgb(12,12,14)';
  g.fillRect(0, 0, 320, 480);
  const s = o.state;
  for (const v of o.views) {
    if (v.id === 'myView') {
      g.fillStyle = C.surface;
      g.fillRect(v.x, v.y, v.w, v.h);
      g.fillStyle = C.grid;
      for (let x = 40; x < v.w; x += 40) g.fillRect(v.x + x, v.y, 1, v.h);
      for (let y = 40; y < v.h; y += 40) g.fillRect(v.x, v.y + y, v.w, 1);
    } else if (v.kind === 'switch') {
      const w = Math.min(51, v.w), h = Math.min(31, v.h);
      const pill = { x: v.x, y: v.y + (v.h - h) / 2, w, h };
      const on = s && s.switchOn === 1;
      roundRect(g, pill, h / 2, on ? C.trackOn : C.trackOff);
      circle(g, on ? pill.x + w - h / 2 : pill.x + h / 2, pill.y + h / 2, h / 2 - 2, C.knob);
    } else if (v.kind === 'slider') {
      const value = s ? s.slider : 0;
      const fraction = Math.max(0, Math.min(1, value / 10));
      const thumbX = v.x + fraction * v.w, midY = v.y + v.h / 2;
      roundRect(g, { x: v.x, y: midY - 2, w: v.w, h: 4 }, 2, C.trackOff);
      roundRect(g, { x: v.x, y: midY - 2, w: thumbX - v.x, h: 4 }, 2, C.accent);
      const r = Math.min(12, v.h / 2);
      circle(g, thumbX, midY, r, C.knob);
      const right = fraction < 0.6;
      text(g, value.toFixed(2), 10, C.dim, right ? thumbX + r + 2 : thumbX - r - 40, v.y + (midY - 2 - v.y) / 2);
    } else if (v.kind === 'button') {
      const held = s && s[v.id] === 1;
      roundRect(g, v, 10, held ? C.buttonLit : C.button);
    }
  }

  // The tilt: where it comes from and the reading the application got.
  let y = 80;
  const line = (str) => { text(g, str, 11, C.dim, 8, y); y += 15; };
  line(`tilt: ${o.tiltSource}`);
  if (s) {
    line(`x ${sign(s.tilt.x, 2)}  y ${sign(s.tilt.y, 2)}  z ${sign(s.tilt.z, 2)} g`);
    // What the voice reads: the readout.
    line(`carrier ${(s.fc + s.fcOffset).toFixed(1)} Hz (${s.fc.toFixed(1)} ${sign(s.fcOffset, 1)})`);
    line(`modulator ${(s.fm + s.fmOffset).toFixed(1)} Hz (${s.fm.toFixed(1)} ${sign(s.fmOffset, 1)})`);
    line(`index ${s.beta.toFixed(2)}`);
  }
  if (o.tiltPad) {
    roundRect(g, TILT_PAD, 8, C.pad);
    const cx = TILT_PAD.x + TILT_PAD.w / 2, cy = TILT_PAD.y + TILT_PAD.h / 2;
    g.fillStyle = C.grid;
    g.fillRect(cx - 0.5, TILT_PAD.y + 4, 1, TILT_PAD.h - 8);
    g.fillRect(TILT_PAD.x + 4, cy - 0.5, TILT_PAD.w - 8, 1);
    const reach = TILT_PAD.w / 2 - 6;
    const dx = s ? s.tilt.x : 0, dy = s ? s.tilt.y : 0;
    circle(g, cx + dx * reach, cy - dy * reach, 5, C.accent);
  }
  roundRect(g, RECENTRE, 6, C.pad);
  text(g, 'centre', 10, C.text, RECENTRE.x + RECENTRE.w / 2, RECENTRE.y + RECENTRE.h / 2, 'center');

  // The scope: the last output the worklet rendered.
  if (o.scope) {
    g.strokeStyle = C.accent;
    g.lineWidth = 1;
    g.beginPath();
    const n = o.scope.length;
    for (let i = 0; i < n; i++) {
      const px = SCOPE.x + (i / (n - 1)) * SCOPE.w;
      const py = SCOPE.y + SCOPE.h / 2 - Math.max(-1, Math.min(1, o.scope[i])) * (SCOPE.h / 2);
      if (i === 0) g.moveTo(px, py); else g.lineTo(px, py);
    }
    g.stroke();
  }

  // The spectrum: 50 Hz to 10 kHz on a logarithmic axis, -100 to 0 dB.
  if (o.spectrum) {
    const { db, binHz } = o.spectrum;
    const S = SPECTRUM;
    const span = Math.log(S.highHz / S.lowHz);
    g.fillStyle = C.dim;
    g.globalAlpha = 0.8;
    for (let px = 0; px < S.w; px += 2) {
      const f0 = S.lowHz * Math.exp((px / S.w) * span), f1 = S.lowHz * Math.exp(((px + 2) / S.w) * span);
      let level = -Infinity;
      for (let b = Math.floor(f0 / binHz); b <= Math.min(db.length - 1, Math.ceil(f1 / binHz)); b++) level = Math.max(level, db[b]);
      const h = Math.max(0, Math.min(1, (level - S.floorDb) / -S.floorDb)) * S.h;
      if (h > 0) g.fillRect(S.x + px, S.y + S.h - h, 1.5, h);
    }
    g.globalAlpha = 1;
  }

  // Every finger down, as a disc where it touches.
  for (const p of o.fingers.values()) circle(g, p.x, p.y, 22, C.finger);
}
