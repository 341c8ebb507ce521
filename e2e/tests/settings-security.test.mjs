// The security tab and the phone pairing in the real window: a hardware
// token (the test build's software token), the biometric panel, pairing a
// phone (against a private keyring), locking, the master-password change and
// the one-time-code factor with its backup codes, in that order, since each
// later step changes how the vault unlocks.
import assert from "node:assert/strict";
import crypto from "node:crypto";
import { after, test } from "node:test";
import { By, Key } from "selenium-webdriver";
import { openApp } from "../harness.mjs";
import { startKeyring } from "../keyring.mjs";
import { currentStep, freshCode, pageHelpers, totp, until } from "../page.mjs";
import { plainDownloadEnv, settingsHelpers } from "../settings-page.mjs";

const STRONG = "Kl4r-Wass3r!Berg-2026";
const NEW_PASSWORD = "Neu3s-Passw0rt!Tal-2027";

const MODHEX = "cbdefghijklnrtuv";
const TOKEN_ID = "cccjgjgkhcbb";
const tokenOtp = () => TOKEN_ID + Array.from(crypto.randomBytes(32), (b) => MODHEX[b & 15]).join("");

const keyring = await startKeyring();
const xdg = plainDownloadEnv();
const env = { ...xdg.env, BRISEL_SOFTWARE_TOKEN: `${TOKEN_ID}:${crypto.randomBytes(20).toString("hex")}` };
if (keyring.address) env.DBUS_SESSION_BUS_ADDRESS = keyring.address;
const app = await openApp("settings-security", { env });
after(async () => {
  await app?.close();
  await keyring.stop?.();
  xdg.cleanup();
});
const h = pageHelpers(app);
const s = settingsHelpers(app, h);

await until("the page's test hooks", () => app.script("return !!window.__briselTest"));
const lacksVault = await h.lacks("setup_master_password", { password: "" });
const skip = lacksVault && "the vault commands are not in this build";

if (!lacksVault) {
  assert.ok(!(await app.invoke("setup_master_password", { password: STRONG })).err);
  assert.ok((await app.invoke("generate_recovery_key", { masterPassword: STRONG })).ok?.key);
  await app.script("return window.__briselTest.auth.getState().checkFirstRun()");
  await h.waitScreen("lock");
  await h.unlockWith(STRONG);
}

const activeLabel = () => app.script("return document.activeElement?.getAttribute('aria-label')");
const typeKeys = (...keys) => app.driver.actions().sendKeys(...keys).perform();
const capture = async () => ({
  bar: await app.script(`return document.querySelector('[data-testid="capture-bar"]').style.width`),
  dots: await s.text("capture-target"),
  count: await s.text("capture-count"),
});

test("YubiKey: refused outputs are never sent; the software token's output links it; Entfernen removes it", { skip }, async () => {
  await s.openTab("Sicherheit", "yubikey-box");
  await h.click("YubiKey einrichten");
  await h.typeInto("Master-Passwort", STRONG);
  await h.click("Weiter");
  await until("the focused capture", async () => (await activeLabel()) === "YubiKey berühren...");
  for (const refused of ["c".repeat(32), `${"c".repeat(40)}a`]) {
    await typeKeys(refused, Key.ENTER);
    await s.toast("Ungültiger YubiKey OTP-Code");
    await until("the cleared capture", async () => (await h.value("YubiKey berühren...")) === "");
    assert.equal(await activeLabel(), "YubiKey berühren...");
    // Closing the error toast takes the focus; the dashed button gives it back to the capture.
    await h.closeToasts();
    await h.press(await app.driver.findElement(By.css('[data-testid="capture-target"]')));
    await until("the focused capture", async () => (await activeLabel()) === "YubiKey berühren...");
  }
  assert.equal((await app.invoke("get_yubikey_config")).ok.enabled, false);

  // The token types in capitals here; a whole output fills the bar, the echo stops at 20 dots.
  await typeKeys(tokenOtp().toUpperCase());
  assert.deepEqual(await capture(), { bar: "100%", dots: "●".repeat(20), count: "44 / ~44 Zeichen" });
  await app.screenshot("settings-yubikey-capture.png");
  await typeKeys(Key.ENTER);
  await s.toast("YubiKey erfolgreich eingerichtet");
  await until("the configured state", () => s.text("yubikey-box").then((t) => t?.includes("YubiKey konfiguriert")));
  assert.equal((await app.invoke("get_yubikey_config")).ok.enabled, true);
  await h.press(await s.within("yubikey-box", "button"));
  await s.toast("YubiKey entfernt");
  await until("the set-up button", () => h.hasButton("YubiKey einrichten"));
});

test("biometric: this web view offers no authenticator, so the panel says so and offers no form", { skip }, async () => {
  await s.openTab("Sicherheit", "biometric-box");
  await until("the unsupported text", () =>
    s.text("biometric-box").then((t) => t === "Biometrie (Windows Hello / Touch ID)Dieses Gerät unterstützt keine biometrische Authentifizierung."));
  assert.equal(await app.script(`return document.querySelectorAll('[data-testid="biometric-box"] button, [data-testid="biometric-box"] input').length`), 0);
  await app.screenshot("settings-security.png");
});

test("phone pairing: name, password, QR code and secret, the computed code; listed with its date; removed again",
  { skip: skip || (keyring.missing && `no keyring here: ${keyring.missing}`) },
  async () => {
    await s.openTab("Sync & Geräte", "phone-pairing");
    await until("the empty line", () =>
      s.text("phone-pairing").then((t) => t?.includes("Noch kein Smartphone verbunden. Verbinde ein Gerät mit einer beliebigen Authenticator-App.")));
    await h.click("Smartphone verbinden");
    assert.equal(await h.enabled("Weiter"), false);
    await h.typeInto("Name des Smartphones (z.B. iPhone Max)", "Pixel 9");
    await h.click("Weiter");
    await h.typeInto("Master-Passwort", "falsches-passwort");
    await h.click("Weiter");
    await s.toast("Fehler: Authentifizierungsfehler");
    assert.equal(await h.value("Master-Passwort"), "falsches-passwort");
    // Back to the name: the password goes, the name stays.
    await h.click("Zurück");
    assert.equal(await h.value("Name des Smartphones (z.B. iPhone Max)"), "Pixel 9");
    await h.click("Weiter");
    assert.equal(await h.value("Master-Passwort"), "");
    await h.typeInto("Master-Passwort", STRONG);
    await h.click("Weiter");
    const secret = await until("the secret", () => s.text("phone-secret"));
    const canvas = await app.script(`const c = document.querySelector('[data-testid="phone-pairing"] canvas'); return c && [c.width, c.height]`);
    assert.deepEqual(canvas, [192, 192]);
    await app.screenshot("settings-phone-qr.png");
    await h.click("Code gescannt");
    assert.equal(await h.enabled("Bestätigen"), false);
    await h.click("Zurück");
    assert.equal(await s.text("phone-secret"), secret);
    await h.click("Code gescannt");
    await h.typeInto("Code", totp(secret));
    await h.click("Bestätigen");
    await s.toast("Smartphone erfolgreich verbunden");
    const row = await until("the paired phone", () => s.text("paired-phones"));
    const phones = (await app.invoke("get_paired_phones")).ok;
    const date = await app.script("return new Date(arguments[0]).toLocaleDateString('de-DE')", phones[0].paired_at);
    assert.equal(row, `Pixel 9Verbunden am: ${date}`);
    await app.screenshot("settings-phone-list.png");
    await h.click("Entfernen: Pixel 9");
    await s.toast("Smartphone entfernt");
    await until("the empty line again", () => s.text("phone-pairing").then((t) => t?.includes("Noch kein Smartphone verbunden.")));
  },
);

test("lock now: the button shows the lock screen", { skip }, async () => {
  await s.openTab("Sicherheit", "security-tab");
  await h.click("Tresor jetzt sperren (Strg+L)");
  await h.waitScreen("lock");
  await h.unlockWith(STRONG);
});

test("master password: the corrected danger question, then only the new password unlocks", { skip }, async () => {
  await s.openTab("Sicherheit", "security-tab");
  await h.click("Master-Passwort ändern");
  await h.typeInto("Aktuelles Passwort", STRONG);
  await h.typeInto("Neues Passwort (min. 12 Zeichen)", "zu-kurz");
  await h.typeInto("Neues Passwort bestätigen", "anders");
  await h.click("Ändern");
  await s.toast("Neue Passwörter stimmen nicht überein.");
  await h.typeInto("Neues Passwort (min. 12 Zeichen)", NEW_PASSWORD);
  await h.typeInto("Neues Passwort bestätigen", NEW_PASSWORD);
  await h.closeToasts();
  await h.click("Ändern");
  const question = await until("the question", () => app.script(`return document.querySelector('[role="dialog"]')?.textContent ?? null`));
  assert.ok(question.includes("Master-Passwort ändern"));
  assert.ok(question.includes("Recovery Key, Smartphone-Entsperrung, YubiKey und Biometrie-Entsperrung werden zurückgesetzt. Fortfahren?"));
  assert.ok(!question.includes("Papierkorb"));
  await app.screenshot("settings-password-question.png");
  await h.click("Passwort ändern");
  await s.toast("Master-Passwort erfolgreich geändert. Bitte Recovery Key neu generieren!");
  await until("the closed box", () => h.hasButton("Master-Passwort ändern"));

  await h.lockPage();
  await h.typeInto("Master-Passwort", STRONG);
  await h.click("Entsperren");
  await h.alertText();
  assert.equal(await h.screen(), "lock");
  await h.unlockWith(NEW_PASSWORD);
});

test("one-time codes: set-up with the shown secret, the backup codes that must be confirmed, regeneration, and the factor at the next unlock",
  { skip: skip || ((await h.lacks("setup_totp", { label: "" })) && "the second-factor commands are not in this build") },
  async () => {
    await s.openTab("Sicherheit", "two-factor-box");
    await h.click("2FA einrichten");
    const secret = await until("the secret", () => s.text("totp-secret"));
    // The code is drawn after the secret arrives: wait for the drawing, then check its size.
    const drawn = () => app.script(`const c = document.querySelector('[data-testid="totp-setup-dialog"] canvas'); return c && [c.width, c.height]`);
    await until("the drawn code", async () => { const c = await drawn(); return c && c[0] !== 300; });
    assert.deepEqual(await drawn(), [192, 192]);
    await h.typeInto("Code", "abcdef");
    assert.equal(await h.value("Code"), "");
    await h.typeInto("Code", "12345678");
    assert.equal(await h.value("Code"), "123456");
    const step = currentStep();
    const right = totp(secret, step);
    await h.typeInto("Code", right === "000000" ? "111111" : "000000");
    await h.click("Bestätigen");
    await s.toast("Code ungültig. Bitte erneut versuchen.");
    await until("the emptied field", async () => (await h.value("Code")) === "");
    await app.screenshot("settings-totp-setup.png");
    await h.typeInto("Code", right);
    await h.click("Bestätigen");
    await s.toast("2FA erfolgreich aktiviert");

    const codes = await until("the backup codes", () =>
      app.script(`return Array.from(document.querySelectorAll('[data-testid="backup-codes"] li')).map((li) => li.textContent)`).then((c) => (c.length ? c : null)));
    assert.equal(codes.length, 10);
    await app.screenshot("settings-backup-codes.png");
    // Neither Escape, nor the backdrop, nor "Schließen" closes the dialog yet.
    await typeKeys(Key.ESCAPE);
    await app.driver.actions().move({ x: 5, y: 5 }).click().perform();
    assert.equal(await h.enabled("Schließen"), false);
    assert.ok(await s.text("backup-codes-dialog"));

    await h.click("Herunterladen");
    assert.equal(await s.downloaded("brisel-backup-codes.txt"), codes.map((c) => `${c}\n`).join(""));
    await h.click("Alle kopieren");
    await until("the clipboard", async () => s.clipboard() === codes.join("\n"));
    await h.press(await app.driver.findElement(By.xpath(`//label[normalize-space(.)="Ich habe die Codes gespeichert"]/input`)));
    await h.click("Schließen");
    await until("the closed dialog", async () => !(await s.text("backup-codes-dialog")));
    await until("the status line", async () => (await s.text("backup-status")) === "10 von 10 Backup-Codes übrig");

    await h.click("Neu generieren");
    const question = await until("the question", () => app.script(`return document.querySelector('[role="dialog"]')?.textContent ?? null`));
    assert.ok(question.includes("Backup-Codes neu generieren?"));
    assert.ok(question.includes("Alle bisherigen Backup-Codes werden sofort ungültig – auch bereits ausgedruckte. Es werden 10 neue Codes erzeugt und einmalig angezeigt."));
    await h.press(await app.driver.findElement(By.css('[data-testid="confirm-dialog-confirm"]')));
    await s.toast("Neue Backup-Codes generiert");
    const fresh = await until("the new codes", () =>
      app.script(`return Array.from(document.querySelectorAll('[data-testid="backup-codes"] li')).map((li) => li.textContent)`).then((c) => (c.length ? c : null)));
    assert.equal(fresh.length, 10);
    assert.equal(fresh.filter((c) => codes.includes(c)).length, 0);
    await h.press(await app.driver.findElement(By.xpath(`//label[normalize-space(.)="Ich habe die Codes gespeichert"]/input`)));
    await h.click("Schließen");

    await h.lockPage();
    await h.typeInto("Master-Passwort", NEW_PASSWORD);
    await h.click("Entsperren");
    await until("the six-digit form", async () => !!(await h.field("TOTP Code")));
    await h.typeInto("TOTP Code", freshCode(secret, step));
    await h.click("Bestätigen");
    await h.waitScreen("main");
  },
);
