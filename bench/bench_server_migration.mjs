// Measures the move of a local vault to a team server in the real window, and
// the team-key activation through the server tab, both against the fake team
// server on 127.0.0.1:
// - migration of 200 tenants with 1,000 credentials (passwords and notes):
//   the time from "Migration starten" to the end, as a ratio to as many plain
//   server_fetch POSTs through the bridge in the same run (the floor), the
//   bridge calls the run made, and the growth of the security-event chain
//   (each password read writes a chained event);
// - team-key activation over 200 tenants × (10 credentials + 5 licences), each
//   holding an encrypted value: the requests the fake saw (GETs and batches)
//   and the time from the button to "Team-Schlüssel aktiv".
// Each figure is the median of 5 rounds, every round against a fresh fake,
// stopped on every path (a fake left running would keep this script alive).
// The fake is seeded from here: the page's content policy lets it reach only
// its own origin and https, so a fetch of the plain-HTTP fake from inside the
// page fails ("Load failed"); the page reaches a team server through the
// host's server_fetch.
// Run: node bench/bench_server_migration.mjs (its window gets a virtual display of its own)
// (needs a build with -DBRISEL_AUTOMATION=ON and e2e/node_modules). Not run by CI.
import os from "node:os";
import { openApp } from "../e2e/harness.mjs";
import { inPageOf, pageHelpers, setUpUnlockedVault, until } from "../e2e/page.mjs";
import { settingsHelpers } from "../e2e/settings-page.mjs";
import { startFakeTeamServer } from "../e2e/fake-team-server/start.mjs";
import { fmt, stats } from "./stats.mjs";

const LOCAL_PASSWORD = "Kl4r-Wass3r!Berg-2026";
const TEAM = { email: "bench@example.org", password: "Bench-Team!Passw0rt" };
const TENANTS = 200;
const CREDENTIALS_PER_TENANT = 5; // 1,000 in all
const ACTIVATION = { credentials: 10, licenses: 5 };
const ROUNDS = 5;

const app = await openApp("bench-server-migration");
const h = pageHelpers(app);
const s = settingsHelpers(app, h);
const inPage = inPageOf(app);
const TAB = "\uE004"; // WebDriver's Tab key
/** The element by its selector, found in the page (the benches carry no WebDriver import of their own). */
const el = async (selector) => {
  const found = await until(`the element ${selector}`, () => app.script("return document.querySelector(arguments[0])", selector));
  return found;
};
const must = (r) => {
  if (r.err) throw new Error(r.err);
  return r.ok;
};

async function openServerTab() {
  await s.openSettings();
  await h.press(await el('[data-section="general"]'));
  await h.press(await el('[data-section="system"]'));
  await s.openTab("Server-Verbindung", "server-tab");
}

// The fakes started and not yet stopped.
const fakes = new Set();
async function startFake() {
  const fake = await startFakeTeamServer();
  fakes.add(fake);
  return fake;
}
async function stopFake(fake) {
  fakes.delete(fake);
  await fake.stop();
}

/** Runs `body` with a fresh fake that has the team user, the tab signed in there (a new address: a new migration map). */
async function withFreshServer(body) {
  const fake = await startFake();
  try {
    return await body(await signInAt(fake));
  } finally {
    await stopFake(fake);
  }
}

async function signInAt(fake) {
  const keys = must(await inPage(
    `const k = await t.serverKeys();
     const salt = () => k.bytesToHex(crypto.getRandomValues(new Uint8Array(16)));
     const authSalt = salt(), fieldKeySalt = salt();
     return { auth_salt: authSalt, field_key_salt: fieldKeySalt, auth_key_hex: await k.deriveAuthKey(a[0], authSalt),
       kek: await k.deriveFieldKey(a[0], fieldKeySalt) };`,
    TEAM.password,
  ));
  const { kek, ...stored } = keys;
  await fake.control("users", { email: TEAM.email, role: "admin", ...stored });
  await openServerTab();
  if (await h.hasButton("Abmelden")) await h.click("Abmelden");
  const address = await el('input[aria-label="Server-Adresse"]');
  await app.script(
    `const el = arguments[0];
     Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, "");
     el.dispatchEvent(new Event("input", { bubbles: true }));`,
    address,
  );
  await address.sendKeys(fake.url, TAB);
  await h.press(await el('[data-testid="open-signin"]'));
  await h.typeInto("E-Mail", TEAM.email);
  await h.typeInto("Master-Passwort", TEAM.password);
  await h.press(await el('[data-testid="server-signin-form"] button[type="submit"]'));
  await until("the signed-in card", () => app.script(`return !!document.querySelector('[data-testid="server-signed-in"]')`), 180_000);
  return { fake, kek };
}

const securityEvents = async () => must(await app.invoke("get_security_events", { limit: 1_000_000 })).length;

// Counts the bridge calls from now on through the bridge's command watch
// (the bridge object is frozen: replacing its invoke would count nothing);
// `take` answers the count, and fails when it saw no call.
const countBridge = () => app.script(`const b = window.__BRISEL__; window.__benchCalls = 0;
  if (typeof b.__watch !== "function") throw new Error("the bridge offers no command watch (an automation build, started with --automation)");
  window.__benchEndCount?.();
  window.__benchEndCount = b.__watch((delta) => { if (delta > 0) window.__benchCalls++; });`);
const takeBridge = async () => {
  const n = await app.script("window.__benchEndCount(); window.__benchEndCount = null; return window.__benchCalls;");
  if (!n) throw new Error("the bridge's command count saw no call during the migration");
  return n;
};

const migrationRound = () => withFreshServer(async ({ fake }) => {
  await h.typeInto("Server-Login-Passwort", TEAM.password);
  const before = await securityEvents();
  await countBridge();
  const t0 = performance.now();
  await h.click("Migration starten");
  await until("the migration's end", async () => {
    const phase = await app.script(`return document.querySelector('[data-testid="migration-panel"]')?.dataset.phase`);
    const banner = await app.script(`return document.querySelector('[data-testid="migration-banner"]')?.textContent ?? null`);
    if (banner) throw new Error(banner);
    return phase === "complete";
  }, 1_800_000);
  const total = performance.now() - t0;
  const bridgeCalls = await takeBridge();
  const chainGrowth = (await securityEvents()) - before;
  const posts = (await fake.log()).filter((l) => l.method === "POST" && !l.path.startsWith("/api/auth")).length;
  // The floor: as many plain POSTs through the same proxy, one after another.
  const floor = must(await inPage(
    `const c = t.connection.getState(); const t0 = performance.now();
     for (let i = 0; i < a[0]; i++) {
       await window.__BRISEL__.invoke('server_fetch', { url: c.serverUrl + '/api/tenants', method: 'POST',
         body: JSON.stringify({ name: 'floor ' + i }), token: c.accessToken, headers: null });
     }
     return performance.now() - t0;`,
    posts,
  ));
  return { total, floor, posts, bridgeCalls, chainGrowth };
});

const activationRound = () => withFreshServer(async ({ fake, kek }) => {
  // The legacy organisation's data, each value encrypted under the user's own key.
  const sealed = must(await inPage(`const k = await t.serverKeys(); return k.aesEncrypt('geheim', a[0]);`, kek));
  const seed = (collection, rows) => fake.control("seed", { collection, rows });
  const tenants = await seed("tenants", Array.from({ length: TENANTS }, (_, i) => ({ name: "Bench " + i })));
  for (const tenant of tenants) {
    await seed("credentials", Array.from({ length: ACTIVATION.credentials }, (_, i) => ({ tenant_id: tenant.id, name: "C" + i, password_encrypted: sealed })));
    await seed("licenses", Array.from({ length: ACTIVATION.licenses }, (_, i) => ({ tenant_id: tenant.id, software_name: "L" + i, license_key_encrypted: sealed })));
  }
  await openServerTab(); // the banner reads the key version on showing
  await until("the activation button", () => h.hasButton("Team-Schlüssel aktivieren"), 60_000);
  await fake.control("clear-log");
  const t0 = performance.now();
  await h.click("Team-Schlüssel aktivieren");
  await until("the active team key", () => app.script(`return document.body.textContent.includes('Team-Schlüssel aktiv') && !document.body.textContent.includes('Team-Schlüssel aktivieren')`), 1_800_000);
  const total = performance.now() - t0;
  const log = await fake.log();
  return {
    total,
    gets: log.filter((l) => l.method === "GET").length,
    batches: log.filter((l) => l.path === "/api/keys/reencrypt-batch").length,
  };
});

try {
  await until("the page's test hooks", () => app.script("return !!window.__briselTest"));
  await setUpUnlockedVault(app, LOCAL_PASSWORD);
  must(await inPage(
    `const [tenants, perTenant] = a; const call = (c, args) => window.__BRISEL__.invoke(c, args);
     for (let i = 0; i < tenants; i++) {
       const tenant = await call('create_tenant', { input: { name: 'Mandant ' + i } });
       for (let j = 0; j < perTenant; j++) {
         await call('create_credential', { input: { tenant_id: tenant.id, name: 'Zugang ' + j, username: 'u' + j,
           password: 'Passw0rt-' + i + '-' + j, notes: 'Notiz ' + i + '/' + j } });
       }
     }`,
    TENANTS, CREDENTIALS_PER_TENANT,
  ));
  await openServerTab();
  await h.press(await el('[data-mode-card="server"]'));

  const migration = [];
  // Each round is printed as it ends: a long run on a loaded machine still shows its figures.
  const round = (what, r) => console.log(`${what} round: ${fmt(r)}`);
  for (let i = 0; i < ROUNDS; i++) migration.push(await migrationRound().then((r) => (round("migration", r), r)));
  const activation = [];
  for (let i = 0; i < ROUNDS; i++) activation.push(await activationRound().then((r) => (round("activation", r), r)));

  const m = (key, list = migration) => stats(list.map((r) => r[key]));
  console.log(`load average at the end: ${os.loadavg().map((x) => x.toFixed(1)).join(" ")} on ${os.cpus().length} cores`);
  console.log(`migration of ${TENANTS} tenants, ${TENANTS * CREDENTIALS_PER_TENANT} credentials (ms): ${fmt(m("total"))}`);
  console.log(`  floor, as many plain server_fetch POSTs (ms): ${fmt(m("floor"))}`);
  console.log(`  migration / floor (median of the rounds' ratios): ${stats(migration.map((r) => r.total / r.floor)).p50.toFixed(2)}`);
  console.log(`  POSTs: ${m("posts").p50}, bridge calls: ${m("bridgeCalls").p50}, security-event chain growth: ${m("chainGrowth").p50}`);
  console.log(`team-key activation over ${TENANTS} × (${ACTIVATION.credentials} + ${ACTIVATION.licenses}) (ms): ${fmt(m("total", activation))}`);
  console.log(`  GETs: ${m("gets", activation).p50}, batches: ${m("batches", activation).p50}`);
} finally {
  await Promise.all([...fakes].map(stopFake));
  await app.close();
}
