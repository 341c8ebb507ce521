// Measures the settings view in the real window: showing the security tab
// (its boxes read six states) against showing the display tab (reads
// nothing) in the same run, and a section switch, each from the click to
// the next painted frame once every command it sent has answered.
// Run: node bench/bench_settings.mjs (its window gets a virtual display of its own)
// (needs a build with -DBRISEL_AUTOMATION=ON and e2e/node_modules).
import { fmt, stats } from "./stats.mjs";
import { COUNTED_BRIDGE, openBenchWindow } from "./window-results.mjs";

const ROUNDS = 60;

const { app, s } = await openBenchWindow("bench-settings");
try {
  await s.openSettings();

  const runs = await app.asyncScript(`
    const [rounds, done] = arguments;
    (async () => {
      ${COUNTED_BRIDGE}
      const timed = async (selector) => {
        const t = performance.now();
        document.querySelector(selector).click();
        await settled();
        return performance.now() - t;
      };
      const out = { display: [], security: [], section: [] };
      for (let i = 0; i < rounds + 5; i++) {
        const security = await timed('[data-tab="security"]');
        const display = await timed('[data-tab="display"]');
        await timed('[data-tab="time"]');
        const section = await timed('[data-section="general"]');
        if (i >= 5) { out.security.push(security); out.display.push(display); out.section.push(section); }
      }
      release();
      return out;
    })().then(done, (e) => done(String(e)));`, ROUNDS);
  if (typeof runs === "string") throw new Error(runs);
  const display = stats(runs.display);
  const security = stats(runs.security);
  console.log(`display tab to paint (ms): ${fmt(display)}`);
  console.log(`security tab with its loads to paint (ms): ${fmt(security)}`);
  console.log(`security / display (median): ${(security.p50 / display.p50).toFixed(2)}`);
  console.log(`section switch to paint (ms): ${fmt(stats(runs.section))}`);
} finally {
  await app.close();
}
