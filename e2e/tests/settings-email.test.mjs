// The e-mail tab in the real window against a private Dovecot and the SMTP
// sink (the account's real names and ports mapped to loopback, the test CA):
// adding and testing an account, a wrong password, the back end's refusals,
// editing, cancelling and deleting. One vault for the file.
import assert from "node:assert/strict";
import { after, test } from "node:test";
import { openAppWithMailServers } from "../mail-servers.mjs";
import { pageHelpers, setUpUnlockedVault, until } from "../page.mjs";
import { settingsHelpers } from "../settings-page.mjs";

const STRONG = "Kl4r-Wass3r!Berg-2026";
const USER = "support";
const PASSWORD = "Postf4ch-geheim";

const { app, close } = await openAppWithMailServers("settings-email", { user: USER, password: PASSWORD });
after(close);
const h = pageHelpers(app);
const s = settingsHelpers(app, h);
await until("the page's test hooks", () => app.script("return !!window.__briselTest"));
const skip = (await h.lacks("get_email_accounts")) && "the mail commands are not in this build";
if (!skip) await setUpUnlockedVault(app, STRONG);

const F = {
  label: "Bezeichnung (z.B. Support-Postfach)", address: "E-Mail-Adresse", imapHost: "IMAP-Server", imapPort: "IMAP-Port",
  smtpHost: "SMTP-Server", smtpPort: "SMTP-Port", user: "Benutzername", password: "Passwort",
};
const fill = async (values) => {
  for (const [name, value] of Object.entries(values)) await h.typeInto(F[name], value);
};
const ACCOUNT = {
  label: "Support", address: "support@brisel.test", imapHost: "imap.mail.test", smtpHost: "smtp.mail.test", user: USER,
};
const accounts = async () => (await app.invoke("get_email_accounts")).ok;
const rows = () => app.script(`return Array.from(document.querySelectorAll('[data-testid="email-accounts"] li')).map((li) => li.textContent)`);
const ports = async () => [await h.value(F.imapPort), await h.value(F.smtpPort)];

test("no account yet; a new one tests green against Dovecot and the sink", { skip }, async () => {
  await s.openTab("E-Mail", "email-tab");
  assert.ok((await s.text("email-tab")).includes("Kein E-Mail-Konto konfiguriert."));
  await h.click("Konto hinzufügen");
  assert.deepEqual(await ports(), ["993", "587"]);
  await fill({ ...ACCOUNT, password: PASSWORD });
  await h.click("Speichern");
  await s.toast("E-Mail-Konto gespeichert");
  await until("the row", async () => (await rows()).length === 1);
  assert.ok((await rows())[0].includes("IMAP: imap.mail.test:993 / SMTP: smtp.mail.test:587"));
  await h.click("Testen");
  await s.toast("Verbindung erfolgreich");
  await app.screenshot("settings-email.png");
});

test("the back end's refusals come as warnings with their exact text and store nothing", { skip }, async () => {
  await h.closeToasts();
  const before = await accounts();
  await h.click("Konto hinzufügen");
  const warned = async (text) =>
    until(`the warning ${text}`, async () => (await app.script(
      `return window.__briselTest.toasts.getState().toasts.filter((t) => t.type === "warning").map((t) => t.message)`)).includes(text));
  for (const [values, text] of [
    [{ imapPort: "995" }, "E_VALIDATION: invalid IMAP port: 995. Allowed: [143, 993]"],
    [{ smtpPort: "2526" }, "E_VALIDATION: invalid SMTP port: 2526. Allowed: [25, 465, 587, 2525]"],
    [{ imapHost: "127.0.0.1" }, null],
  ]) {
    await h.closeToasts();
    await fill({ ...ACCOUNT, label: "Abgelehnt", password: PASSWORD, ...values });
    await h.click("Speichern");
    if (text) await warned(text);
    else await until("the refusal of a local host", async () =>
      (await h.toasts()).some((t) => t.startsWith("E_VALIDATION: private/local mail server not allowed: ")));
    // The form stays open with what was typed.
    assert.equal(await h.value(F.label), "Abgelehnt");
    await fill({ imapPort: "993", smtpPort: "587" });
  }
  assert.deepEqual(await accounts(), before);
  // Abbrechen closes the form; opened again it is empty with the preset ports.
  await fill({ imapPort: "143", smtpPort: "25" });
  await h.click("Abbrechen");
  await h.click("Konto hinzufügen");
  assert.deepEqual(await ports(), ["993", "587"]);
  assert.equal(await h.value(F.label), "");
  await h.click("Abbrechen");
});

test("editing needs the password again; a wrong one fails the test with a warning", { skip }, async () => {
  await h.closeToasts();
  await h.click("Bearbeiten");
  assert.equal(await h.value(F.label), "Support");
  assert.equal(await h.value(F.imapHost), "imap.mail.test");
  assert.equal(await h.value(F.password), "");
  assert.equal(await h.enabled("Speichern"), false);
  await fill({ password: "falsch" });
  assert.equal(await h.enabled("Speichern"), true);
  await h.click("Speichern");
  await s.toast("E-Mail-Konto gespeichert");
  assert.equal((await accounts()).length, 1);
  await h.click("Testen");
  await until("the warning", async () =>
    (await app.script(`return window.__briselTest.toasts.getState().toasts.filter((t) => t.type === "warning").length`)) > 0);
});

test("delete asks first; with no account left the tab says so", { skip }, async () => {
  await h.closeToasts();
  await h.click("Löschen: Support");
  await until("the question", async () => (await app.script(`return document.querySelector('[role="dialog"]')?.textContent ?? ""`)).includes("E-Mail-Konto wirklich löschen?"));
  await h.press(await app.driver.findElement({ css: '[data-testid="confirm-dialog-confirm"]' }));
  await until("the empty list", async () => (await s.text("email-tab")).includes("Kein E-Mail-Konto konfiguriert."));
  assert.deepEqual(await accounts(), []);
});
