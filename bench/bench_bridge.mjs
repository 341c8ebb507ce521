// Measures the window's command path through the real page under
// WebKitWebDriver: start to first paint, the invoke round trip and a 10 MB
// answer (with the longest pause of the page's painting meanwhile).
// Run: node bench/bench_bridge.mjs (its window gets a virtual display of its own)
// (needs a build with -DBRISEL_AUTOMATION=ON and e2e/node_modules).
import { openApp, sleep } from "../e2e/harness.mjs";
import { fmt, stats } from "./stats.mjs";


const starts = [];
for (let run = 0; run < 3; run++) {
  const app = await openApp("bench-start");
  let paint = null;
  for (let i = 0; i < 100 && !paint; i++) {
    paint = await app.script(`
      const p = performance.getEntriesByType("paint").find((e) => e.name === "first-contentful-paint")
             || performance.getEntriesByType("paint")[0];
      return p ? performance.timeOrigin + p.startTime : null;`);
    if (!paint) await sleep(50);
  }
  starts.push(paint - app.startedAt);
  if (run < 2) await app.close();
  else {
    console.log(`start to first paint (ms): ${fmt(stats(starts))}`);

    const rt = await app.asyncScript(`
      const done = arguments[0];
      (async () => {
        const b = window.__BRISEL__;
        for (let i = 0; i < 50; i++) await b.invoke("get_app_mode");
        const out = { get_app_mode: [], test_echo: [] };
        for (let i = 0; i < 1000; i++) {
          const t = performance.now();
          await b.invoke("get_app_mode");
          out.get_app_mode.push(performance.now() - t);
        }
        for (let i = 0; i < 1000; i++) {
          const t = performance.now();
          await b.invoke("test_echo", { value: i });
          out.test_echo.push(performance.now() - t);
        }
        return out;
      })().then(done, (e) => done(String(e)));`);
    console.log(`invoke round trip get_app_mode (ms): ${fmt(stats(rt.get_app_mode))}`);
    console.log(`invoke round trip test_echo (ms): ${fmt(stats(rt.test_echo))}`);

    const big = await app.asyncScript(`
      const done = arguments[0];
      (async () => {
        const b = window.__BRISEL__;
        const runs = [];
        for (let i = 0; i < 5; i++) {
          let last = performance.now(), maxGap = 0, painting = true;
          const tick = () => { const n = performance.now(); maxGap = Math.max(maxGap, n - last); last = n; if (painting) requestAnimationFrame(tick); };
          requestAnimationFrame(tick);
          const t = performance.now();
          const r = await b.invoke("test_big_answer", { bytes: 10000000 });
          const took = performance.now() - t;
          await new Promise((res) => setTimeout(res, 100));
          painting = false;
          runs.push({ took, maxGap, length: r.data.length });
        }
        return runs;
      })().then(done, (e) => done(String(e)));`);
    console.log(`10 MB answer (ms): ${fmt(stats(big.map((r) => r.took)))}`);
    console.log(`longest pause between painted frames meanwhile (ms): ${fmt(stats(big.map((r) => r.maxGap)))}`);
    await app.close();
  }
}
