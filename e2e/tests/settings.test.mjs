// The settings view in the real window: the frame, the display and time
// preferences (kept across lock and unlock), a new recovery key with its
// document, and the host's saving of page downloads. The vault is set up
// through the commands.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, test } from "node:test";
import { By } from "selenium-webdriver";
import { openApp, sleep } from "../harness.mjs";
import { pageHelpers, until } from "../page.mjs";
import { plainDownloadEnv, settingsHelpers } from "../settings-page.mjs";

const STRONG = "Kl4r-Wass3r!Berg-2026";
const today = () => new Date().toISOString().slice(0, 10);

const xdg = plainDownloadEnv();
const app = await openApp("settings", { env: xdg.env });
after(async () => {
  await app?.close();
  xdg.cleanup();
});
const h = pageHelpers(app);
const s = settingsHelpers(app, h);

await until("the page's test hooks", () => app.script("return !!window.__briselTest"));
const skip = ((await h.lacks("setup_master_password", { password: "" })) || (await h.lacks("get_all_settings"))) &&
  "the vault commands are not in this build";

if (!skip) {
  assert.ok(!(await app.invoke("setup_master_password", { password: STRONG })).err);
  assert.ok((await app.invoke("generate_recovery_key", { masterPassword: STRONG })).ok?.key);
  await app.script("return window.__briselTest.auth.getState().checkFirstRun()");
  await h.waitScreen("lock");
  await h.unlockWith(STRONG);
}

const pressed = (label) =>
  app.script(
    `return Array.from(document.querySelectorAll('[data-testid="display-tab"] button[aria-pressed="true"]')).map((b) => b.getAttribute("aria-label") || b.textContent)`,
  ).then((all) => all.includes(label));
const switchOn = (label) =>
  app.script(`return document.querySelector('button[role="switch"][aria-label=${JSON.stringify(JSON.stringify(label)).slice(1, -1)}]')?.getAttribute("aria-checked")`);
const settled = () => app.asyncScript("const done = arguments[0]; window.__briselTest.settingsWritesSettled().then(() => done(true))");

test("frame: Ctrl+comma opens it at Allgemein / Darstellung; a section selects its first tab; leaving forgets the tab", { skip }, async () => {
  await s.openSettings();
  assert.equal(await s.selectedTab(), "Darstellung");
  const sections = await app.script(`return Array.from(document.querySelectorAll('[role="tablist"]')[0].querySelectorAll('[role="tab"]')).map((b) => b.textContent)`);
  assert.deepEqual(sections, ["Allgemein", "Compliance & ISO", "System"]);
  const tabs = await app.script(`return Array.from(document.querySelectorAll('[role="tablist"]')[1].querySelectorAll('[role="tab"]')).map((b) => b.textContent)`);
  assert.deepEqual(tabs, ["Darstellung", "Zeiterfassung", "Sync & Geräte", "Sicherheit", "E-Mail", "KI"]);
  await h.press(await s.tab("Zeiterfassung"));
  assert.equal(await s.selectedTab(), "Zeiterfassung");
  // Pressed while chosen: the section goes back to its first tab.
  await h.press(await app.driver.findElement(By.css('[data-section="general"]')));
  assert.equal(await s.selectedTab(), "Darstellung");
  await h.press(await s.tab("Sicherheit"));
  await h.click("Papierkorb");
  await until("the trash view", async () => (await s.view()) === "trash");
  // The trash view loads lazily: the settings stay on screen until it has
  // rendered, so wait for the view itself before coming back.
  await until("the trash view rendered", async () =>
    app.script(`return !!document.querySelector('[data-testid="trash-view"]') && !document.querySelector('[data-testid="settings-view"]')`));
  await s.openSettings();
  assert.equal(await s.selectedTab(), "Darstellung");
  await app.screenshot("settings-display.png");
});

test("display and time: every row changes and keeps its value after lock and unlock; EN switches every text", { skip }, async () => {
  await s.openTab("Darstellung", "display-tab");
  await h.click("Dunkel");
  await h.click("A+");
  await h.press(await app.driver.findElement(By.css('button[role="switch"][aria-label="Hochkontrast"]')));
  await h.click("60d");
  await h.press(await app.driver.findElement(By.css('button[role="switch"][aria-label="Glossar-Tooltips"]')));
  await h.press(await app.driver.findElement(By.css('button[role="switch"][aria-label="Papierkorb im Kalender"]')));
  assert.equal(await app.script("return document.documentElement.className.split(' ').sort().join(' ')"), "dark font-large high-contrast");

  await h.click("EN");
  await until("English texts", async () => (await s.selectedTab()) === "Display");
  assert.ok(await app.script(`return document.body.textContent.includes("High contrast") && !document.body.textContent.includes("Hochkontrast")`));
  await app.screenshot("settings-display-en.png");
  await h.click("DE");
  await until("German texts", async () => (await s.selectedTab()) === "Darstellung");

  await h.press(await s.tab("Zeiterfassung"));
  assert.equal(await s.text("assign-hint"), "Timer startet sofort, Zuordnung erst beim Stoppen");
  await h.press(await app.driver.findElement(By.css('button[role="switch"][aria-label="Mandant beim Starten zuordnen"]')));
  assert.equal(await s.text("assign-hint"), "Mandant + Grund müssen vor dem Start gewählt werden");
  await h.typeInto("Währung", "CHF");
  const rates = [["", 0], ["abc", 0], ["12.5", 12.5], ["7 €", 7]];
  for (const [text, number] of rates) {
    await h.typeInto("Stundensatz (global)", text);
    await h.typeInto("MwSt", text);
    await settled();
    const stored = await app.invoke("get_all_settings");
    assert.equal(stored.ok.hourly_rate, String(number), `hourly rate from ${JSON.stringify(text)}`);
    assert.equal(stored.ok.vat_rate, String(number), `VAT from ${JSON.stringify(text)}`);
  }
  assert.ok(await app.script(`return document.body.textContent.includes("CHF/h")`));
  await app.screenshot("settings-time.png");

  await h.lockPage();
  await h.unlockWith(STRONG);
  await s.openTab("Darstellung", "display-tab");
  for (const label of ["Dunkel", "A+", "60d", "DE"]) assert.ok(await pressed(label), label);
  assert.equal(await switchOn("Hochkontrast"), "true");
  assert.equal(await switchOn("Glossar-Tooltips"), "false");
  assert.equal(await switchOn("Papierkorb im Kalender"), "false");
  await h.press(await s.tab("Zeiterfassung"));
  assert.equal(await switchOn("Mandant beim Starten zuordnen"), "true");
  assert.equal(await h.value("Währung"), "CHF");
  assert.equal(await h.value("Stundensatz (global)"), "7");
  // Back to the light default look for the screenshots of the other tests.
  await h.press(await s.tab("Darstellung"));
  await h.click("Hell");
  await h.click("A");
  await h.press(await app.driver.findElement(By.css('button[role="switch"][aria-label="Hochkontrast"]')));
  await settled();
});

test("recovery key: a wrong password, a new key that must be saved first, its document, the copy and the download fallback", { skip }, async () => {
  await s.openTab("Sicherheit", "security-tab");
  await h.click("Neuen Recovery Key generieren");
  await h.typeInto("Master-Passwort", "falsches-passwort");
  await h.click("Generieren");
  await s.toast("Fehler: Authentifizierungsfehler");
  assert.equal(await h.value("Master-Passwort"), "");

  await h.typeInto("Master-Passwort", STRONG);
  await h.click("Generieren");
  await s.toast("Neuer Recovery Key generiert. Der alte ist ungültig!");
  const key = await until("the new key", () => s.text("new-recovery-key"));
  assert.match(key, /^[A-Z2-9]{4}(-[A-Z2-9]{4}){5}$/);
  assert.equal(await h.enabled("Schließen"), false);
  await app.screenshot("settings-recovery-key.png");

  // The copy reaches the desktop clipboard and the button says so for two seconds.
  await h.click("Kopieren");
  await until("Kopiert", () => h.hasButton("Kopiert"));
  assert.equal(s.clipboard(), key);
  await sleep(2300);
  assert.ok(await h.hasButton("Kopieren"));

  // A cancelled dialog saves nothing.
  await h.answerDialog(null);
  await h.click("Recovery Key speichern");
  await sleep(300);
  assert.equal(await h.enabled("Schließen"), false);

  // A chosen path gets the document.
  const target = path.join(app.home, "key.html");
  await h.answerDialog(target);
  await h.click("Recovery Key speichern");
  await s.toast("Recovery Key gespeichert");
  assert.ok(await h.hasButton("Gespeichert ✓"));
  assert.equal(await h.enabled("Schließen"), true);
  const doc = fs.readFileSync(target, "utf8");
  assert.ok(doc.includes("<title>BRISEL Recovery Key</title>"));
  assert.ok(doc.includes('<p class="alert">WICHTIG: Der vorherige Key ist UNGÜLTIG.</p>'));
  assert.match(doc, /\.box\{border:2px solid #6B8F71;border-radius:12px/);
  assert.ok(doc.includes(`<div class="key">${key}</div>`));
  await h.click("Schließen");

  // A dialog that fails: the same document arrives in the download folder.
  await h.click("Neuen Recovery Key generieren");
  await h.typeInto("Master-Passwort", STRONG);
  await h.click("Generieren");
  const second = await until("the second key", async () => {
    const k = await s.text("new-recovery-key");
    return k && k !== key ? k : null;
  });
  await h.answerDialog({ fail: "dialog unavailable" });
  await h.click("Recovery Key speichern");
  const fallback = await s.downloaded(`brisel-recovery-key-${today()}.txt`);
  assert.ok(fallback.includes(`<div class="key">${second}</div>`));
  assert.equal(fs.statSync(path.join(s.downloads(), `brisel-recovery-key-${today()}.txt`)).mode & 0o777, 0o600);
  assert.equal(await h.enabled("Schließen"), true);
  await h.click("Schließen");
});

const pageDownload = (name, text, href = null) =>
  app.script(
    `const [name, text, href] = arguments;
     const a = document.createElement("a");
     a.href = href ?? URL.createObjectURL(new Blob([text], { type: "text/plain" }));
     a.download = name;
     document.body.appendChild(a);
     a.click();
     a.remove();`,
    name, text, href,
  );

test("downloads: the page's files land in ~/Downloads under a plain name, never over another; others are refused", { skip }, async () => {
  await pageDownload("notiz.txt", "eins");
  assert.equal(await s.downloaded("notiz.txt"), "eins");
  await pageDownload("notiz.txt", "zwei");
  assert.equal(await s.downloaded("notiz (2).txt"), "zwei");
  assert.equal(fs.readFileSync(path.join(s.downloads(), "notiz.txt"), "utf8"), "eins");
  assert.equal(fs.statSync(path.join(s.downloads(), "notiz (2).txt")).mode & 0o777, 0o600);

  // A name that climbs out of the folder is reduced to its last part.
  await pageDownload("../../x.txt", "drei");
  assert.equal(await s.downloaded("x.txt"), "drei");
  assert.ok(!fs.existsSync(path.join(app.home, "x.txt")));
  assert.ok(!fs.existsSync(path.join(path.dirname(app.home), "x.txt")));
  await pageDownload(".versteckt.txt", "vier");
  assert.equal(await s.downloaded("versteckt.txt"), "vier");
  await pageDownload("daten.txt", "", "data:text/plain,f%C3%BCnf");
  assert.equal(await s.downloaded("daten.txt"), "fünf");

  // Downloads the page did not hand out (the web view itself drops a page's
  // link to another origin's blob, so the host is asked to start them).
  const before = fs.readdirSync(s.downloads()).sort();
  for (const uri of ["blob:https://example.invalid/0b6c3a8e-6a39-4d0c-9e0e-1f3a2b4c5d6e", "brisel://localhost/index.html"]) {
    assert.ok(!(await app.invoke("test_start_download", { uri })).err);
  }
  const logFile = path.join(app.dataDir, "logs", "brisel.log");
  await until("both refusals in the log", async () => {
    const log = fs.readFileSync(logFile, "utf8");
    return log.includes("Download abgewiesen: blob:https://example.invalid/") && log.includes("Download abgewiesen: brisel://localhost/index.html");
  });
  await sleep(500);
  assert.deepEqual(fs.readdirSync(s.downloads()).sort(), before);
});
