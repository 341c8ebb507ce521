// Secrets in server mode, in the real window against the fake team server on
// 127.0.0.1: the sign-in's keys, derived in the page, equal Debian's argon2
// tool; a credential's password and notes reach the server only encrypted;
// the reveal and the edit dialog decrypt in the page; the credentials panel's
// server-mode branches; a password shared as a one-time secret link; and after
// Ctrl+L (which locks the local vault too) a new sign-in reveals again.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import crypto from "node:crypto";
import { test } from "node:test";
import { By, Key } from "selenium-webdriver";
import { openTenantWorkspace, seeder, setUpUnlockedVault, until } from "../page.mjs";
import { argon2Hex, openTeamWindow } from "../team-window.mjs";

const EMAIL = "admin@example.org";
const PASSWORD = "Team-Passw0rt!2026";
const AUTH_SALT = "00112233445566778899aabbccddeeff";
const FIELD_SALT = "ffeeddccbbaa99887766554433221100";

const w = await openTeamWindow("server-secrets");
const { app, h, fake, inPage } = w;

/** The page's encrypted value (Base64 of vector, ciphertext, tag) opened with a hex key. */
function open(value, keyHex) {
  const raw = Buffer.from(value, "base64");
  const d = crypto.createDecipheriv("aes-256-gcm", Buffer.from(keyHex, "hex"), raw.subarray(0, 12));
  d.setAuthTag(raw.subarray(raw.length - 16));
  return Buffer.concat([d.update(raw.subarray(12, raw.length - 16)), d.final()]).toString("utf8");
}
function clipboard() {
  try {
    return execFileSync("xclip", ["-selection", "clipboard", "-o"], { timeout: 3000, stdio: ["ignore", "pipe", "ignore"] }).toString();
  } catch {
    return ""; // nothing owns the clipboard
  }
}
const card = (name) => until(`the card ${name}`, () => app.driver.findElement(By.css(`[data-credential="${name}"]`)), 15000);
const cardText = (name, testid) =>
  app.script(`return document.querySelector('[data-credential="${name}"] [data-testid="${testid}"]')?.textContent ?? null`);
const menuOf = (name) => h.contextMenu(() => card(name));
const menuItem = h.menuItem;
const signIn = () => w.signIn({ email: EMAIL, password: PASSWORD });
const toastShown = (text) => until(`the toast ${text}`, async () => (await h.toasts()).includes(text));

test("local mode: the card menu offers no secret link", async () => {
  await setUpUnlockedVault(app, "Kl4r-Wass3r!Berg-2026");
  await h.waitScreen("main");
  const seed = seeder(app);
  const tenant = await seed("create_tenant", { input: { name: "Lokal GmbH" } });
  await seed("create_credential", { input: { tenant_id: tenant.id, name: "Lokal VPN", password: "x-Geheim-1" } });
  await openTenantWorkspace(app, tenant.id);
  const items = await menuOf("Lokal VPN");
  assert.ok(items.includes("Versionen"));
  assert.ok(!items.includes("Sicher senden"));
  await app.driver.actions().sendKeys("\uE00C").perform(); // Escape
});

test("server mode: secrets leave the page only encrypted", async (t) => {
  const labels = await inPage("const k = await t.serverKeys(); return [k.AUTH_KEY_LABEL, k.FIELD_KEY_LABEL]");
  assert.ok(labels.ok, labels.err);
  const [authLabel, fieldLabel] = labels.ok;
  // A user without an organisation key: the session's field key is the KEK.
  const kek = argon2Hex(fieldLabel + PASSWORD, FIELD_SALT);
  await fake.control("users", {
    email: EMAIL, auth_key_hex: argon2Hex(authLabel + PASSWORD, AUTH_SALT), auth_salt: AUTH_SALT, field_key_salt: FIELD_SALT,
  });
  const [acme] = await fake.control("seed", { collection: "tenants", rows: [{ name: "Acme" }] });

  await w.enterServerMode();

  await t.test("the sign-in's keys, derived in the page, open the session", async () => {
    await signIn();
    // The local vault is still open from the first test: its tenants are offered for migration.
    await until("the migration offer", () => app.driver.findElement(By.css('[data-testid="migration-offer"]')));
    await h.click("Überspringen");
    await h.waitScreen("main");
    assert.equal(await app.script("return window.__briselTest.connection.getState().fieldKey"), kek);
  });

  const password = "Passwort-Geheim!42"; // typed through WebDriver: ASCII only
  const notes = "Zugang ueber Jump-Host, Port 2222";
  await t.test("a credential from the dialog reaches the server only encrypted", async () => {
    await openTenantWorkspace(app, acme.id);
    await fake.control("clear-log");
    await h.click("Hinzufügen");
    const dialog = await until("the dialog", () => app.driver.findElement(By.css('[data-testid="credential-dialog"]')));
    // Server mode: no one-time-secret field; the strength comes from the page.
    assert.equal(await app.script(`return !!document.querySelector('[data-testid="credential-dialog"] [aria-label^="2FA"]')`), false);
    await h.typeInto("Bezeichnung", "VPN Gateway");
    await dialog.findElement(By.css('select[aria-label="Typ"] option[value="server"]')).click();
    await h.typeInto("Host / IP", "vpn.example.org");
    await h.typeInto("Passwort", password);
    await h.typeInto("Notizen", notes);
    await until("the strength word", async () =>
      /schwach|mittel|stark/.test(await app.script(`return document.querySelector('[data-testid="dialog-strength"]')?.textContent ?? ""`)));
    await h.click("Speichern");
    await toastShown("Zugang erstellt");
    const post = (await fake.log()).find((l) => l.method === "POST" && l.path === `/api/tenants/${acme.id}/credentials`);
    const body = JSON.parse(post.body);
    assert.equal(body.password, undefined);
    assert.equal(body.notes, undefined);
    assert.equal(open(body.password_encrypted, kek), password);
    assert.equal(open(body.notes_encrypted, kek), notes);
    assert.ok(!post.body.includes("Geheim") && !post.body.includes("Jump"));
  });

  await t.test("the reveal and the edit dialog decrypt in the page", async () => {
    await card("VPN Gateway");
    // Launch buttons need the local host features.
    assert.equal(await app.script(`return !!document.querySelector('[data-credential="VPN Gateway"] [aria-label^="Verbinden via"]')`), false);
    await h.closeToasts();
    await h.press(await (await card("VPN Gateway")).findElement(By.css('[aria-label="Anzeigen"]')));
    await until("the revealed password", async () => (await cardText("VPN Gateway", "password")) === password);
    await app.script("window.__briselTest.idleClock.advance(5000)");
    await until("the mask", async () => (await cardText("VPN Gateway", "password")) === "••••••••");
    await menuOf("VPN Gateway");
    await h.press(await menuItem("Bearbeiten"));
    await until("the notes in the edit dialog", async () => (await h.value("Notizen")) === notes);
    await h.click("Abbrechen");
    // The card's menu is next: a dialog still closing would cover it.
    await until("the edit dialog closed", async () => !(await app.script(`return !!document.querySelector('[role="dialog"]')`)));
  });

  await t.test("'Sicher senden' shares the password as a one-time link", async () => {
    const items = await menuOf("VPN Gateway");
    assert.deepEqual(items, ["Passwort kopieren", "Bearbeiten", "Versionen", "Klassifizieren", "Sicher senden", "Löschen"]);
    await fake.control("clear-log");
    await h.press(await menuItem("Sicher senden"));
    await until("the dialog", () => app.driver.findElement(By.css('[data-testid="secret-share-dialog"]')));
    assert.equal(await h.value("Zu teilendes Geheimnis (z.B. Passwort)"), password);
    await app.screenshot("secret-share-dialog.png");
    await h.click("Link erzeugen");
    const url = await until("the link", () => app.script(`return document.querySelector('[data-testid="secret-share-url"]')?.value ?? null`));
    const m = url.match(/^(.*)\/secret\/([^#]+)#([0-9a-f]{32})\.([0-9a-f]{64})$/);
    assert.ok(m, url);
    assert.equal(m[1], fake.url);
    await app.screenshot("secret-share-link.png");
    await h.press(await app.driver.findElement(By.css('[data-testid="secret-share-dialog"] button[aria-label="Kopieren"]')));
    await until("the link on the clipboard", async () => clipboard() === url);

    const sent = (await fake.log()).filter((l) => l.path === "/api/secret-links");
    assert.equal(sent.length, 1);
    const body = JSON.parse(sent[0].body);
    assert.deepEqual(Object.keys(body).sort(), ["content_type", "expires_hours", "one_time", "payload_encrypted", "token_hash"]);
    assert.deepEqual([body.content_type, body.one_time, body.expires_hours], ["VPN Gateway", true, 24]);
    assert.equal(body.token_hash, crypto.createHash("sha256").update(m[3]).digest("hex"));
    assert.equal(open(body.payload_encrypted, m[4]), password);
    assert.ok(!sent[0].body.includes(m[3]) && !sent[0].body.includes(m[4]));
    await h.click("Schließen");
  });

  await t.test("after Ctrl+L the local vault is locked too, and a new sign-in reveals again", async () => {
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys("l").keyUp(Key.CONTROL).perform();
    await h.waitScreen("server-signin");
    assert.equal(await app.script("return window.__briselTest.connection.getState().fieldKey"), null);
    const local = await app.invoke("get_tenants", {});
    assert.match(String(local.err), /^E_AUTH/);
    await signIn();
    await h.waitScreen("main");
    await openTenantWorkspace(app, acme.id);
    await h.closeToasts();
    await h.press(await (await card("VPN Gateway")).findElement(By.css('[aria-label="Anzeigen"]')));
    await until("the revealed password", async () => (await cardText("VPN Gateway", "password")) === password);
  });
});
