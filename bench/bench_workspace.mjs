// Measures opening a customer's workspace in the real window, for customers
// as a provider has them: credentials with passwords (one in ten with a second
// factor, the others each a finding of the risk panel), systems without a
// backup solution, licences and contracts, scaled from 1,000 to 10,000
// credentials; the floor is a customer with 10 credentials in the same run.
// - opening: from choosing the customer to its first card and its filter on
//   screen, against the floor; the page's own part (the opening less the
//   credentials' answer through the bridge) at 10,000 against 1,000; and the
//   risk dashboard's reads per opening, counted through the bridge's command
//   watch (which fails the run when it sees no command at all);
// - a filter keystroke to the grid showing the filtered records, with the risk
//   panel on its line and with it open (a group of findings open too);
// - scrolling the 10,000-credential grid from top to bottom: the 99th
//   percentile of the frames against an empty page of the same height
//   scrolled the same way in the same window;
// - the web process's memory with each large workspace open.
// The harness gives the window a virtual display of its own (as the window
// tests have): node bench/bench_workspace.mjs (needs a build with
// -DBRISEL_AUTOMATION=ON and e2e/node_modules). With BENCH_RESULTS=<folder>
// the figures are also written there as window_workspace.json for
// `scripts/bench-table` and bench/goals.tsv.
import { openApp } from "../e2e/harness.mjs";
import { COUNTED_BRIDGE, webProcessRss, writeResults } from "./window-results.mjs";

const STRONG = "Kl4r-Wass3r!Berg-2026";
const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 5);
const app = await openApp("bench-workspace");
try {
  const must = async (cmd, args) => {
    const r = await app.invoke(cmd, args);
    if (r.err) throw new Error(`${cmd}: ${r.err}`);
    return r.ok;
  };
  await must("setup_master_password", { password: STRONG });
  await must("generate_recovery_key", { masterPassword: STRONG });
  await app.script("return window.__briselTest.auth.getState().checkFirstRun()");
  await app.script(`return window.__briselTest.auth.getState().unlock(${JSON.stringify(STRONG)})`);
  // Seeding 10,000 records is one long script.
  await app.driver.manage().setTimeouts({ script: 1800000 });

  // A customer of `credentials` credentials, and a fiftieth as many systems
  // without a backup solution, a twentieth as many licences and contracts.
  async function seedTenant(name, credentials) {
    const tenant = await must("create_tenant", { input: { name } });
    const seeded = await app.asyncScript(
      `const [id, c, done] = arguments;
       (async () => {
         const b = window.__BRISEL__;
         for (let i = 0; i < c; i++)
           await b.invoke("create_credential", { input: { tenant_id: id, name: "Zugang " + i, username: "u" + i, password: "Geheim-" + i + "-2026",
             ...(i % 10 === 0 ? { otp_secret: "JBSWY3DPEHPK3PXP" } : {}) } });
         for (let i = 0; i < Math.floor(c / 50); i++) await b.invoke("create_infrastructure", { input: { tenant_id: id, name: "Server " + i, type: "server" } });
         for (let i = 0; i < Math.floor(c / 20); i++) await b.invoke("create_license", { input: { tenant_id: id, software_name: "Lizenz " + i } });
         for (let i = 0; i < Math.floor(c / 20); i++) await b.invoke("create_contract", { input: { tenant_id: id, title: "Vertrag " + i, auto_renew: true } });
       })().then(() => done(null), (e) => done(String(e)));`,
      tenant.id, credentials);
    if (seeded) throw new Error(`seeding ${name}: ${seeded}`);
    return tenant.id;
  }

  // Shared by the page scripts: the grid's record count (a long grid draws
  // only the cards near the screen and tells how many it holds), whether an
  // element lies within the main area, and the customer chosen afresh.
  const PAGE = `
    const store = window.__briselTest.tenants.getState();
    const held = () => {
      const grid = document.querySelector('[data-testid="credential-grid"]');
      return grid?.hasAttribute("data-rows") ? Number(grid.getAttribute("data-rows")) : document.querySelectorAll("[data-credential]").length;
    };
    const onScreen = (el) => {
      if (!el) return false;
      const area = document.querySelector("main").getBoundingClientRect();
      const r = el.getBoundingClientRect();
      return r.top >= area.top && r.bottom <= area.bottom && r.height > 0;
    };
    const filterField = () => document.querySelector('[aria-label="Suche..."]');
    const typeFilter = (text) => {
      const input = filterField();
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, text);
      input.dispatchEvent(new Event("input", { bubbles: true }));
    };`;

  // Chooses the customer and answers the milliseconds to its first card and
  // its filter on screen with the grid holding all `cards`, to every command
  // answered, and the risk dashboard's reads on the way.
  const OPEN = `
    const [id, cards, done] = arguments;
    (async () => {
      ${COUNTED_BRIDGE}
      ${PAGE}
      let dashboards = 0;
      const endDashboardCount = bridge.__watch((delta, cmd) => { if (delta > 0 && cmd === "get_risk_dashboard") dashboards++; });
      store.selectTenant(null);
      await frame();
      await frame();
      const t0 = performance.now();
      store.selectTenant(id);
      while (!(held() >= cards && onScreen(document.querySelector("[data-credential]")) && onScreen(filterField()))) {
        if (performance.now() - t0 > 30000) throw new Error("the first card or the filter did not come on screen");
        await frame();
      }
      await frame();
      const first = performance.now() - t0;
      await settled(() => !!document.querySelector('[data-testid="risk-panel-toggle"]'));
      const all = performance.now() - t0;
      endDashboardCount();
      release();
      return { first, all, dashboards };
    })().then(done, (e) => done(String(e)));`;

  // One keystroke in the filter ("Zugang " becomes "Zugang 1") to the painted
  // grid holding the `expected` records it filters to.
  const KEY = `
    const [all, expected, done] = arguments;
    (async () => {
      ${PAGE}
      const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
      typeFilter("Zugang ");
      while (held() !== all) await frame();
      await frame();
      const t0 = performance.now();
      typeFilter("Zugang 1");
      while (held() !== expected) await frame();
      await frame();
      const ms = performance.now() - t0;
      typeFilter("");
      while (held() !== all) await frame();
      return ms;
    })().then(done, (e) => done(String(e)));`;

  // Scrolls `el` from top to bottom, one screen a frame, and answers the
  // times between two frames: the longest, the 99th percentile, the count.
  const SCROLL_FN = `
    const scrollFrames = (el) => new Promise((resolve) => {
      el.scrollTop = 0;
      let last = 0;
      const deltas = [];
      const step = (now) => {
        if (last) deltas.push(now - last);
        last = now;
        if (el.scrollTop + el.clientHeight >= el.scrollHeight - 1) {
          deltas.sort((a, b) => a - b);
          return resolve({ worst: deltas[deltas.length - 1], p99: deltas[Math.floor(deltas.length * 0.99)], frames: deltas.length });
        }
        el.scrollTop += el.clientHeight;
        requestAnimationFrame(step);
      };
      requestAnimationFrame(step);
    });`;
  const SCROLL = `
    const done = arguments[0];
    ${SCROLL_FN}
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    const main = document.querySelector("main");
    (async () => {
      const product = await scrollFrames(main);
      // An empty page of the same height in the same scrolling area: the
      // workspace closed, an empty block as high as it was put in its place.
      const height = main.scrollHeight;
      window.__briselTest.tenants.getState().selectTenant(null);
      while (document.querySelector("[data-tenant-id]")) await frame();
      const empty = document.createElement("div");
      empty.style.height = height + "px";
      main.appendChild(empty);
      try {
        await frame();
        return { product, empty: await scrollFrames(main) };
      } finally {
        empty.remove();
      }
    })().then(done, (e) => done(String(e)));`;
  const run = async (script, ...args) => {
    const answer = await app.asyncScript(script, ...args);
    if (typeof answer === "string") throw new Error(answer);
    return answer;
  };

  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const SIZES = { small: 10, k1: 1000, k10: 10000 };
  const ids = {};
  for (const [key, n] of Object.entries(SIZES)) ids[key] = await seedTenant(`Kunde ${n}`, n);
  await app.script("return window.__briselTest.tenants.getState().fetchTenants()");
  // The person's open or collapsed risk panel is kept per customer: none yet.
  await app.script(`localStorage.removeItem("brisel_risk_panel_open")`);

  const open = { small: [], k1: [], k10: [] };
  let dashboardReads = 0;
  for (let i = 0; i < ROUNDS; i++) {
    for (const key of Object.keys(SIZES)) {
      const r = await run(OPEN, ids[key], SIZES[key]);
      open[key].push(r);
      dashboardReads = Math.max(dashboardReads, r.dashboards);
    }
  }
  const firstOf = (key) => median(open[key].map((r) => r.first));
  const allOf = (key) => median(open[key].map((r) => r.all));
  const floor = firstOf("small");
  for (const key of Object.keys(SIZES))
    console.log(`open ${SIZES[key]} credentials: first card and filter on screen, median ${firstOf(key).toFixed(1)} ms (${(firstOf(key) / floor).toFixed(2)}× the floor), every command answered ${allOf(key).toFixed(1)} ms`);
  console.log(`risk dashboard reads per opening: at most ${dashboardReads}`);

  // What the grid waits for before it can draw: the credentials through the bridge alone.
  const READ = `
    const [id, done] = arguments;
    const t0 = performance.now();
    window.__BRISEL__.invoke("get_credentials", { tenantId: id }).then(() => done(performance.now() - t0), (e) => done(String(e)));`;
  const read = { k1: [], k10: [] };
  for (let i = 0; i < ROUNDS; i++) {
    read.k1.push(await run(READ, ids.k1));
    read.k10.push(await run(READ, ids.k10));
  }
  const pagePart = (key) => firstOf(key) - median(read[key]);
  console.log(`get_credentials through the bridge: median ${median(read.k1).toFixed(1)} ms at 1000, ${median(read.k10).toFixed(1)} ms at 10000`);
  console.log(`the page's own part of opening: ${pagePart("k1").toFixed(1)} ms at 1000, ${pagePart("k10").toFixed(1)} ms at 10000, ratio ${(pagePart("k10") / pagePart("k1")).toFixed(2)}`);

  // "Zugang 1", "Zugang 10" … among "Zugang 0" … "Zugang n-1".
  const filtered = (n) => Array.from({ length: n }, (_, i) => `zugang ${i}`).filter((name) => name.includes("zugang 1")).length;
  const keystrokes = async (key) => {
    const n = SIZES[key];
    await run(OPEN, ids[key], n);
    const keys = [];
    for (let i = 0; i < ROUNDS; i++) keys.push(await run(KEY, n, filtered(n)));
    return median(keys);
  };
  const key1000 = await keystrokes("k1");
  const rss1000 = webProcessRss(app);
  const key10000 = await keystrokes("k10");
  const rss10000 = webProcessRss(app);
  // The same with the panel open, and its largest group of findings.
  await app.script(`document.querySelector('[data-testid="risk-panel-toggle"]').click()`);
  await run(`const done = arguments[0];
    (async () => {
      const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
      while (!document.querySelector('[data-finding-group="noSecondFactor"] > button')) await frame();
      document.querySelector('[data-finding-group="noSecondFactor"] > button').click();
      while (!document.querySelector("[data-auto-risk]")) await frame();
    })().then(() => done(null), (e) => done(String(e)));`);
  const openKeys = [];
  for (let i = 0; i < ROUNDS; i++) openKeys.push(await run(KEY, SIZES.k10, filtered(SIZES.k10)));
  const key10000Open = median(openKeys);
  await app.script(`document.querySelector('[data-testid="risk-panel-toggle"]').click(); localStorage.removeItem("brisel_risk_panel_open")`);
  console.log(`filter keystroke to the filtered grid: median ${key1000.toFixed(1)} ms at 1000, ${key10000.toFixed(1)} ms at 10000, ${key10000Open.toFixed(1)} ms at 10000 with the risk panel open`);

  await run(OPEN, ids.k10, SIZES.k10);
  const scroll = await run(SCROLL);
  const p99Ratio = scroll.product.p99 / scroll.empty.p99;
  console.log(`scroll 10000 credentials top to bottom: ${scroll.product.frames} frames, longest ${scroll.product.worst.toFixed(1)} ms, 99th percentile ${scroll.product.p99.toFixed(1)} ms`);
  console.log(`  an empty page of the same height: ${scroll.empty.frames} frames, longest ${scroll.empty.worst.toFixed(1)} ms, 99th percentile ${scroll.empty.p99.toFixed(1)} ms; ratio of the 99th percentiles ${p99Ratio.toFixed(2)}`);
  const memory = rss1000 && rss10000 ? rss10000 / rss1000 : null;
  console.log(`web process memory: ${rss1000 ?? "?"} KiB with 1000, ${rss10000 ?? "?"} KiB with 10000, ratio ${memory?.toFixed(2) ?? "?"}`);

  writeResults("window_workspace", [
    { name: "window_workspace_open_1000", real_time: firstOf("k1"), time_unit: "ms", ratio: firstOf("k1") / floor },
    { name: "window_workspace_open_10000", real_time: firstOf("k10"), time_unit: "ms", ratio: firstOf("k10") / floor },
    { name: "window_workspace_page_10000_vs_1000", ratio: pagePart("k10") / pagePart("k1") },
    { name: "window_workspace_read_10000", real_time: median(read.k10), time_unit: "ms", ratio: median(read.k10) / median(read.k1) },
    { name: "window_workspace_dashboard_reads", reads_per_opening: dashboardReads },
    { name: "window_workspace_keystroke_1000", real_time: key1000, time_unit: "ms" },
    { name: "window_workspace_keystroke_10000", real_time: key10000, time_unit: "ms" },
    { name: "window_workspace_keystroke_10000_panel_open", real_time: key10000Open, time_unit: "ms" },
    {
      name: "window_workspace_scroll_10000",
      real_time: scroll.product.p99,
      time_unit: "ms",
      longest_frame_ms: scroll.product.worst,
      p99_frame_ms: scroll.product.p99,
      empty_p99_frame_ms: scroll.empty.p99,
      p99_vs_empty: p99Ratio,
    },
    ...(memory ? [{ name: "window_workspace_memory_10000", ratio: memory }] : []),
  ]);
} finally {
  await app.close();
}
