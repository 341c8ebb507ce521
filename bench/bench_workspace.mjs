// Measures opening a tenant's workspace in the real window: from choosing the
// tenant to the painted credential grid, for a tenant with 2,000 credentials,
// 500 licences and 500 contracts, as a ratio against a tenant with 10
// credentials in the same run; and one filter keystroke to the next paint.
// Run under a display: xvfb-run -a node bench/bench_workspace.mjs
// (needs a build with -DBRISEL_AUTOMATION=ON and e2e/node_modules).
import { openApp } from "../e2e/harness.mjs";

const STRONG = "Kl4r-Wass3r!Berg-2026";
const app = await openApp("bench-workspace");
const must = async (cmd, args) => {
  const r = await app.invoke(cmd, args);
  if (r.err) throw new Error(`${cmd}: ${r.err}`);
  return r.ok;
};
await must("setup_master_password", { password: STRONG });
await must("generate_recovery_key", { masterPassword: STRONG });
await app.script("return window.__briselTest.auth.getState().checkFirstRun()");
await app.script(`return window.__briselTest.auth.getState().unlock(${JSON.stringify(STRONG)})`);

async function seedTenant(name, credentials, licenses, contracts) {
  const tenant = await must("create_tenant", { input: { name } });
  // Seeded from inside the page in one script, so the bridge is the only cost.
  await app.asyncScript(
    `const [id, c, l, k, done] = arguments;
     (async () => {
       const b = window.__BRISEL__;
       for (let i = 0; i < c; i++) await b.invoke("create_credential", { input: { tenant_id: id, name: "Zugang " + i, username: "u" + i } });
       for (let i = 0; i < l; i++) await b.invoke("create_license", { input: { tenant_id: id, software_name: "Lizenz " + i } }).catch(() => {});
       for (let i = 0; i < k; i++) await b.invoke("create_contract", { input: { tenant_id: id, title: "Vertrag " + i, auto_renew: true } }).catch(() => {});
     })().then(() => done(null), (e) => done(String(e)));`,
    tenant.id, credentials, licenses, contracts);
  return tenant.id;
}

// Selects the tenant and answers the milliseconds until the grid with `cards` cards was painted.
const OPEN = `
  const [id, cards, done] = arguments;
  const store = window.__briselTest.tenants.getState();
  store.selectTenant(null);
  requestAnimationFrame(() => requestAnimationFrame(() => {
    const t0 = performance.now();
    store.selectTenant(id);
    const check = () => {
      const n = document.querySelectorAll("[data-credential]").length;
      if (n >= cards) requestAnimationFrame(() => done(performance.now() - t0));
      else requestAnimationFrame(check);
    };
    check();
  }));`;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const small = await seedTenant("Klein", 10, 0, 0);
const big = await seedTenant("Gross", 2000, 500, 500);
await app.script("return window.__briselTest.tenants.getState().fetchTenants()");

const floor = [];
const load = [];
for (let i = 0; i < 5; i++) {
  floor.push(await app.asyncScript(OPEN, small, 10));
  load.push(await app.asyncScript(OPEN, big, 2000));
}
console.log(`open 10 credentials (floor): median ${median(floor).toFixed(1)} ms`);
console.log(`open 2000/500/500: median ${median(load).toFixed(1)} ms, ratio ${(median(load) / median(floor)).toFixed(2)}`);

const KEY = `
  const done = arguments[0];
  const input = document.querySelector('[aria-label="Suche..."]');
  const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
  const t0 = performance.now();
  set.call(input, input.value + "1");
  input.dispatchEvent(new Event("input", { bubbles: true }));
  requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - t0)));`;
const keys = [];
for (let i = 0; i < 3; i++) keys.push(await app.asyncScript(KEY));
console.log(`filter keystroke to paint (2000 credentials): median ${median(keys).toFixed(1)} ms`);
await app.close();
