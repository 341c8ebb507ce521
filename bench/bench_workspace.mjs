// Measures opening a tenant's workspace in the real window: from choosing the
// tenant to the painted credential grid, for a tenant with 2,000 credentials,
// 500 licences and 500 contracts, as a ratio against a tenant with 10
// credentials in the same run, and for one with 10,000 credentials against
// the 2,000 one; a filter keystroke to the next paint at 2,000 and 10,000;
// the longest frame while the 10,000-credential grid is scrolled from top to
// bottom; and the web process's memory with each large workspace open.
// Run under a display: xvfb-run -a node bench/bench_workspace.mjs
// (needs a build with -DBRISEL_AUTOMATION=ON and e2e/node_modules).
// With BENCH_RESULTS=<folder> the figures are also written there as
// window_workspace.json for `scripts/bench-table` and bench/goals.tsv.
import { openApp } from "../e2e/harness.mjs";
import { webProcessRss, writeResults } from "./window-results.mjs";

const STRONG = "Kl4r-Wass3r!Berg-2026";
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

  async function seedTenant(name, credentials, licenses, contracts) {
    const tenant = await must("create_tenant", { input: { name } });
    // Seeded from inside the page in one script, so the bridge is the only cost.
    const seeded = await app.asyncScript(
      `const [id, c, l, k, done] = arguments;
       (async () => {
         const b = window.__BRISEL__;
         for (let i = 0; i < c; i++) await b.invoke("create_credential", { input: { tenant_id: id, name: "Zugang " + i, username: "u" + i } });
         for (let i = 0; i < l; i++) await b.invoke("create_license", { input: { tenant_id: id, software_name: "Lizenz " + i } }).catch(() => {});
         for (let i = 0; i < k; i++) await b.invoke("create_contract", { input: { tenant_id: id, title: "Vertrag " + i, auto_renew: true } }).catch(() => {});
       })().then(() => done(null), (e) => done(String(e)));`,
      tenant.id, credentials, licenses, contracts);
    if (seeded) throw new Error(`seeding ${name}: ${seeded}`);
    return tenant.id;
  }

  // Selects the tenant and answers the milliseconds until the grid holding
  // `cards` credentials was painted: a long grid draws only the cards near
  // the screen and tells how many it holds.
  const OPEN = `
    const [id, cards, done] = arguments;
    const store = window.__briselTest.tenants.getState();
    store.selectTenant(null);
    requestAnimationFrame(() => requestAnimationFrame(() => {
      const t0 = performance.now();
      store.selectTenant(id);
      const check = () => {
        const grid = document.querySelector('[data-testid="credential-grid"]');
        const held = grid?.hasAttribute("data-rows") ? Number(grid.getAttribute("data-rows")) : document.querySelectorAll("[data-credential]").length;
        if (held >= cards && document.querySelector("[data-credential]")) requestAnimationFrame(() => done(performance.now() - t0));
        else requestAnimationFrame(check);
      };
      check();
    }));`;

  const KEY = `
    const done = arguments[0];
    const input = document.querySelector('[aria-label="Suche..."]');
    const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
    const t0 = performance.now();
    set.call(input, input.value + "1");
    input.dispatchEvent(new Event("input", { bubbles: true }));
    requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - t0)));`;
  const CLEAR = `
    const input = document.querySelector('[aria-label="Suche..."]');
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, "");
    input.dispatchEvent(new Event("input", { bubbles: true }));`;

  // Scrolls the main area from top to bottom, one screen a frame, and answers
  // the times between two frames: the longest, the 99th percentile, the count.
  const SCROLL = `
    const done = arguments[0];
    const main = document.querySelector("main");
    main.scrollTop = 0;
    let last = 0;
    const deltas = [];
    const step = (now) => {
      if (last) deltas.push(now - last);
      last = now;
      if (main.scrollTop + main.clientHeight >= main.scrollHeight - 1) {
        deltas.sort((a, b) => a - b);
        return done({ worst: deltas[deltas.length - 1], p99: deltas[Math.floor(deltas.length * 0.99)], frames: deltas.length });
      }
      main.scrollTop += main.clientHeight;
      requestAnimationFrame(step);
    };
    requestAnimationFrame(step);`;

  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const small = await seedTenant("Klein", 10, 0, 0);
  const big = await seedTenant("Gross", 2000, 500, 500);
  const huge = await seedTenant("Sehr gross", 10000, 500, 500);
  await app.script("return window.__briselTest.tenants.getState().fetchTenants()");

  const open = { small: [], big: [], huge: [] };
  for (let i = 0; i < 5; i++) {
    open.small.push(await app.asyncScript(OPEN, small, 10));
    open.big.push(await app.asyncScript(OPEN, big, 2000));
    open.huge.push(await app.asyncScript(OPEN, huge, 10000));
  }
  const floor = median(open.small);
  const big2000 = median(open.big);
  const huge10000 = median(open.huge);
  console.log(`open 10 credentials (floor): median ${floor.toFixed(1)} ms`);
  console.log(`open 2000/500/500: median ${big2000.toFixed(1)} ms, ratio ${(big2000 / floor).toFixed(2)}`);
  console.log(`open 10000/500/500: median ${huge10000.toFixed(1)} ms, ratio to 2000 ${(huge10000 / big2000).toFixed(2)}`);
  // What the grid waits for before it can draw: the credentials through the bridge alone.
  const READ = `
    const [id, done] = arguments;
    const t0 = performance.now();
    window.__BRISEL__.invoke("get_credentials", { tenantId: id }).then(() => done(performance.now() - t0), (e) => done(String(e)));`;
  const read = { big: [], huge: [] };
  for (let i = 0; i < 5; i++) {
    read.big.push(await app.asyncScript(READ, big));
    read.huge.push(await app.asyncScript(READ, huge));
  }
  console.log(`get_credentials through the bridge: median ${median(read.big).toFixed(1)} ms at 2000, ${median(read.huge).toFixed(1)} ms at 10000, ratio ${(median(read.huge) / median(read.big)).toFixed(2)}`);

  const keystroke = async (id, cards) => {
    await app.asyncScript(OPEN, id, cards);
    const keys = [];
    for (let i = 0; i < 3; i++) keys.push(await app.asyncScript(KEY));
    await app.script(CLEAR);
    return median(keys);
  };
  const key2000 = await keystroke(big, 2000);
  const rss2000 = webProcessRss(app);
  const key10000 = await keystroke(huge, 10000);
  const rss10000 = webProcessRss(app);
  console.log(`filter keystroke to paint (2000 credentials): median ${key2000.toFixed(1)} ms`);
  console.log(`filter keystroke to paint (10000 credentials): median ${key10000.toFixed(1)} ms`);

  await app.asyncScript(OPEN, huge, 10000);
  const scroll = await app.asyncScript(SCROLL);
  console.log(`scroll 10000 credentials top to bottom: ${scroll.frames} frames, longest ${scroll.worst.toFixed(1)} ms, 99th percentile ${scroll.p99.toFixed(1)} ms`);
  const memory = rss2000 && rss10000 ? rss10000 / rss2000 : null;
  console.log(`web process memory: ${rss2000 ?? "?"} KiB with 2000, ${rss10000 ?? "?"} KiB with 10000, ratio ${memory?.toFixed(2) ?? "?"}`);

  writeResults("window_workspace", [
    { name: "window_workspace_open_2000", real_time: big2000, time_unit: "ms", ratio: big2000 / floor },
    { name: "window_workspace_open_10000", real_time: huge10000, time_unit: "ms", ratio: huge10000 / big2000 },
    { name: "window_workspace_read_10000", real_time: median(read.huge), time_unit: "ms", ratio: median(read.huge) / median(read.big) },
    { name: "window_workspace_keystroke_2000", real_time: key2000, time_unit: "ms" },
    { name: "window_workspace_keystroke_10000", real_time: key10000, time_unit: "ms" },
    { name: "window_workspace_scroll_10000", real_time: scroll.worst, time_unit: "ms", longest_frame_ms: scroll.worst, p99_frame_ms: scroll.p99 },
    ...(memory ? [{ name: "window_workspace_memory_10000", ratio: memory }] : []),
  ]);
} finally {
  await app.close();
}
