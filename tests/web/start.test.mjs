// The start control: it resumes the audio and asks for motion and the microphone; a refusal
// is said plainly on the page and the rest still works.
import { launch, serveSite, openPage, run, assert, near, start, touch, until } from './harness.mjs';

const site = await serveSite();
const browser = await launch();
const status = (page, key) => page.$eval(`[data-status="${key}"]`, (e) => ({ text: e.textContent, bad: e.classList.contains('bad') }));

try {
  await run('start', [
    ['motion refused: said, the tilt pad tilts instead', async () => {
      const errors = [];
      const page = await openPage(browser, site.url, 'trigger', {
        errors,
        // As iOS asks: from the tap, and here the person says no.
        beforeLoad: (p) => p.evaluateOnNewDocument(() => {
          window.DeviceMotionEvent.requestPermission = () => Promise.resolve('denied');
        }),
      });
      await start(page);
      await until(page, () => !!document.querySelector('[data-status="motion"]'));
      const said = await status(page, 'motion');
      assert(said.bad && /refused/.test(said.text), `the page says "${said.text}"`);
      assert(await page.$eval('#tiltpad', (e) => !e.hidden), 'the tilt pad shows');
      // The pad's right edge: a tilt to the right, x = +1 g sideways at most.
      await touch(page, 'touchStart', [{ id: 1, x: 244 + 34, y: 80 + 34 }]);
      await touch(page, 'touchMove', [{ id: 1, x: 244 + 34 + 28, y: 80 + 34 }]);
      await touch(page, 'touchEnd', [{ id: 1, x: 244 + 34 + 28, y: 80 + 34 }]);
      await until(page, async () => (await window.tonkel.parameters()).fc > 1139);
      const p = await page.evaluate(() => window.tonkel.parameters());
      near(p.fc, 1140, 0.01, 'fc with the pad at its right edge (client pixels round the point)');
      near(p.fcOffset, 0, 0, 'a finger on the pad is no finger on the surface');
      // The window host's keys: C returns the pad to flat, each arrow tilts it a step.
      await page.keyboard.press('c');
      await page.keyboard.press('ArrowLeft');
      await page.keyboard.press('ArrowLeft');
      await until(page, async () => Math.abs((await window.tonkel.parameters()).fc - (440 - 700 * 0.1)) < 1e-6);
      assert(errors.length === 0, errors.join(' | '));
      await page.close();
    }],
    ['microphone refused: said, silence in, the rest plays', async () => {
      const page = await openPage(browser, site.url, 'trigger', {
        beforeLoad: (p) => p.evaluateOnNewDocument(() => {
          navigator.mediaDevices.getUserMedia = () => Promise.reject(new DOMException('Permission denied', 'NotAllowedError'));
        }),
      });
      await start(page);
      await until(page, () => !!document.querySelector('[data-status="mic"]'));
      const said = await status(page, 'mic');
      assert(said.bad && /refused/.test(said.text) && /silence/.test(said.text), `the page says "${said.text}"`);
      assert(await page.evaluate(() => window.tonkel.playing), 'the audio plays');
      await touch(page, 'touchStart', [{ id: 1, x: 100, y: 200 }]);
      await touch(page, 'touchEnd', [{ id: 1, x: 100, y: 200 }]);
      const p = await page.evaluate(() => window.tonkel.parameters());
      near(p.fcOffset, 100, 1e-4, 'a finger still plays');
      await page.close();
    }],
    ['everything granted: the microphone with echo cancellation (off with headphones), the clock runs', async () => {
      const page = await openPage(browser, site.url, 'two-button');
      await start(page);
      await until(page, () => !!document.querySelector('[data-status="mic"]'));
      const said = await status(page, 'mic');
      assert(!said.bad && /echo cancellation on/.test(said.text), `the page says "${said.text}"`);
      const t0 = (await page.evaluate(() => window.tonkel.state())).now;
      await new Promise((r) => setTimeout(r, 300));
      const t1 = (await page.evaluate(() => window.tonkel.state())).now;
      assert(t1 > t0, `the audio clock stands at ${t1}`);
      // What the worklet played is the voice (a pure sine at first in this layout).
      const peak = (await page.evaluate(() => window.tonkel.state())).scopePeak;
      assert(peak > 0.1 && peak <= 1, `the worklet's output peaks at ${peak}`);
      // Headphones: the microphone again, without echo cancellation.
      await page.click('#headphones');
      await until(page, () => /echo cancellation off/.test(document.querySelector('[data-status="mic"]').textContent));
      // ... and the application hears of the route change, as when headphones are plugged in.
      const script = await page.evaluate(() => window.tonkel.recording());
      assert(/ route Wired Headphones\n/.test(script), script);
      await page.close();
    }],
  ]);
} finally {
  await browser.close();
  await site.close();
}
