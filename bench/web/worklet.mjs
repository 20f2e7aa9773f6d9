// The whole worklet per quantum, what it sends included, in each engine's OfflineAudioContext
// (worklet.html): node bench/web/worklet.mjs SITE [SECONDS], or from bench.mjs. Per engine,
// the mean over a render of SECONDS of sound less an empty processor's, with a snapshot every
// sixth quantum as the page sends them (the average quantum) and with none (the quantum that
// sends nothing), through shared memory (an isolated page) and by message. The sending
// quantum's mean is the rest: what the other five do not cost, six times over. (The worklet's
// scope has no clock finer than a millisecond to time one quantum by.)
import { serveSite, ISOLATED } from '../../tests/web/harness.mjs';
import { ENGINES, missing, openEngine } from '../../tests/web/engines.mjs';

const us = (v) => `${v.toFixed(1)} µs`;

export async function offlineWorklet(site, seconds = 20) {
  const benchDir = new URL('.', import.meta.url).pathname;
  const server = await serveSite(site, {}, { headers: ISOLATED, mounts: { '/bench/': benchDir } });
  try {
    for (const name of ENGINES) {
      if (missing(name)) { console.log(`${name}: not measured (${missing(name)})`); continue; }
      const engine = await openEngine(name);
      try {
        const page = await engine.newPage();
        await page.goto(server.url + 'bench/worklet.html');
        const run = (options) => page.evaluate((o) => window.worklet(o), { seconds, ...options });
        // A first render warms the engine's compiler up.
        await run({ every: 6, shared: true });
        const empty = await run({ empty: true });
        const perQuantum = (r) => (r.ms - empty.ms) * 1000 / r.quanta;
        console.log(`${name}, the whole worklet offline (${seconds} s of sound, ${empty.quanta} quanta; the engine alone ${us(empty.ms * 1000 / empty.quanta)} a quantum, left out):`);
        for (const shared of [true, false]) {
          const average = await run({ every: 6, shared });
          const silent = await run({ every: 1e9, shared });
          const how = average.shared ? 'shared memory' : 'by message';
          const a = perQuantum(average), b = perQuantum(silent), s = b + 6 * (a - b);
          console.log(`  ${how}: average quantum ${us(a)} (${average.messages} messages, ${(average.bytes / Math.max(1, average.messages) / 1024).toFixed(1)} KB each), `
            + `one that sends nothing ${us(b)}, sending quantum ${us(s)} = ${(s / a).toFixed(1)}× the average`);
          if (Number.isFinite(average.describeMs)) console.log(`    on the page's thread: a snapshot described in ${(average.describeMs * 1000).toFixed(0)} µs`);
        }
        await page.close?.();
      } catch (e) {
        console.log(`${name}: not measured: ${e.message.split('\n')[0]}`);
      } finally {
        await engine.close();
      }
    }
  } finally {
    await server.close();
  }
}

if (import.meta.url === `file://${process.argv[1]}`) await offlineWorklet(process.argv[2], Number(process.argv[3] || 20));
