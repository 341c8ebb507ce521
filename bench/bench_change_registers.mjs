// Measures the change-request register in the real window. Workloads
// change_requests_500, _1000 and _10000: that many change requests
// seeded through the bridge; the time from a click on the tab
// "Änderungsmanagement" to the painted list, against a floor measured in the
// same run: the same get_change_requests call through the bridge alone; and
// the page's own part of it (the click less the call) at 10,000 against 1,000:
// the call's answer grows with the records, the page's part should not. A long list draws only the cards near
// the screen and tells how many it holds. The first click also loads the
// register's module and is reported on its own line.
// With BENCH_RESULTS=<folder> the figures are also written there as
// window_change_requests.json for `scripts/bench-table` and bench/goals.tsv.
// Run: node bench/bench_change_registers.mjs (its window gets a virtual display of its own)
// (needs a build with -DBRISEL_AUTOMATION=ON and e2e/node_modules).
import { fmt, stats } from "./stats.mjs";
import { openBenchWindow, seedInPage, writeResults } from "./window-results.mjs";

const COUNTS = [500, 1000, 10000];
const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 30);

const { app, h, s } = await openBenchWindow("bench-change-registers");
try {
  const results = [];
  const tabs = {};
  const pageParts = {};
  let from = 0;
  for (const REQUESTS of COUNTS) {
    await seedInPage(app, "create_change_request", from, REQUESTS, (i) => ({
      input: {
        title: "Change " + i, description: "Beschreibung der Änderung " + i, change_type: ["standard", "emergency"][i % 2],
        risk_level: ["low", "medium", "high", "critical"][i % 4], requester: "Anna", rollback_plan: i % 3 ? null : "Zurück auf den alten Stand",
      },
    }));
    from = REQUESTS;

    await s.openSettings();
    await h.press(await app.script(`return document.querySelector('[data-section="compliance"]')`));

    const runs = await app.asyncScript(`
      const [rounds, count, done] = arguments;
      (async () => {
        const bridge = window.__BRISEL__;
        const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
        const cards = () => {
          const drawn = document.querySelectorAll('[data-testid="change-request"]');
          const list = drawn[0]?.closest("[data-virtual-list]");
          return list ? Number(list.getAttribute("data-rows")) : drawn.length;
        };
        const shown = async (n) => { while (cards() !== n) await frame(); await frame(); };
        const toTab = async () => {
          const t = performance.now();
          document.querySelector('[data-tab="changeManagement"]').click();
          await shown(count);
          return performance.now() - t;
        };
        const away = async () => {
          document.querySelector('[data-tab="vulnerabilities"]').click();
          await shown(0);
        };
        const out = { first: 0, tab: [], floor: [] };
        out.first = await toTab();
        for (let i = 0; i < rounds + 5; i++) {
          await away();
          const tab = await toTab();
          const t = performance.now();
          const list = await bridge.invoke("get_change_requests", { tenantId: null });
          const floor = performance.now() - t;
          if (list.length !== count) throw new Error("the floor read " + list.length);
          if (i >= 5) { out.tab.push(tab); out.floor.push(floor); }
        }
        return out;
      })().then(done, (e) => done(String(e)));`, ROUNDS, REQUESTS);
    if (typeof runs === "string") throw new Error(runs);
    const tab = stats(runs.tab);
    const floor = stats(runs.floor);
    const name = `change_requests_${REQUESTS}`;
    tabs[REQUESTS] = tab.p50;
    pageParts[REQUESTS] = tab.p50 - floor.p50;
    console.log(`${name} first click${REQUESTS === COUNTS[0] ? ", module load included" : ""} (ms): ${runs.first.toFixed(2)}`);
    console.log(`${name} click to painted list (ms): ${fmt(tab)}`);
    console.log(`get_change_requests through the bridge alone (ms): ${fmt(floor)}`);
    console.log(`${name} first click / floor (median): ${(runs.first / floor.p50).toFixed(2)}`);
    console.log(`${name} click / floor (median): ${(tab.p50 / floor.p50).toFixed(2)}`);
    results.push({ name: `window_${name}_tab`, real_time: tab.p50, time_unit: "ms", ratio: tab.p50 / floor.p50 });
  }
  console.log(`change_requests_10000 click / change_requests_1000 click (median): ${(tabs[10000] / tabs[1000]).toFixed(2)}`);
  console.log(`the page's own part (click less the call), 10000 / 1000: ${(pageParts[10000] / pageParts[1000]).toFixed(2)}`);
  results.push({ name: "window_change_requests_10000_vs_1000", ratio: tabs[10000] / tabs[1000] });
  results.push({ name: "window_change_requests_page_10000_vs_1000", ratio: pageParts[10000] / pageParts[1000] });
  writeResults("window_change_requests", results);
} finally {
  await app.close();
}
