// Measures the vendor register in the real window with 1,000 vendors
// (workload vendors_1000): the tab click to the rendered list, and one
// search filtering it, each against a floor measured in the same run: the
// same get_vendors call through the bridge alone.
// Run under a display: xvfb-run -a node bench/bench_governance_registers.mjs
// (needs a build with -DBRISEL_AUTOMATION=ON and e2e/node_modules).
import { openApp } from "../e2e/harness.mjs";
import { pageHelpers, seeder, setUpUnlockedVault, until } from "../e2e/page.mjs";
import { settingsHelpers } from "../e2e/settings-page.mjs";
import { fmt, stats } from "./stats.mjs";

const STRONG = "Kl4r-Wass3r!Berg-2026";
const VENDORS = 1000;
const ROUNDS = 20;

const app = await openApp("bench-governance-registers");
try {
  const h = pageHelpers(app);
  const s = settingsHelpers(app, h);
  const seed = seeder(app);
  await until("the page's test hooks", () => app.script("return !!window.__briselTest"));
  await setUpUnlockedVault(app, STRONG);
  for (let i = 0; i < VENDORS; i++) {
    const n = String(i).padStart(4, "0");
    await seed("create_vendor", { input: { name: `Lieferant ${n}`, contact_name: `Kontakt ${n}`, certifications: "ISO 27001, SOC2" } });
  }
  // The measured rounds run as one script, longer than the harness's minute.
  await app.driver.manage().setTimeouts({ script: 600000 });
  await s.openSettings();
  await app.script(`document.querySelector('[data-section="compliance"]').click()`);
  await s.openTab("Datenklassifizierung", "register-classification");

  const runs = await app.asyncScript(`
    const [rounds, count, done] = arguments;
    (async () => {
      const bridge = window.__BRISEL__;
      let pending = 0;
      const invoke = bridge.invoke.bind(bridge);
      bridge.invoke = (...a) => { pending++; return invoke(...a).finally(() => { pending--; }); };
      const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
      const rows = () => document.querySelectorAll('[data-testid="register-vendors"] [data-testid="register-row"]').length;
      const until = async (ok) => { do { await frame(); } while (pending > 0 || !ok()); await frame(); };
      const type = (text) => {
        const el = document.querySelector('[data-testid="register-vendors"] [data-testid="register-search"]');
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, text);
        el.dispatchEvent(new Event("input", { bubbles: true }));
      };
      const out = { floor: [], tab: [], search: [] };
      for (let i = 0; i < rounds + 3; i++) {
        let t = performance.now();
        const answer = await invoke("get_vendors", {});
        const floor = performance.now() - t;
        if (answer.length !== count) throw new Error("vendors: " + answer.length);

        t = performance.now();
        document.querySelector('[data-tab="vendors"]').click();
        await until(() => rows() === count);
        const tab = performance.now() - t;

        t = performance.now();
        type("kontakt 09");
        await until(() => rows() === 100);
        const search = performance.now() - t;
        type("");
        await until(() => rows() === count);

        document.querySelector('[data-tab="classification"]').click();
        await until(() => !!document.querySelector('[data-testid="register-classification"]'));
        if (i >= 3) { out.floor.push(floor); out.tab.push(tab); out.search.push(search); }
      }
      bridge.invoke = invoke;
      return out;
    })().then(done, (e) => done(String(e)));`, ROUNDS, VENDORS);
  if (typeof runs === "string") throw new Error(runs);
  const floor = stats(runs.floor);
  const tab = stats(runs.tab);
  const search = stats(runs.search);
  console.log(`vendors_1000 get_vendors through the bridge (ms): ${fmt(floor)}`);
  console.log(`vendors_1000 tab click to rendered list (ms): ${fmt(tab)}`);
  console.log(`vendors_1000 tab / floor (median): ${(tab.p50 / floor.p50).toFixed(2)}`);
  console.log(`vendors_1000 search filtering (ms): ${fmt(search)}`);
  console.log(`vendors_1000 search / floor (median): ${(search.p50 / floor.p50).toFixed(2)}`);
} finally {
  await app.close();
}
