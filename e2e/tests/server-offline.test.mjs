// Server mode while the team server is away, in the real window against the
// fake team server on 127.0.0.1 (the real proxy, the web view's own
// IndexedDB): writes are queued sealed and replayed after a reload and a new
// sign-in with their first idempotency keys (a new tenant from its dialog and
// a credential changed in its edit dialog); a search fails and queues
// nothing; other sessions' changes arrive over the live channel; Ctrl+L
// closes the channel.
import assert from "node:assert/strict";
import { test } from "node:test";
import { By, Key } from "selenium-webdriver";
import { openTenantWorkspace, until } from "../page.mjs";
import { argon2Hex, openTeamWindow } from "../team-window.mjs";

const EMAIL = "admin@example.org";
const PASSWORD = "Team-Passw0rt!2026";
const AUTH_SALT = "00112233445566778899aabbccddeeff";
const FIELD_SALT = "ffeeddccbbaa99887766554433221100";
const QUEUED = "Änderung gespeichert — wird synchronisiert, sobald die Verbindung wieder besteht.";

const w = await openTeamWindow("server-offline");
const { app, h, fake, inPage } = w;

/** The records of the queue as they sit in the web view's database. */
async function queued() {
  const answer = await inPage(`
    const db = await new Promise((res, rej) => { const r = indexedDB.open("brisel-offline", 1); r.onsuccess = () => res(r.result); r.onerror = () => rej(r.error); });
    const rows = await new Promise((res) => { const r = db.transaction("operations").objectStore("operations").getAll(); r.onsuccess = () => res(r.result); });
    db.close();
    return rows.sort((x, y) => x.timestamp - y.timestamp);`);
  assert.ok(answer.ok, answer.err);
  return answer.ok;
}
async function signIn() {
  await w.signIn({ email: EMAIL, password: PASSWORD });
  await h.waitScreen("main");
}
const toastShown = (text) => until(`the toast ${text}`, async () => (await h.toasts()).includes(text));
const pendingText = () => app.script(`return document.querySelector('[data-testid="pending-changes"]')?.textContent ?? ""`);
const tenantNames = () => app.script("return window.__briselTest.tenants.getState().tenants.map((t) => t.name)");
const wsView = () => fake.control("ws");
const card = (name) => until(`the card ${name}`, () => app.driver.findElement(By.css(`[data-credential="${name}"]`)));
const openCardMenu = (name) => h.contextMenu(() => card(name));
const menuItem = h.menuItem;

test("server mode: offline writes, the live channel and the lock", async (t) => {
  const labels = await inPage("const k = await t.serverKeys(); return [k.AUTH_KEY_LABEL, k.FIELD_KEY_LABEL]");
  assert.ok(labels.ok, labels.err);
  await fake.control("users", {
    email: EMAIL, auth_key_hex: argon2Hex(labels.ok[0] + PASSWORD, AUTH_SALT), auth_salt: AUTH_SALT, field_key_salt: FIELD_SALT,
  });
  const [acme] = await fake.control("seed", { collection: "tenants", rows: [{ name: "Acme" }] });
  const [router] = await fake.control("seed", { collection: "credentials", rows: [{ tenant_id: acme.id, name: "Router", username: "admin" }] });
  await w.enterServerMode();
  await signIn();

  await t.test("the live channel from the app scheme opens and authenticates", async () => {
    await until("the authenticated socket", async () => (await wsView()).authenticated === 1);
  });

  let colleague = null;
  await t.test("another session's change reloads the tenant list", async () => {
    await fake.control("users", { email: "b@example.org", auth_key_hex: "cd".repeat(32) });
    const other = await fetch(`${fake.url}/api/auth/login`, {
      method: "POST",
      body: JSON.stringify({ email: "b@example.org", auth_key_hex: "cd".repeat(32) }),
    }).then((r) => r.json());
    colleague = other.access_token;
    await fetch(`${fake.url}/api/tenants`, {
      method: "POST",
      headers: { Authorization: `Bearer ${colleague}` },
      body: JSON.stringify({ name: "Von Kollegin" }),
    });
    await until("the colleague's tenant", async () => (await tenantNames()).includes("Von Kollegin"));
  });

  const firstKeys = [];
  const NEW_USER = "offline-admin";
  const NEW_PASSWORD = "Offline-Geheim-77"; // typed through WebDriver: ASCII only
  await t.test("with the server away, a new tenant and a changed credential are kept sealed", async () => {
    // The workspace is read while the server is there; its dialogs need no server to open.
    await openTenantWorkspace(app, acme.id);
    await card("Router");
    await fake.control("clear-log");
    await fake.pause();
    await h.closeToasts();
    await h.click("Neu");
    await h.typeInto("Name", "Offline Backstube");
    await h.click("Speichern");
    await toastShown(QUEUED);
    await app.screenshot("offline-queued-toast.png");

    await h.closeToasts();
    await openCardMenu("Router");
    await h.press(await menuItem("Bearbeiten"));
    await until("the edit dialog", () => app.driver.findElement(By.css('[data-testid="credential-dialog"]')));
    await h.typeInto("Benutzername", NEW_USER);
    await h.typeInto("Passwort", NEW_PASSWORD);
    await h.click("Speichern");
    await toastShown(QUEUED);
    await until("the dialog closed", () => app.script(`return !document.querySelector('[data-testid="credential-dialog"]')`));
    await app.screenshot("offline-queued-credential.png");

    const records = await queued();
    assert.deepEqual(records.map((r) => r.command), ["create_tenant", "update_credential"]);
    for (const r of records) {
      assert.equal(typeof r.sealed, "string");
      assert.equal(r.args, undefined);
      assert.ok(r.idempotencyKey);
      firstKeys.push(r.idempotencyKey);
    }
    const text = JSON.stringify(records);
    for (const secret of ["Backstube", NEW_USER, NEW_PASSWORD]) assert.ok(!text.includes(secret), `${secret} in ${text}`);
    // Once the toasts are gone the footer still says that changes wait.
    await h.closeToasts();
    await until("the waiting changes in the footer", async () => (await pendingText()).includes("2 Änderungen warten auf den Server"));
    assert.ok(await h.hasButton("Jetzt senden"));
  });

  await t.test("a search while the server is away fails and queues nothing", async () => {
    await h.typeInto("Globale Suche", "Acme");
    await until("the search failure", () => app.script(
      "return [...document.querySelectorAll('li')].some((li) => li.textContent === 'Suche fehlgeschlagen')"));
    assert.equal((await queued()).length, 2);
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
  });

  await t.test("after a reload and a new sign-in the records replay in order with their first keys", async () => {
    await w.reload();
    await h.waitScreen("server-signin");
    assert.equal((await queued()).length, 2);
    await fake.resume();
    await fake.control("clear-log");
    await signIn();
    await app.script("window.dispatchEvent(new Event('online'))");
    await until("the queue emptied", async () => (await queued()).length === 0);
    const writes = (await fake.log()).filter((l) => l.method !== "GET" && /^\/api\/(tenants|credentials)/.test(l.path));
    assert.deepEqual(
      writes.map((l) => [l.method, l.path, l.idempotency_key]),
      [["POST", "/api/tenants", firstKeys[0]], ["PUT", `/api/credentials/${router.id}`, firstKeys[1]]],
    );
    // The change as typed in the dialog; the new password only encrypted.
    const change = JSON.parse(writes[1].body);
    assert.equal(change.username, NEW_USER);
    assert.equal(change.password, undefined);
    assert.equal(typeof change.password_encrypted, "string");
    assert.ok(!writes[1].body.includes(NEW_PASSWORD));
    await until("the new tenant in the list", async () => (await tenantNames()).includes("Offline Backstube"));
  });

  await t.test("once more with the replay timer, advanced on the page clock", async () => {
    await fake.pause();
    const changed = await inPage("return t.invokeCommand('update_tenant', { id: arguments[0], input: { name: 'Acme Takt' } })", acme.id);
    assert.equal(changed.ok?._offline, true, changed.err);
    const [record] = await queued();
    await fake.resume();
    await fake.control("clear-log");
    await app.script("window.__briselTest.idleClock.advance(60000)");
    await until("the queue emptied", async () => (await queued()).length === 0);
    const writes = (await fake.log()).filter((l) => l.method === "PUT");
    assert.deepEqual(writes.map((l) => l.idempotency_key), [record.idempotencyKey]);
  });

  await t.test("after a dropped socket the page reconnects and shows that the data changed meanwhile", async () => {
    await until("the authenticated socket", async () => (await wsView()).authenticated === 1);
    await h.closeToasts();
    // The channel's first check after the sign-in has recorded the counts by now.
    await fake.control("ws-drop");
    await fetch(`${fake.url}/api/tenants`, {
      method: "POST",
      headers: { Authorization: `Bearer ${colleague}` },
      body: JSON.stringify({ name: "Während der Pause" }),
    });
    await until("the reconnection", async () => {
      await app.script("window.__briselTest.idleClock.advance(1300)");
      return (await wsView()).authenticated === 1;
    });
    await toastShown("Serverdaten wurden geändert — Ansicht wird aktualisiert");
    await app.screenshot("offline-drift-toast.png");
    await until("the tenant list reloaded", async () => (await tenantNames()).includes("Während der Pause"));
  });

  await t.test("a resync of the server reloads the views", async () => {
    await fake.control("seed", { collection: "tenants", rows: [{ name: "Still dazu" }] });
    await fake.control("ws-resync");
    await until("the tenant list reloaded", async () => (await tenantNames()).includes("Still dazu"));
  });

  await t.test("Jetzt senden in the footer sends the waiting change at once", async () => {
    await fake.pause();
    const changed = await inPage("return t.invokeCommand('update_tenant', { id: arguments[0], input: { name: 'Acme Sofort' } })", acme.id);
    assert.equal(changed.ok?._offline, true, changed.err);
    await h.closeToasts();
    await until("one waiting change", async () => (await pendingText()).includes("1 Änderung wartet auf den Server"));
    await fake.resume();
    await fake.control("clear-log");
    await h.click("Jetzt senden");
    await until("the footer cleared", async () => (await pendingText()) === "");
    assert.equal((await queued()).length, 0);
    assert.deepEqual((await fake.log()).filter((l) => l.method === "PUT").map((l) => l.path), [`/api/tenants/${acme.id}`]);
  });

  await t.test("a write the server refuses on five replays shows its command", async () => {
    await h.closeToasts();
    await fake.pause();
    const answer = await inPage("return t.invokeCommand('create_tenant', { input: { name: 'Abgelehnt' } })");
    assert.equal(answer.ok?._offline, true, answer.err);
    await fake.resume();
    await fake.control("fail", { method: "POST", prefix: "/api/tenants", status: 422, body: "invalid", count: 5 });
    for (let run = 1; run <= 5; run++) {
      await fake.control("clear-log");
      await app.script("window.dispatchEvent(new Event('online'))");
      await until(`replay ${run}`, async () => (await fake.log()).some((l) => l.method === "POST"));
    }
    await toastShown("Offline-Änderung konnte nicht synchronisiert werden (create_tenant)");
    await app.screenshot("offline-failed-toast.png");
    const [failed] = await queued();
    assert.deepEqual([failed.status, failed.retries], ["failed", 5]);
  });

  await t.test("Ctrl+L closes the live channel and stops the replay timer", async () => {
    // The pause above dropped the socket: let the reconnection delays pass.
    await until("the authenticated socket", async () => {
      await app.script("window.__briselTest.idleClock.advance(40000)");
      return (await wsView()).authenticated === 1;
    });
    // Cut off on the way: a network failure, the channel stays up.
    await fake.control("close", { method: "PUT", prefix: "/api/tenants", count: 1 });
    const answer = await inPage("return t.invokeCommand('update_tenant', { id: arguments[0], input: { name: 'Nach dem Sperren' } })", acme.id);
    assert.equal(answer.ok?._offline, true, answer.err);
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys("l").keyUp(Key.CONTROL).perform();
    await h.waitScreen("server-signin");
    await until("the socket closed", async () => (await wsView()).open === 0);
    await fake.control("clear-log");
    await app.script("window.__briselTest.idleClock.advance(120000)");
    await new Promise((resolve) => setTimeout(resolve, 500));
    assert.deepEqual((await fake.log()).filter((l) => l.method === "PUT"), []);
    assert.equal((await queued()).filter((r) => r.status === "pending").length, 1);
  });
});
