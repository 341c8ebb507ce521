// Measures the settings view in the real window: showing the security tab
// (its boxes read six states) against showing the display tab (reads
// nothing) in the same run, and a section switch, each from the click to
// the next painted frame once every command it sent has answered.
// Run under a display: xvfb-run -a node bench/bench_settings.mjs
// (needs a build with -DBRISEL_AUTOMATION=ON and e2e/node_modules).
import { openApp } from "../e2e/harness.mjs";
import { pageHelpers, until } from "../e2e/page.mjs";
import { settingsHelpers } from "../e2e/settings-page.mjs";
import { fmt, stats } from "./stats.mjs";

const STRONG = "Kl4r-Wass3r!Berg-2026";
const ROUNDS = 60;


const app = await openApp("bench-settings");
try {
  const h = pageHelpers(app);
  const s = settingsHelpers(app, h);
  await until("the page's test hooks", () => app.script("return !!window.__briselTest"));
  await app.invoke("setup_master_password", { password: STRONG });
  await app.invoke("generate_recovery_key", { masterPassword: STRONG });
  await app.script("return window.__briselTest.auth.getState().checkFirstRun()");
  await h.waitScreen("lock");
  await h.unlockWith(STRONG);
  await s.openSettings();

  const runs = await app.asyncScript(`
    const [rounds, done] = arguments;
    (async () => {
      const bridge = window.__BRISEL__;
      let pending = 0;
      const invoke = bridge.invoke.bind(bridge);
      bridge.invoke = (...a) => { pending++; return invoke(...a).finally(() => { pending--; }); };
      const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
      const settled = async () => { do { await frame(); } while (pending > 0); await frame(); };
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
      bridge.invoke = invoke;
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
