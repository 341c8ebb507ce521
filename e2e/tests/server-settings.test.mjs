// The server and team-administration tabs of the settings in the real window
// against the fake team server on 127.0.0.1: the address and its test, the
// mode, registration in a legacy organisation, the password change, the team
// key, the offline queue, team users with an invitation code, API tokens, and
// the way back to local mode. Every address contacted is on loopback.
import assert from "node:assert/strict";
import net from "node:net";
import { test } from "node:test";
import { By, Key } from "selenium-webdriver";
import { setUpUnlockedVault, until } from "../page.mjs";
import { openTeamWindow } from "../team-window.mjs";

const LOCAL_PASSWORD = "Kl4r-Wass3r!Berg-2026";
const ADMIN = { email: "ada@example.org", password: "Adm1n-Team!Schluessel", name: "Ada Admin" };
const NEW_PASSWORD = "Neu3s-Team!Passwort-2026";
const INVITED = { email: "neu@example.org", password: "N3u-im-Team!2026" };

const w = await openTeamWindow("server-settings");
const { app, h, s, fake, inPage, openServerTab, signInInTab } = w;

const css = (selector) => app.driver.findElement(By.css(selector));
const textOf = (selector) => app.script(`return document.querySelector(${JSON.stringify(selector)})?.textContent ?? null`);
const exists = (selector) => app.script(`return !!document.querySelector(${JSON.stringify(selector)})`);
const connection = () => app.script("return window.__briselTest.connection.getState()");
const fakeState = () => fake.control("state");
// Key derivations take seconds each in the window, more on a loaded machine.
const DERIVING = 180_000;
const waitText = (selector, text, ms = DERIVING) =>
  until(`${selector} reading ${JSON.stringify(text)}`, async () => ((await textOf(selector)) ?? "").includes(text), ms);
/** Runs a page body that must succeed; its answer. */
async function page(body, ...args) {
  const r = await inPage(body, ...args);
  assert.ok(!("err" in r), r.err);
  return r.ok;
}

const openAdminTab = () => w.openSystemTab("Benutzerverwaltung", "admin-tab");
/** Whether the tab `key` is listed in its section. */
async function tabListed(section, key) {
  await h.openSection(section);
  return exists(`[data-tab="${key}"]`);
}

async function setAddress(typed) {
  await h.typeInto("Server-Adresse", typed);
  await (await h.field("Server-Adresse")).sendKeys(Key.TAB);
}
async function testConnection() {
  await h.click("Verbindung testen");
  await until("the test's result", () => exists('[data-testid="server-test-result"]'));
  return app.script(`const r = document.querySelector('[data-testid="server-test-result"]');
    return { state: r.dataset.state, text: r.textContent, alert: r.querySelector('[role="alert"]')?.textContent ?? null }`);
}
const submit = (form) => css(`[data-testid="${form}"] button[type="submit"]`);
const formAlert = (form) => until(`the alert of ${form}`, () => textOf(`[data-testid="${form}"] [role="alert"]`), DERIVING);

async function signOut() {
  await h.click("Abmelden");
  await until("signed out", async () => (await connection()).accessToken === null);
}
const signedInAs = (email) => waitText('[data-testid="server-user-role"]', email);
const closedPort = () =>
  new Promise((resolve) => {
    const probe = net.createServer().listen(0, "127.0.0.1", () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });

test("the server and admin tabs", async (t) => {
  await setUpUnlockedVault(app, LOCAL_PASSWORD);
  await openServerTab();

  await t.test("the mode cards: server mode shows its controls and hides sync", async () => {
    assert.equal(await exists('[data-testid="server-address-box"]'), false);
    assert.equal(await tabListed("general", "sync"), true);
    await openServerTab();
    await h.press(await css('[data-mode-card="server"]'));
    await until("the address field", () => exists('[data-testid="server-address-box"]'));
    assert.equal((await connection()).mode, "server");
    assert.equal(await tabListed("general", "sync"), false);
    await openServerTab();
  });

  await t.test("the address is normalised on leaving the field; the test needs no sign-in", async () => {
    await setAddress("localhost//");
    assert.equal(await h.value("Server-Adresse"), "https://localhost");
    assert.equal((await connection()).serverUrl, "https://localhost");
    await setAddress("HTTP://127.0.0.5");
    assert.equal((await connection()).serverUrl, "HTTP://127.0.0.5");
    await setAddress(`http://127.0.0.1:${await closedPort()}`);
    const closed = await testConnection();
    assert.equal(closed.state, "failed");
    assert.ok(closed.text.startsWith("Server nicht erreichbar"), closed.text);
    assert.match(closed.alert, /^E_NETWORK/);
    await setAddress(`${fake.url}/?next=1`);
    const query = await testConnection();
    assert.equal(query.state, "failed");
    assert.equal(query.alert, "E_VALIDATION: server address must not have a query or fragment");
    await setAddress(fake.url);
    assert.equal(await exists('[data-testid="server-test-result"]'), false);
    assert.equal((await testConnection()).text, "Server erreichbar");
    assert.equal(await textOf('[data-testid="server-status"]'), "Verbindungsstatus: Nicht verbunden");
  });

  await t.test("a registration in the tab makes an administrator; a failed activation leaves a legacy organisation", async () => {
    await fake.control("keys", { activate_failures: 2 });
    await w.registerInTab(ADMIN);
    await signedInAs(ADMIN.email);
    assert.equal(await textOf('[data-testid="server-user-role"]'), `Rolle: admin · ${ADMIN.email}`);
    assert.equal(await textOf('[data-testid="server-user-name"]'), ADMIN.name);
    await until("the field key", async () => !!(await connection()).fieldKey, DERIVING);
    // The status line is read on showing and every 30 seconds: shown afresh once the channel is open.
    await until("the live channel", async () => (await fake.control("ws")).authenticated === 1, DERIVING);
    await openServerTab();
    await until("the live channel's symbol", () => exists('[data-testid="live-channel"]'));
    assert.equal(await textOf('[data-testid="server-status"]'), "Verbindungsstatus: Verbunden");
    await until("the team-key banner", () => exists('[data-testid="team-key"][data-state="inactive"]'));
    assert.equal(Object.values((await fakeState()).orgs)[0].org_key_version, 0);
  });

  await t.test("the password change checks its fields and is refused before the team key", async () => {
    await h.press(await css('[data-testid="open-password-change"]'));
    await h.typeInto("Aktuelles Master-Passwort", ADMIN.password);
    await h.typeInto("Neues Master-Passwort", "kurz");
    await h.typeInto("Neues Passwort wiederholen", "anders");
    await h.press(await submit("password-change-form"));
    assert.equal(await formAlert("password-change-form"), "Die Passwörter stimmen nicht überein");
    await h.typeInto("Neues Passwort wiederholen", "kurz");
    await h.press(await submit("password-change-form"));
    await waitText('[data-testid="password-change-form"] [role="alert"]', "Mindestens 12 Zeichen");
    await h.typeInto("Neues Master-Passwort", NEW_PASSWORD);
    await h.typeInto("Neues Passwort wiederholen", NEW_PASSWORD);
    await h.press(await submit("password-change-form"));
    await waitText(
      '[data-testid="password-change-form"] [role="alert"]',
      "Team-Schlüssel noch nicht aktiv — der Passwortwechsel ist erst nach der Schlüssel-Migration möglich.",
    );
    await h.press(await css('[data-testid="open-password-change"]'));
  });

  let tenantId;
  let credentialId;
  let orgKey;
  await t.test("the team key: phases with counts, a foreign value skipped, then reveals work and the banner is gone", async () => {
    const made = await page(
      `const k = await t.serverKeys();
       const tenant = await t.invokeCommand('create_tenant', { input: { name: 'Team Acme' } });
       const credential = await t.api.createCredential({ tenant_id: tenant.id, name: 'Firewall', password: 'Geheim-1' });
       return { tenant: tenant.id, credential: credential.id, foreign: await k.aesEncrypt('fremd', k.generateKeyHex()) };`,
    );
    tenantId = made.tenant;
    credentialId = made.credential;
    await fake.control("seed", { collection: "credentials", rows: [{ tenant_id: tenantId, name: "Fremd", password_encrypted: made.foreign }] });
    await app.script(`window.__progress = [];
      new MutationObserver(() => {
        const p = document.querySelector('[data-testid="team-key-progress"]')?.textContent;
        if (p && window.__progress.at(-1) !== p) window.__progress.push(p);
      }).observe(document.body, { subtree: true, childList: true, characterData: true });`);
    await h.click("Team-Schlüssel aktivieren");
    await until("the active team key", () => exists('[data-testid="team-key"][data-state="active"]'));
    assert.equal(await textOf('[data-testid="team-key-result"]'), "1 Feld(er) umgeschlüsselt. — 1 nicht lesbar übersprungen");
    const phases = await app.script("return window.__progress");
    assert.ok(phases.some((p) => /^Daten einsammeln \(\d\/4\)$/.test(p)), JSON.stringify(phases));
    // The later phases send one batch each and can finish before the page draws
    // their line; what is drawn comes in the phases' order with their counts.
    const order = ["Daten einsammeln", "Felder umschlüsseln", "Aktivieren"];
    const rank = phases.map((p) => order.indexOf(p.replace(/ \(\d+\/\d+\)$/, "")));
    assert.ok(rank.every((r, i) => r >= 0 && (i === 0 || r >= rank[i - 1])), JSON.stringify(phases));
    orgKey = (await connection()).fieldKey;
    assert.equal(Object.values((await fakeState()).orgs)[0].org_key_version, 1);
    assert.equal(await page("return t.api.decryptPassword(arguments[0], 'reveal')", credentialId), "Geheim-1");
    await app.screenshot("settings-server-tab.png");
    await fake.control("clear-log");
    await openServerTab();
    await until("the key look-up", async () => (await fake.log()).some((l) => l.path === "/api/keys/wrapped"));
    assert.equal(await exists('[data-testid="team-key"]'), false);
  });

  await t.test("the password change: a refused current password, then success with both salts replaced", async () => {
    const before = await connection();
    await h.press(await css('[data-testid="open-password-change"]'));
    await h.typeInto("Aktuelles Master-Passwort", ADMIN.password);
    await h.typeInto("Neues Master-Passwort", NEW_PASSWORD);
    await h.typeInto("Neues Passwort wiederholen", NEW_PASSWORD);
    await fake.control("fail", { method: "POST", prefix: "/api/auth/change-password", status: 401, body: "INVALID CREDENTIALS" });
    await h.press(await submit("password-change-form"));
    await waitText('[data-testid="password-change-form"] [role="alert"]', "Aktuelles Passwort ist falsch");
    await h.press(await submit("password-change-form"));
    await until("the success", () => exists('[data-testid="password-changed"]'), DERIVING);
    assert.equal(
      await textOf('[data-testid="password-changed"]'),
      "Passwort geändertAndere Geräte müssen sich neu anmelden. Diese Sitzung läuft weiter.Schließen",
    );
    const afterChange = await connection();
    assert.equal(afterChange.accessToken, before.accessToken);
    assert.equal(afterChange.fieldKey, orgKey);
    assert.notEqual(afterChange.authSalt, before.authSalt);
    assert.notEqual(afterChange.fieldKeySalt, before.fieldKeySalt);
    const stored = (await fakeState()).users.find((u) => u.email === ADMIN.email);
    assert.deepEqual([stored.auth_salt, stored.field_key_salt], [afterChange.authSalt, afterChange.fieldKeySalt]);
    await h.click("Schließen");
    // The session goes on; a new sign-in with the new password reveals the old secret.
    await signOut();
    assert.equal(await exists('[data-testid="server-signed-in"]'), false);
    await signInInTab({ email: ADMIN.email, password: NEW_PASSWORD });
    await signedInAs(ADMIN.email);
    await until("the team key", async () => (await connection()).fieldKey === orgKey, DERIVING);
    assert.equal(await page("return t.api.decryptPassword(arguments[0], 'reveal')", credentialId), "Geheim-1");
  });

  await t.test("the offline queue: pending writes, replay, conflicts before failures, and discarding all", async () => {
    await fake.pause();
    const queuedUpdate = await page("return t.invokeCommand('update_tenant', { id: arguments[0], input: { name: 'Acme offline', version: 1 } })", tenantId);
    assert.equal(queuedUpdate._offline, true);
    await page("return t.invokeCommand('create_tenant', { input: { name: 'Offline GmbH' } })");
    await openServerTab();
    await waitText('[data-testid="server-status"]', "Verbindungsstatus: Offline");
    assert.equal(await textOf('[data-testid="pending-count"]'), "2");
    assert.equal(await (await h.button("Jetzt synchronisieren")).isEnabled(), false);
    await fake.resume();
    // A colleague changes the tenant meanwhile: the queued change now conflicts.
    const { accessToken } = await connection();
    await fetch(`${fake.url}/api/tenants/${tenantId}`, {
      method: "PUT",
      headers: { Authorization: `Bearer ${accessToken}` },
      body: JSON.stringify({ name: "Acme (Kollegin)" }),
    });
    await openServerTab();
    await waitText('[data-testid="server-status"]', "Verbindungsstatus: Verbunden");
    await h.click("Jetzt synchronisieren");
    await until("the replay", () => exists('[data-testid="server-stuck"]'));
    await until("no pending write", async () => !(await exists('[data-testid="server-pending"]')));
    assert.ok((await fakeState()).rows.tenants.some((r) => r.name === "Offline GmbH"));
    await fake.pause(); // from here on nothing replays, so the numbers stay as set
    // Two more: one stays pending, one is marked as failed the way the replay marks it.
    await page(`const q = await t.offline();
      await q.queueOperation('create_tenant', { input: { name: 'Später' } });
      const failed = await q.queueOperation('create_tenant', { input: { name: 'Kaputt' } });
      const db = await new Promise((res, rej) => { const r = indexedDB.open('brisel-offline'); r.onsuccess = () => res(r.result); r.onerror = () => rej(r.error); });
      await new Promise((res) => { const tx = db.transaction('operations', 'readwrite'); tx.objectStore('operations').put({ ...failed, status: 'failed' }); tx.oncomplete = res; });
      db.close();`);
    await openServerTab();
    await until("the stuck list", async () => (await textOf('[data-testid="stuck-count"]')) === "2");
    const rows = await app.script(`return [...document.querySelectorAll('[data-stuck]')].map((r) => [r.dataset.stuck, r.textContent])`);
    assert.deepEqual(rows.map(([status]) => status), ["conflict", "failed"]);
    assert.match(rows[0][1], /^Konfliktupdate_tenant.*Erneut versuchenVerwerfen$/);
    assert.match(rows[1][1], /^Fehlgeschlagencreate_tenant.*Erneut versuchenVerwerfen$/);
    await h.press(await css('[data-stuck="failed"] button:last-child'));
    await until("the failure discarded", async () => (await textOf('[data-testid="stuck-count"]')) === "1");
    await h.press(await css('[data-stuck="conflict"] button:first-child'));
    await until("the conflict pending again", async () => !(await exists('[data-testid="server-stuck"]')));
    await page(`const q = await t.offline();
      const [op] = await q.getPendingOperations();
      const db = await new Promise((res, rej) => { const r = indexedDB.open('brisel-offline'); r.onsuccess = () => res(r.result); r.onerror = () => rej(r.error); });
      await new Promise((res) => { const tx = db.transaction('operations', 'readwrite'); tx.objectStore('operations').put({ ...op, status: 'conflict' }); tx.oncomplete = res; });
      db.close();`);
    await openServerTab();
    await until("one pending, one stuck", async () => (await textOf('[data-testid="pending-count"]')) === "1" && (await textOf('[data-testid="stuck-count"]')) === "1");
    await h.click("Ausstehende verwerfen");
    await until("the confirmation", () => exists('[role="dialog"]'));
    assert.equal(
      await textOf('[role="dialog"] p'),
      "2 offline erfasste Änderung(en) werden endgültig gelöscht und NICHT an den Server übertragen. Dies kann nicht rückgängig gemacht werden.",
    );
    assert.equal(await textOf('[role="dialog"] h2'), "Alle ausstehenden Änderungen verwerfen?");
    await h.press(await css('[data-testid="confirm-dialog-confirm"]'));
    await until("the queue emptied", async () => !(await exists('[data-testid="server-pending"]')) && !(await exists('[data-testid="server-stuck"]')));
    assert.equal(await page("const q = await t.offline(); return (await q.getPendingCount()) + (await q.getFailedOperations()).length + (await q.getConflictOperations()).length"), 0);
    await fake.resume();
  });

  let inviteCode;
  await t.test("team users: oneself, deactivated users, roles, an invitation code, and deactivation after asking", async () => {
    await fake.control("users", { email: "tom@example.org", display_name: "Tom", role: "techniker", last_login: "2026-03-04T10:00:00Z" });
    await fake.control("users", { email: "old@example.org", display_name: "Alt", role: "readonly", is_active: false });
    await openAdminTab();
    const row = (email) => `[data-user="${email}"]`;
    await until("the user list", () => exists(row("tom@example.org")));
    assert.match(await textOf(row(ADMIN.email)), /^Ada AdminDu/);
    assert.match(await textOf(row(ADMIN.email)), /ada@example\.org · Administrator · Letzter Login: /);
    assert.match(await textOf(row("old@example.org")), /^AltDeaktiviertold@example\.org · Nur Lesen$/);
    assert.match(await textOf(row("tom@example.org")), /^Tomtom@example\.org · Techniker · Letzter Login: /);
    assert.equal(await exists(`${row(ADMIN.email)} button`), false);
    assert.equal(await exists(`${row("old@example.org")} button`), false);

    await h.press(await css('[data-testid="open-invite"]'));
    await h.typeInto("E-Mail", INVITED.email);
    await h.typeInto("Anzeigename", "Nele Neu");
    await h.press(await css('[data-testid="send-invite"]'));
    await until("the invitation code", () => exists('[data-testid="invite-code"]'));
    assert.match(await textOf('[data-testid="invite-code"]'), /^Einladungs-Code für neu@example\.org/);
    inviteCode = await textOf('[data-testid="invite-code-value"]');
    assert.equal(inviteCode.length, 44);
    await until("the invited user listed", () => exists(row(INVITED.email)));
    await app.screenshot("settings-admin-tab.png");
    await h.press(await css('[data-testid="invite-code"] button:last-child'));
    assert.equal(await exists('[data-testid="invite-code"]'), false);

    await h.press(await css(`${row("tom@example.org")} button`));
    await until("the confirmation", () => exists('[role="dialog"]'));
    assert.equal(await textOf('[role="dialog"] p'), "tom@example.org wirklich deaktivieren?");
    await h.press(await css('[data-testid="confirm-dialog-confirm"]'));
    await waitText(row("tom@example.org"), "Deaktiviert");
    assert.equal((await fakeState()).users.find((u) => u.email === "tom@example.org").is_active, false);
  });

  await t.test("API tokens: scopes in the order ticked, the token shown once, expired and revoked ones", async () => {
    const past = new Date(Date.now() - 86_400_000).toISOString();
    await fake.control("api-tokens", { rows: [{ name: "alt-ci", expires_at: past }] });
    await openAdminTab();
    await until("the expired token", () => exists('[data-token="alt-ci"]'));
    assert.match(await textOf('[data-token="alt-ci"]'), /Abgelaufen.*Nie benutzt/);
    await h.press(await css('[data-testid="open-token-form"]'));
    const create = () => css('[data-testid="create-token"]');
    assert.equal(await (await create()).isEnabled(), false);
    await h.typeInto("Name (z.B. claude-desktop)", "claude-desktop");
    assert.equal(await (await create()).isEnabled(), true);
    await h.press(await css('[data-scope="read:tenants"]'));
    assert.equal(await (await create()).isEnabled(), false);
    for (const scope of ["write:tickets", "read:risks"]) await h.press(await css(`[data-scope="${scope}"]`));
    await fake.control("clear-log");
    await h.press(await create());
    await until("the new token", () => exists('[data-testid="created-token"]'));
    const posted = (await fake.log()).find((l) => l.method === "POST" && l.path === "/api/api-tokens");
    assert.deepEqual(JSON.parse(posted.body), { name: "claude-desktop", scopes: ["write:tickets", "read:risks"], expires_days: 90 });
    assert.match(await textOf('[data-testid="created-token"]'), /^Token "claude-desktop" erstellt — jetzt kopieren!brisel_/);
    await h.press(await css('[data-testid="created-token"] button:last-child'));
    assert.equal(await exists('[data-testid="created-token"]'), false);
    await until("the listed token", () => exists('[data-token="claude-desktop"]'));
    assert.match(await textOf('[data-token="claude-desktop"]'), /write:tickets, read:risks/);
    await h.press(await css('[data-token="claude-desktop"] button'));
    await until("the confirmation", () => exists('[role="dialog"]'));
    assert.equal(
      await textOf('[role="dialog"] p'),
      'Token "claude-desktop" wirklich widerrufen? Laufende Integrationen verlieren sofort den Zugriff.',
    );
    await h.press(await css('[data-testid="confirm-dialog-confirm"]'));
    await waitText('[data-token="claude-desktop"]', "Widerrufen");
    assert.equal(await exists('[data-token="claude-desktop"] button'), false);
  });

  await t.test("the invited colleague signs in with the code; a techniker has no admin tab", async () => {
    // The colleague chose a password at the server (outside this system).
    const keys = await page(
      `const k = await t.serverKeys();
       const salt = () => k.bytesToHex(crypto.getRandomValues(new Uint8Array(16)));
       const authSalt = salt(), fieldKeySalt = salt();
       return { auth_salt: authSalt, field_key_salt: fieldKeySalt, auth_key_hex: await k.deriveAuthKey(arguments[0], authSalt) };`,
      INVITED.password,
    );
    await fake.control("users", { email: INVITED.email, ...keys });
    await openServerTab();
    await signOut();
    await signInInTab(INVITED);
    await waitText('[data-testid="server-signin-form"] [role="alert"]', "Einladungs-Code erforderlich — vom Admin persönlich erhalten");
    assert.equal(await h.value("E-Mail"), INVITED.email);
    assert.equal(await h.value("Master-Passwort"), INVITED.password);
    await h.typeInto("Einladungs-Code", inviteCode);
    await h.press(await submit("server-signin-form"));
    await until("the form closed", async () => !(await exists('[data-testid="server-signin-form"]')), DERIVING);
    assert.equal((await connection()).fieldKey, orgKey);
    assert.equal(await textOf('[data-testid="server-user-role"]'), `Rolle: techniker · ${INVITED.email}`);
    assert.equal(await page("return t.api.decryptPassword(arguments[0], 'reveal')", credentialId), "Geheim-1");
    assert.equal(await tabListed("system", "admin"), false);
  });

  await t.test("local mode drops the sign-in and brings sync back", async () => {
    await openServerTab();
    await h.press(await css('[data-mode-card="local"]'));
    await until("local mode", async () => (await connection()).mode === "local");
    const c = await connection();
    assert.deepEqual([c.accessToken, c.fieldKey, c.userEmail], [null, null, null]);
    assert.equal(await exists('[data-testid="server-account"]'), false);
    assert.equal(await tabListed("general", "sync"), true);
  });
});
