// Measures the vendor register in the real window with 1,000 vendors
// (workload vendors_1000) and with 10,000 (vendors_10000): the tab click to
// the rendered list, and one search filtering it, each against a floor
// measured in the same run: the same get_vendors call through the bridge
// alone; and the 10,000 list against the 1,000 one, whole and the page's own
// part of it (the click less the call, whose answer grows with the records).
// A long list draws only
// the rows near the screen and tells how many it holds.
// With BENCH_RESULTS=<folder> the figures are also written there as
// window_vendors.json for `scripts/bench-table` and bench/goals.tsv.
// Run: node bench/bench_governance_registers.mjs (its window gets a virtual display of its own)
// (needs a build with -DBRISEL_AUTOMATION=ON and e2e/node_modules).
import { fmt, stats } from "./stats.mjs";
import { COUNTED_BRIDGE, openBenchWindow, seedInPage, writeResults } from "./window-results.mjs";

const COUNTS = [1000, 10000];
const ROUNDS = 20;

const { app, s } = await openBenchWindow("bench-governance-registers");
const results = [];
try {
  let seeded = 0;
  const tabs = {};
  const pageParts = {};
  for (const count of COUNTS) {
    await seedInPage(app, "create_vendor", seeded, count, (i) => {
      const n = String(i).padStart(4, "0");
      return { input: { name: "Lieferant " + n, contact_name: "Kontakt " + n, certifications: "ISO 27001, SOC2" } };
    });
    seeded = count;
    await s.openSettings();
    await app.script(`document.querySelector('[data-section="compliance"]').click()`);
    await s.openTab("Datenklassifizierung", "register-classification");

    const runs = await app.asyncScript(`
      const [rounds, count, done] = arguments;
      (async () => {
        ${COUNTED_BRIDGE}
        const rows = () => {
          const body = document.querySelector('[data-testid="register-vendors"] tbody[data-virtual-list]');
          const drawn = document.querySelectorAll('[data-testid="register-vendors"] [data-testid="register-row"]').length;
          return body ? (drawn > 0 ? Number(body.getAttribute("data-rows")) : -1) : drawn;
        };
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
          await settled(() => rows() === count);
          const tab = performance.now() - t;

          t = performance.now();
          type("kontakt 09");
          await settled(() => rows() === 100);
          const search = performance.now() - t;
          type("");
          await settled(() => rows() === count);

          document.querySelector('[data-tab="classification"]').click();
          await settled(() => !!document.querySelector('[data-testid="register-classification"]'));
          if (i >= 3) { out.floor.push(floor); out.tab.push(tab); out.search.push(search); }
        }
        release();
        return out;
      })().then(done, (e) => done(String(e)));`, ROUNDS, count);
    if (typeof runs === "string") throw new Error(runs);
    const floor = stats(runs.floor);
    const tab = stats(runs.tab);
    const search = stats(runs.search);
    const name = `vendors_${count}`;
    tabs[count] = tab.p50;
    pageParts[count] = tab.p50 - floor.p50;
    console.log(`${name} get_vendors through the bridge (ms): ${fmt(floor)}`);
    console.log(`${name} tab click to rendered list (ms): ${fmt(tab)}`);
    console.log(`${name} tab / floor (median): ${(tab.p50 / floor.p50).toFixed(2)}`);
    console.log(`${name} search filtering (ms): ${fmt(search)}`);
    console.log(`${name} search / floor (median): ${(search.p50 / floor.p50).toFixed(2)}`);
    results.push({ name: `window_${name}_tab`, real_time: tab.p50, time_unit: "ms", ratio: tab.p50 / floor.p50 });
    results.push({ name: `window_${name}_search`, real_time: search.p50, time_unit: "ms", ratio: search.p50 / floor.p50 });
  }
  console.log(`vendors_10000 tab / vendors_1000 tab (median): ${(tabs[10000] / tabs[1000]).toFixed(2)}`);
  console.log(`the page's own part (click less the call), 10000 / 1000: ${(pageParts[10000] / pageParts[1000]).toFixed(2)}`);
  results.push({ name: "window_vendors_10000_vs_1000", ratio: tabs[10000] / tabs[1000] });
  results.push({ name: "window_vendors_page_10000_vs_1000", ratio: pageParts[10000] / pageParts[1000] });
  writeResults("window_vendors", results);
} finally {
  await app.close();
}
