// The server sign-in in the real window against the fake team server on
// 127.0.0.1: registration, the migration offer, the lock that also locks the
// local vault, a wrong password, an invitation code, a read-only user, the
// way back to local mode, and no key module loaded in local mode.
import assert from "node:assert/strict";
import { test } from "node:test";
import { By, Key } from "selenium-webdriver";
import { openTenantWorkspace, setUpUnlockedVault, until } from "../page.mjs";
import { openTeamWindow } from "../team-window.mjs";

const LOCAL_PASSWORD = "Kl4r-Wass3r!Berg-2026";
const ADMIN = { email: "admin@example.org", password: "Adm1n-Team!Schluessel" };
const INVITED = { email: "new@example.org", password: "N3u-im-Team!2026" };
const READER = { email: "reader@example.org", password: "Nur-L3sen!2026" };

const w = await openTeamWindow("server-signin");
const { app, h, fake, inPage, signIn } = w;
const loaded = () =>
  app.script(`return [...performance.getEntriesByType('resource').map((e) => e.name),
    ...[...document.querySelectorAll('link[rel="modulepreload"], script[src]')].map((l) => l.href || l.src)]`);
const tenantNames = () =>
  app.script("return [...document.querySelectorAll('[data-tenant]')].map((e) => e.getAttribute('data-tenant'))");
const text = (selector) => app.script(`return document.querySelector(${JSON.stringify(selector)})?.textContent ?? null`);

const pressCtrlL = () => app.driver.actions().keyDown(Key.CONTROL).sendKeys("l").keyUp(Key.CONTROL).perform();
async function lockWithCtrlL() {
  await pressCtrlL();
  await h.waitScreen("server-signin");
}
const openCredentials = () => h.openSection("credentials");
const migrationMark = () => app.script("return sessionStorage.getItem('brisel_open_migration')");

const seedUser = (user, role, orgKeyHex) => w.seedTeamUser(fake, user, { role, orgKeyHex });

test("local mode loads no key module", async () => {
  await setUpUnlockedVault(app, LOCAL_PASSWORD);
  for (const name of ["Lokal Eins", "Lokal Zwei"]) assert.ok(!(await app.invoke("create_tenant", { input: { name } })).err);
  await app.script("return window.__briselTest.tenants.getState().fetchTenants()");
  assert.deepEqual((await loaded()).filter((n) => /org-key/.test(n)), []);
});

test("server sign-in in the window", async (t) => {
  const [acme] = await fake.control("seed", { collection: "tenants", rows: [{ name: "Team Acme" }] });
  await fake.control("seed", { collection: "credentials", rows: [{ tenant_id: acme.id, name: "Firewall", username: "root" }] });
  // Server mode by the stored connection entry; the back end's session (the open local vault) survives the reload.
  await w.enterServerMode();
  let orgKey;

  await t.test("the sign-in shows the product word and the server address", async () => {
    await h.waitScreen("server-signin");
    assert.equal(await text("[data-screen] .tracking-\\[0\\.3em\\]"), "BRISEL");
    assert.equal(await text("[data-testid=server-address]"), fake.url);
    await app.screenshot("server-signin.png");
  });

  await t.test("registration offers the migration of the two local tenants; 'Daten migrieren' opens the migration panel", async () => {
    await fake.control("clear-log");
    await signIn(ADMIN, { register: true, displayName: "Ada Admin" });
    await until("the migration offer", async () => (await text("[data-testid=local-tenants]")) === "2 Lokal (Einzelplatz) Mandanten gefunden");
    await app.screenshot("server-migration-offer.png");
    await h.click("Daten migrieren");
    await h.waitScreen("main");
    // The shell took the mark and opened the migration in the settings.
    await until("the migration panel", () => app.script(`return !!document.querySelector('[data-panel="server"] [data-testid="migration-panel"]')`));
    assert.equal(await migrationMark(), null);
    // The tenant list comes from the team server, with the session's token.
    await until("the team's tenants", async () => JSON.stringify(await tenantNames()) === '["Team Acme"]');
    const token = await app.script("return window.__briselTest.connection.getState().accessToken");
    const reads = (await fake.log()).filter((l) => l.method === "GET" && l.path === "/api/tenants");
    assert.ok(reads.length >= 1);
    assert.equal(reads[0].authorization, `Bearer ${token}`);
    // The registration's own key calls; the opened server tab's team-key banner only reads the key version.
    const keyCalls = (await fake.log())
      .filter((l) => l.path.startsWith("/api/keys") && !(l.method === "GET" && l.path === "/api/keys/wrapped"))
      .map((l) => `${l.method} ${l.path}`);
    assert.deepEqual(keyCalls, ["POST /api/keys/enable", "POST /api/keys/activate"]);
    orgKey = await app.script("return window.__briselTest.connection.getState().fieldKey");
    assert.match(orgKey, /^[0-9a-f]{64}$/);
  });

  await t.test("Ctrl+L returns to the sign-in and locks the local vault too", async () => {
    await lockWithCtrlL();
    assert.equal(await app.script("return window.__briselTest.connection.getState().fieldKey"), null);
    const local = await app.invoke("get_tenants");
    assert.match(local.err ?? "", /^E_AUTH/);
  });

  await t.test("a wrong password shows the server's text", async () => {
    await signIn({ ...ADMIN, password: "falsch" });
    assert.equal(await h.alertText(), "E_HTTP_401: invalid credentials");
    assert.equal(await h.screen(), "server-signin");
  });

  await t.test("signing in again: no offer while the local vault is locked, the same organisation key", async () => {
    await app.driver.navigate().refresh(); // a fresh screen; the page starts in server mode again
    await signIn(ADMIN);
    await h.waitScreen("main");
    assert.equal(await app.script("return window.__briselTest.connection.getState().fieldKey"), orgKey);
  });

  let code;
  await t.test("seeding: an invited colleague and a read-only user", async () => {
    const invited = await seedUser(INVITED, "techniker", null);
    await seedUser(READER, "readonly", orgKey);
    const r = await inPage(
      `const k = await t.serverKeys(); const c = t.connection.getState();
       return k.createInviteKeyForUser({ serverUrl: c.serverUrl, accessToken: c.accessToken, targetUserId: a[0], fieldKeyHex: c.fieldKey });`,
      invited.id,
    );
    assert.ok(r.ok, r.err);
    code = r.ok;
    // The admin can edit and delete the team's credential.
    await openTenantWorkspace(app, acme.id);
    await openCredentials();
    await until("the credential card", async () => (await text("[data-section-content]"))?.includes("Firewall"));
    assert.equal(await app.script("return document.querySelectorAll('[data-section-content] button[aria-label=\"Bearbeiten\"]').length"), 1);
    await lockWithCtrlL();
  });

  await t.test("an invited user is asked for the code once", async () => {
    await signIn(INVITED);
    assert.equal(await h.alertText(), "Einladungs-Code erforderlich — vom Admin persönlich erhalten");
    assert.equal(await h.value("E-Mail"), INVITED.email);
    assert.equal(await h.value("Master-Passwort"), INVITED.password);
    await h.typeInto("Einladungs-Code", code);
    await h.click("Anmelden");
    await h.waitScreen("main");
    assert.equal(await app.script("return window.__briselTest.connection.getState().fieldKey"), orgKey);
    await lockWithCtrlL();
    await fake.control("clear-log");
    await signIn(INVITED);
    await h.waitScreen("main");
    assert.equal((await fake.log()).filter((l) => l.path === "/api/keys/rewrap").length, 0);
    await lockWithCtrlL();
  });

  await t.test("a read-only user sees no edit or delete buttons", async () => {
    await signIn(READER);
    await h.waitScreen("main");
    await openTenantWorkspace(app, acme.id);
    await openCredentials();
    await until("the credential card", async () => (await text("[data-section-content]"))?.includes("Firewall"));
    const actions = await app.script(
      "return [...document.querySelectorAll('[data-section-content] button')].map((b) => b.getAttribute('aria-label')).filter((l) => l === 'Bearbeiten' || l === 'Löschen')",
    );
    assert.deepEqual(actions, []);
    await lockWithCtrlL();
  });

  await t.test("with the local vault open again, 'Überspringen' opens the application unmarked", async () => {
    assert.ok(!(await app.invoke("unlock", { password: LOCAL_PASSWORD })).err);
    await signIn(ADMIN);
    await until("the migration offer", async () => (await text("[data-testid=local-tenants]")) === "2 Lokal (Einzelplatz) Mandanten gefunden");
    await h.click("Überspringen");
    await h.waitScreen("main");
    assert.equal(await migrationMark(), null);
    await lockWithCtrlL();
  });

  await t.test("'Zu Lokalmodus wechseln' returns to the local screens", async () => {
    await h.click("Zu Lokalmodus wechseln");
    await h.waitScreen("lock");
    assert.equal(await app.script("return window.__briselTest.connection.getState().mode"), "local");
    await h.unlockWith(LOCAL_PASSWORD);
    await until("the local tenants", async () => (await tenantNames()).length === 2);
  });
});
