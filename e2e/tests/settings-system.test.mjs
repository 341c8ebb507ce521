// The system tab in the real window: the update check against the shared
// loopback HTTPS fake of the update endpoint, the database clean-up, a backup
// made and restored (a wrong password first), the integrations and the about
// box. One vault for the file.
import assert from "node:assert/strict";
import { after, test } from "node:test";
import { By } from "selenium-webdriver";
import { openApp } from "../harness.mjs";
import { pageHelpers, seeder, setUpUnlockedVault, until } from "../page.mjs";
import { settingsHelpers } from "../settings-page.mjs";
import { startUpdateServer } from "../update-server.mjs";

const STRONG = "Kl4r-Wass3r!Berg-2026";

// "none" answers 204 (no update), "offer" a newer version; stopped, the check fails.
let answer = "none";
const updates = await startUpdateServer((req, res) => {
  if (answer === "none") {
    res.statusCode = 204;
    res.end();
    return;
  }
  res.setHeader("Content-Type", "application/json");
  res.end(JSON.stringify({ version: "2999.0.0", notes: "", pub_date: "2026-12-01T10:00:00Z",
    platforms: { "linux-x86_64": { url: updates.url("/f"), signature: "s" }, "linux-aarch64": { url: updates.url("/f"), signature: "s" } } }));
});
const app = await openApp("settings-system", { env: updates.env });
after(async () => {
  await app?.close();
  await updates.stop();
});
const h = pageHelpers(app);
const s = settingsHelpers(app, h);
const seed = seeder(app);
await until("the page's test hooks", () => app.script("return !!window.__briselTest"));
const skip = (await h.lacks("list_backups")) && "the backup commands are not in this build";
if (!skip) await setUpUnlockedVault(app, STRONG);

// "System" names both the section and its tab; the section opens at its first tab, the server connection.
const openSystem = async () => {
  await s.openSettings();
  await h.openSection("system");
  await h.press(await app.driver.findElement(By.css('[data-tab="system"]')));
  await until("the panel system-tab", () => app.script('return !!document.querySelector(\'[data-testid="system-tab"]\')'));
};
const rows = () => app.script(`return Array.from(document.querySelectorAll('[data-testid="backup-list"] li')).map((li) => li.textContent)`);
const two = (n) => String(n).padStart(2, "0");

test("the update check: up to date, an offer, and a failure once the fake is gone", { skip }, async () => {
  await openSystem();
  await h.click("Jetzt auf Updates prüfen");
  await s.toast("BRISEL ist auf dem neuesten Stand.");
  answer = "offer";
  await h.click("Jetzt auf Updates prüfen");
  await s.toast("Update verfügbar: v2999.0.0");
  await updates.stop();
  await h.click("Jetzt auf Updates prüfen");
  await until("the failure", async () => (await h.toasts()).some((t) => t.startsWith("Update-Prüfung fehlgeschlagen: ")));
});

test("Datenbank aufräumen shows the back end's text", { skip }, async () => {
  await h.closeToasts();
  const text = (await app.invoke("vacuum_database")).ok;
  assert.equal(typeof text, "string");
  await h.click("Datenbank aufräumen & optimieren");
  await s.toast(text);
});

test("a backup is listed with its time, reason, size and version; restoring it brings back the vault of its time", { skip }, async () => {
  await h.closeToasts();
  await openSystem();
  // Unlocking may already have made an automatic one; the list is newest first.
  const before = ((await app.invoke("list_backups")).ok ?? []).length;
  await h.click("Backup jetzt erstellen");
  await s.toast("Backup erstellt und verifiziert");
  await until("the row", async () => (await rows()).length === before + 1);
  const [entry] = (await app.invoke("list_backups")).ok;
  assert.equal(entry.reason, "manual");
  const at = new Date(entry.created_at);
  const when = `${two(at.getDate())}.${two(at.getMonth() + 1)}.${at.getFullYear()} ${two(at.getHours())}:${two(at.getMinutes())}`;
  const size = entry.size_bytes >= 1048576 ? `${(entry.size_bytes / 1048576).toFixed(1)} MB` : `${Math.max(1, Math.round(entry.size_bytes / 1024))} KB`;
  assert.equal((await rows())[0], `${when} Manuell · ${size}Verifiziert · v${entry.app_version}Wiederherstellen`);
  await app.screenshot("settings-system-backups.png");

  const later = await seed("create_tenant", { input: { name: "Nach dem Backup GmbH" } });
  await h.press(await s.within("backup-list", `[data-backup="${entry.file_name}"] button`));
  await h.typeInto("Master-Passwort zur Bestätigung", "falsch-falsch");
  await h.click("Jetzt wiederherstellen");
  await until("the refusal", () => app.script(`return document.querySelector('[data-testid="restore-dialog"] [role="alert"]')?.textContent?.startsWith("E_AUTH") ?? false`));
  assert.equal(await h.screen(), "main");

  await h.typeInto("Master-Passwort zur Bestätigung", STRONG);
  await h.click("Jetzt wiederherstellen");
  await s.toast("Backup wiederhergestellt — bitte neu entsperren");
  await h.waitScreen("lock");
  await h.unlockWith(STRONG);
  const tenants = (await app.invoke("get_tenants")).ok ?? [];
  assert.equal(tenants.some((t) => t.id === later.id), false);
});

test("integrations: an address alone counts as configured, a stored key is kept when left empty, delete removes it", { skip }, async () => {
  await h.closeToasts();
  await openSystem();
  const row = (provider) => app.script(`return document.querySelector('[data-integration="${provider}"]')?.textContent ?? ""`);
  await until("the rows", async () => (await row("lexoffice")).includes("Nicht konfiguriert"));
  await h.press(await s.within("system-integrations", '[data-integration="rmm:netbox"] button'));
  await h.typeInto("NetBox (RMM): API-Adresse", "https://netbox.example.com");
  await h.click("Speichern");
  await s.toast("Integration gespeichert");
  await until("configured", async () => (await row("rmm:netbox")).includes("Konfiguriert"));
  assert.equal((await app.invoke("get_api_credential", { provider: "rmm:netbox" })).ok.has_key, false);

  await h.press(await s.within("system-integrations", '[data-integration="lexoffice"] button'));
  await h.typeInto("Lexoffice: API-Schlüssel", "lx-geheim-1");
  await h.click("Speichern");
  await s.toast("Integration gespeichert");
  await until("configured", async () => (await row("lexoffice")).includes("Konfiguriert"));
  await h.press(await s.within("system-integrations", '[data-integration="lexoffice"] button'));
  const placeholder = await (await h.field("Lexoffice: API-Schlüssel")).getAttribute("placeholder");
  assert.equal(placeholder, "API-Schlüssel (leer = beibehalten)");
  await h.click("Lexoffice: Entfernen");
  await s.toast("Integration entfernt");
  await until("not configured", async () => (await row("lexoffice")).includes("Nicht konfiguriert"));
  assert.equal((await app.invoke("get_api_credential", { provider: "lexoffice" })).ok, null);
});

test("the about box names what this build uses, with the version", { skip }, async () => {
  await openSystem();
  const about = await s.text("system-about");
  assert.ok(about.includes("BRISEL v0.11.0 – Der sichere lokale Tresor für IT-Dienstleister"), about);
  for (const part of ["libzip", "BSD-3-Clause", "pugixml", "libxml2", "SQLCipher", "argon2", "CC0-1.0 / Apache-2.0",
    "Die Spalten-Erkennung per Embedding läuft lokal."]) {
    assert.ok(about.includes(part), part);
  }
});
