// Measures the AI management tab of the settings in the real window with
// 200 AI systems (workload ai_cards_200): from the tab click to the painted
// cards once every command it sent has answered, against a floor measured
// in the same run, the same get_ai_systems call through the bridge alone.
// Run: node bench/bench_security_registers.mjs (its window gets a virtual display of its own)
// (needs a build with -DBRISEL_AUTOMATION=ON and e2e/node_modules).
import { fmt, stats } from "./stats.mjs";
import { COUNTED_BRIDGE, openBenchWindow, seedInPage } from "./window-results.mjs";

const ROUNDS = 20;
const SYSTEMS = 200;

const { app, h, s } = await openBenchWindow("bench-security-registers");
try {
  await seedInPage(app, "create_ai_system", 0, SYSTEMS, (i) => ({
    name: `System ${i + 1}`, purpose: "Messung", riskLevel: ["low", "high", "minimal"][i % 3], version: "1",
  }));
  await s.openSettings();
  await h.press(await app.driver.findElement({ css: '[data-section="compliance"]' }));

  const runs = await app.asyncScript(`
    const [rounds, systems, done] = arguments;
    (async () => {
      ${COUNTED_BRIDGE}
      // A long list draws only the cards near the screen and tells how many it holds.
      const cards = () => {
        const drawn = document.querySelectorAll('[data-testid="ai-system"]');
        const list = drawn[0]?.closest("[data-virtual-list]");
        return (list ? Number(list.getAttribute("data-rows")) : drawn.length) === systems;
      };
      const out = { tab: [], floor: [] };
      for (let i = 0; i < rounds + 5; i++) {
        document.querySelector('[data-tab="anomaly"]').click();
        await settled(() => !!document.querySelector('[data-testid="anomaly-detection"]'));
        let t = performance.now();
        document.querySelector('[data-tab="aiManagement"]').click();
        await settled(cards);
        const tab = performance.now() - t;
        t = performance.now();
        const answer = await invoke("get_ai_systems", {});
        if (answer.length !== systems) throw new Error("got " + answer.length + " systems");
        const floor = performance.now() - t;
        if (i >= 5) { out.tab.push(tab); out.floor.push(floor); }
      }
      release();
      return out;
    })().then(done, (e) => done(String(e)));`, ROUNDS, SYSTEMS);
  if (typeof runs === "string") throw new Error(runs);
  const tab = stats(runs.tab);
  const floor = stats(runs.floor);
  console.log(`ai_cards_200: tab click to painted cards (ms): ${fmt(tab)}`);
  console.log(`ai_cards_200: get_ai_systems through the bridge alone (ms): ${fmt(floor)}`);
  console.log(`ai_cards_200: tab / bridge call (median): ${(tab.p50 / floor.p50).toFixed(2)}`);
} finally {
  await app.close();
}
