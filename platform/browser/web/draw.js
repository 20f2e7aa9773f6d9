// Paints the screen's description on a canvas: the shapes and text the module made from the
// application's state (visuals/screen_description in the C++ tree), the very description the
// window host paints with SDL. Nothing here decides what the screen shows.

import { SCREEN_W, SCREEN_H } from './contract.js';

const FONT = '"DejaVu Sans", system-ui, -apple-system, sans-serif';

function roundRect(g, x, y, w, h, radius) {
  const rad = Math.max(0, Math.min(radius, w / 2, h / 2));
  g.beginPath();
  g.moveTo(x + rad, y);
  g.arcTo(x + w, y, x + w, y + h, rad);
  g.arcTo(x + w, y + h, x, y + h, rad);
  g.arcTo(x, y + h, x, y, rad);
  g.arcTo(x, y, x + w, y, rad);
  g.closePath();
  g.fill();
}

// `pixels`: device pixels a point, so that 1-pixel lines and the bars' columns are the
// window's (one pixel each).
export function paintScreen(g, screen, pixels) {
  g.fillStyle = screen ? screen.background : 'rgb(12,12,14)';
  g.fillRect(0, 0, SCREEN_W, SCREEN_H);
  if (!screen) return;
  const px = 1 / pixels;
  for (const s of screen.shapes) {
    switch (s[0]) {
      case 'rect': {
        const [, x, y, w, h, colour] = s;
        g.fillStyle = colour;
        g.fillRect(x, y, w, h);
        break;
      }
      case 'round': {
        const [, x, y, w, h, r, colour] = s;
        g.fillStyle = colour;
        roundRect(g, x, y, w, h, r);
        break;
      }
      case 'circle': {
        const [, x, y, r, colour] = s;
        g.fillStyle = colour;
        g.beginPath();
        g.arc(x, y, r, 0, 2 * Math.PI);
        g.fill();
        break;
      }
      case 'line': {
        const [, colour, p] = s;
        if (p.length < 4) break;
        g.strokeStyle = colour;
        g.lineWidth = px;
        g.beginPath();
        g.moveTo(p[0], p[1]);
        for (let i = 2; i + 1 < p.length; i += 2) g.lineTo(p[i], p[i + 1]);
        g.stroke();
        break;
      }
      case 'text': {
        const [, text, size, colour, x, y, w, h, align] = s;
        g.fillStyle = colour;
        g.font = `${size}px ${FONT}`;
        g.textBaseline = 'middle';
        if (align === 'centre') {
          g.textAlign = 'center';
          g.fillText(text, x + w / 2, y + h / 2);
        } else {
          // Cut at the box's right edge, as the window cuts it.
          g.save();
          g.beginPath();
          g.rect(x, y - h, w, 3 * h);
          g.clip();
          g.textAlign = 'left';
          g.fillText(text, x, y + h / 2);
          g.restore();
        }
        break;
      }
      case 'bars': {
        // Each column of device pixels: the highest of the bars it covers.
        const [, x, y, w, h, colour, levels] = s;
        const columns = Math.round(w * pixels), n = levels.length;
        if (!n || columns <= 0) break;
        g.fillStyle = colour;
        for (let c = 0; c < columns; c++) {
          const b0 = Math.floor((c * n) / columns), b1 = Math.max(b0 + 1, Math.floor(((c + 1) * n) / columns));
          let level = levels[b0];
          for (let b = b0 + 1; b < b1 && b < n; b++) level = Math.max(level, levels[b]);
          const bar = Math.round(level * h * pixels) * px;
          if (bar > 0) g.fillRect(x + c * px, y + h - bar, px, bar);
        }
        break;
      }
      default: break;
    }
  }
}
