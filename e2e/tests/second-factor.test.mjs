// The configured one-time-code method in the security settings: switched off
// with the master password (a wrong one changes nothing; the vault then
// unlocks with the password alone), switched on again without one (the
// unlock asks for the code), and removed with the master password. One vault
// for the file; the method is set up through the bridge.
import assert from "node:assert/strict";
import { after, test } from "node:test";
import { By } from "selenium-webdriver";
import { openApp } from "../harness.mjs";
import { currentStep, freshCode, pageHelpers, seeder, setUpUnlockedVault, totp, until, withShift } from "../page.mjs";
import { settingsHelpers } from "../settings-page.mjs";

const STRONG = "Kl4r-Wass3r!Berg-2026";

const app = await openApp("second-factor");
after(async () => {
  await app?.close();
});
const h = pageHelpers(app);
const s = settingsHelpers(app, h);
await until("the page's test hooks", () => app.script("return !!window.__briselTest"));

const lacks = (await h.lacks("check_first_run")) || (await h.lacks("get_2fa_methods"));
const skip = lacks && "the vault or second-factor commands are not in this build";
const seed = seeder(app);

let secret;
let usedStep;
if (!lacks) {
  await setUpUnlockedVault(app, STRONG);
  const setup = await seed("setup_totp", {});
  secret = setup.secret;
  usedStep = currentStep();
  assert.equal((await seed("confirm_totp_setup", { id: setup.id, code: totp(secret, usedStep) })).verified, true);
}

const method = () => app.script(`return document.querySelector('[data-testid="two-factor-method"]')?.dataset.enabled ?? null`);
const openBox = () => s.openTab("Sicherheit", "two-factor-methods");
// The question under the method: its title, then the master password typed
// into its own field and its button pressed.
const confirmWithPassword = async (title, password, button) => {
  const question = await until("the question", () =>
    app.script(`return document.querySelector('[data-testid="two-factor-confirm"]')?.textContent ?? null`),
  );
  assert.ok(question.includes(title), question);
  const field = await app.driver.findElement(By.css('[data-testid="two-factor-confirm"] input[type="password"]'));
  await field.sendKeys(...withShift(password));
  await h.press(await app.driver.findElement(By.xpath(`//*[@data-testid="two-factor-confirm"]//button[normalize-space(.)="${button}"]`)));
};
const unlockWithPassword = async () => {
  await h.typeInto("Master-Passwort", STRONG);
  await h.click("Entsperren");
};

test("switched off with the master password, the vault unlocks with the password alone", { skip }, async () => {
  await openBox();
  assert.equal(await method(), "true");
  assert.ok((await s.text("two-factor-method")).includes("Eingeschaltet"));
  await h.click("Ausschalten");
  await confirmWithPassword("Einmalcode ausschalten?", "falsch", "Ausschalten");
  await s.toast("Falsches Master-Passwort. Der Fehlversuch zählt wie beim Entsperren: Nach mehreren Fehlversuchen wird der Tresor für eine Weile gesperrt.");
  assert.equal(await seed("has_active_2fa", {}), true);
  await app.screenshot("second-factor-password.png");
  await confirmWithPassword("Einmalcode ausschalten?", STRONG, "Ausschalten");
  await s.toast("Einmalcode ausgeschaltet");
  await until("the method off", async () => (await method()) === "false");
  assert.equal(await seed("has_active_2fa", {}), false);
  await app.screenshot("second-factor-off.png");

  await h.lockPage();
  await unlockWithPassword();
  await h.waitScreen("main");
});

test("switched on again, the unlock asks for the code", { skip }, async () => {
  await openBox();
  await h.click("Einschalten");
  await s.toast("Einmalcode eingeschaltet");
  await until("the method on", async () => (await method()) === "true");

  await h.lockPage();
  await unlockWithPassword();
  await until("the six-digit form", async () => (await app.driver.findElements(By.css('[aria-label="TOTP Code"]'))).length > 0);
  assert.equal(await h.screen(), "lock");
  await h.typeInto("TOTP Code", freshCode(secret, usedStep));
  await h.click("Bestätigen");
  await h.waitScreen("main");
});

test("removed with the master password, the method is gone", { skip }, async () => {
  await openBox();
  await h.press(await app.driver.findElement(By.xpath('//*[@data-testid="two-factor-method"]//button[normalize-space(.)="Entfernen"]')));
  await confirmWithPassword("Verfahren entfernen?", STRONG, "Entfernen");
  await s.toast("Verfahren entfernt");
  await until("no method", async () => (await method()) === null);
  assert.deepEqual(await seed("get_2fa_methods", {}), []);
});
