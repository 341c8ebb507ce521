// The main road in the real window, up to the open vault: set up a vault in
// the first run and save the recovery key through the native save dialog,
// lock and unlock (wrong password, language switch, the recovery key with its
// reset, the second factor and its backup codes). The shell and the tenants
// are in main-shell.test.mjs, the phone unlock in phone-unlock.test.mjs. Steps that need commands this
// build lacks are skipped, decided when they run.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, test } from "node:test";
import { openApp, sleep } from "../harness.mjs";
import { currentStep, freshCode, pageHelpers, totp, until } from "../page.mjs";

const STRONG = "Kl4r-Wass3r!Berg-2026";
const RESET = "Neu3s-Passw0rt!Tal-2027";

const app = await openApp("main-road");
after(async () => {
  await app?.close();
});
const h = pageHelpers(app);
const { screen, waitScreen, field, value, button, click, enabled, typeInto, alertText } = h;

await until("the page's test hooks", () => app.script("return !!window.__briselTest"));

const lacksVault = (await h.lacks("check_first_run")) || (await h.lacks("setup_master_password", { password: "" }));
const skipVault = lacksVault && "the vault commands are not in this build";

// What the first run leaves for the later tests.
let password = STRONG;
let recoveryKey = null;
const recoveryFile = path.join(app.home, "brisel-recovery-key.html");

test("first run: password rules, the recovery key saved through the native dialog, then the main layout", { skip: skipVault }, async () => {
  await waitScreen("first-run");
  await app.screenshot("first-run-welcome.png");
  await click("Los geht's");
  assert.ok(await app.driver.findElement({ xpath: `//*[normalize-space(.)='Mindestens 12 Zeichen und die Stufe "stark".']` }));

  // Eleven characters of every class, and a long run of one letter: neither is accepted.
  for (const weak of ["Abcdefgh1!x", "aaaaaaaaaaaaaaaa"]) {
    await typeInto("Passwort eingeben", weak);
    await typeInto("Passwort wiederholen", weak);
    await sleep(300);
    assert.equal(await enabled("Weiter"), false, `"${weak}" must not enable Weiter`);
  }
  await typeInto("Passwort eingeben", STRONG);
  await typeInto("Passwort wiederholen", `${STRONG}x`);
  await until("the mismatch text", async () => !!(await app.driver.findElement({ xpath: `//*[normalize-space(.)="Passwörter stimmen nicht überein"]` })));
  await typeInto("Passwort wiederholen", STRONG);
  await until("Weiter enabled", () => enabled("Weiter"));
  await app.screenshot("first-run-password.png");
  await click("Weiter");

  recoveryKey = await until("the recovery key", () =>
    app.script(`return document.querySelector('[data-testid="recovery-key"]')?.textContent ?? null`),
  );
  assert.match(recoveryKey, /^[A-HJ-NP-Z2-9]{4}(-[A-HJ-NP-Z2-9]{4}){5}$/);
  assert.equal(await enabled("Weiter"), false);
  // The key as a new user copies it by hand: all six groups on one line, none
  // cut, inside its box; heading and hint use the one name "Recovery Key".
  const layout = await app.script(`
    const key = document.querySelector('[data-testid="recovery-key"]');
    const groups = [...key.querySelectorAll('[data-testid="recovery-key-group"]')].map((g) => g.getBoundingClientRect());
    const box = key.getBoundingClientRect();
    return {
      groups: groups.length,
      lines: new Set(groups.map((g) => Math.round(g.top))).size,
      inside: groups.every((g) => g.left >= box.left - 0.5 && g.right <= box.right + 0.5),
      overflow: key.scrollWidth > key.clientWidth,
      text: document.querySelector('[data-screen="first-run"]').textContent,
    };`);
  assert.deepEqual({ groups: layout.groups, lines: layout.lines, inside: layout.inside, overflow: layout.overflow },
    { groups: 6, lines: 1, inside: true, overflow: false });
  assert.ok(layout.text.includes("Bewahre den Recovery Key an einem sicheren Ort auf"), layout.text);
  assert.ok(!layout.text.includes("Notfall-Schlüssel") && !layout.text.includes("Bewahren Sie"), layout.text);
  await app.screenshot("first-run-recovery.png");

  // A cancelled save dialog leaves the document unsaved and the step closed.
  await h.answerDialog(null);
  await click("Recovery Key herunterladen");
  await sleep(300);
  assert.ok(await h.hasButton("Recovery Key herunterladen"));
  assert.equal(await enabled("Weiter"), false);

  await h.answerDialog(recoveryFile);
  await click("Recovery Key herunterladen");
  await until("the downloaded mark", () => h.hasButton("Heruntergeladen ✓"));
  const saved = fs.readFileSync(recoveryFile, "utf8");
  assert.ok(saved.includes("<title>BRISEL Recovery Key</title>") && saved.includes(recoveryKey), "the document holds the key");
  assert.equal(await enabled("Weiter"), false, "the box is not ticked yet");
  await h.press(await app.driver.findElement({ xpath: `//label[contains(., "Ich habe den Recovery Key notiert")]/input` }));
  assert.equal(await enabled("Weiter"), true);
  await click("Weiter");

  await app.screenshot("first-run-start.png");
  await click("Ersten Mandanten anlegen");
  await waitScreen("main");
  await app.screenshot("main-after-first-run.png");
  assert.equal(await app.invoke("check_first_run").then((a) => a.ok), false);
  assert.deepEqual((await app.invoke("get_tenants")).ok?.map((t) => t.name), ["Mein erster Mandant"]);
  // The end of the first run starts the vault's first backup without waiting for it.
  const backups = path.join(app.dataDir, "backups");
  const reasons = () => (fs.existsSync(backups) ? fs.readdirSync(backups) : [])
    .filter((n) => n.endsWith(".manifest.json"))
    .map((n) => JSON.parse(fs.readFileSync(path.join(backups, n), "utf8")).reason);
  await until("the first run's backup", async () => reasons().includes("onboarding_complete"));
});

test("lock screen: a wrong password shows the one text and empties the field; only configured paths are offered", { skip: skipVault }, async () => {
  await h.lockPage();
  await typeInto("Master-Passwort", "falsches-passwort");
  await click("Entsperren");
  assert.equal(await alertText(), "Falsches Master-Passwort.");
  await until("the emptied field", async () => (await value("Master-Passwort")) === "");
  // Nothing is set up besides the password, and this platform has no biometric service.
  for (const path_ of ["Mit YubiKey entsperren", "Mit Biometrie entsperren", "Mit Smartphone entsperren"]) {
    assert.equal(await h.hasButton(path_), false, `${path_} must be hidden`);
  }
  await app.screenshot("lock-wrong-password.png");
  await h.unlockWith(password);
});

test("lock screen: the language switch changes every text at once", { skip: skipVault }, async () => {
  await h.lockPage();
  await click("Sprache");
  await until("English texts", async () => !!(await field("Master password")));
  assert.ok(await button("Unlock"));
  assert.ok(await button("Unlock with Recovery Key"));
  await app.screenshot("lock-english.png");
  await click("Language");
  await until("German texts", async () => !!(await field("Master-Passwort")));
  await h.unlockWith(password);
});

const lacksReset = lacksVault || (await h.lacks("reset_master_password_after_recovery", { newPassword: "" }));

test("lock screen: recovery key entry, the recovery file, the new password and the new key", { skip: skipVault }, async (t) => {
  assert.ok(recoveryKey, "the first run kept a recovery key");
  await h.lockPage();
  await click("Mit Recovery Key entsperren");
  await typeInto("Recovery Key", "abcd efgh-ijkl");
  assert.equal(await value("Recovery Key"), "ABCD-EFGH-IJKL");
  await typeInto("Recovery Key", "abcd-ef");
  await (await app.driver.findElements({ css: '[data-testid="recovery-form"] button[type="submit"]' }))[0].click();
  assert.equal(await alertText(), "Ungültiger Recovery Key (Format: XXXX-XXXX-XXXX-XXXX-XXXX-XXXX)");
  await app.screenshot("lock-recovery-key.png");

  // The saved recovery document is the file the user picks.
  await h.answerDialog(recoveryFile);
  await click("Recovery-Datei auswählen");
  await until("the reset form", async () => !!(await app.driver.findElement({ css: '[data-testid="recovery-reset"]' })));
  assert.equal(await screen(), "lock", "the page stays locked until the new key is saved");
  await app.screenshot("lock-recovery-reset.png");

  if (lacksReset) {
    // Leave the vault as it was: close it and start the page again.
    await app.invoke("lock");
    await app.driver.navigate().refresh();
    await app.waitForPage();
    await waitScreen("lock");
    await h.unlockWith(password);
    t.skip("the password reset after recovery is not in this build");
    return;
  }
  await typeInto("Neues Master-Passwort", RESET);
  await typeInto("Passwort bestätigen", RESET);
  await until("Passwort setzen enabled", () => enabled("Passwort setzen"));
  await click("Passwort setzen");
  const newKey = await until("the new recovery key", () =>
    app.script(`return document.querySelector('[data-testid="recovery-new-key"] [data-testid="recovery-key"]')?.textContent ?? null`),
  );
  assert.match(newKey, /^[A-HJ-NP-Z2-9]{4}(-[A-HJ-NP-Z2-9]{4}){5}$/);
  assert.notEqual(newKey, recoveryKey);
  assert.equal(await enabled("Zum Tresor"), false);
  const newFile = path.join(app.home, "brisel-recovery-key-new.html");
  await h.answerDialog(newFile);
  await click("Recovery Key speichern");
  await until("the saved mark", () => h.hasButton("Gespeichert ✓"));
  assert.ok(fs.readFileSync(newFile, "utf8").includes(newKey));
  assert.equal(await screen(), "lock");
  await app.screenshot("lock-recovery-new-key.png");
  await click("Zum Tresor");
  await waitScreen("main");
  password = RESET;
  recoveryKey = newKey;

  await h.lockPage();
  await typeInto("Master-Passwort", STRONG);
  await click("Entsperren");
  assert.equal(await alertText(), "Falsches Master-Passwort.", "the old password is gone");
  await h.unlockWith(password);
});

const lacksTotp = lacksVault || (await h.lacks("setup_totp", { label: "" }));

test("lock screen: with a second factor a wrong code keeps the vault locked, a backup code or the right code unlocks",
  { skip: skipVault || (lacksTotp && "the second-factor commands are not in this build") },
  async () => {
    const setup = await app.invoke("setup_totp", { label: "e2e" });
    assert.ok(setup.ok, JSON.stringify(setup));
    const confirmStep = currentStep();
    const confirmed = await app.invoke("confirm_totp_setup", { id: setup.ok.id, code: totp(setup.ok.secret, confirmStep) });
    assert.equal(confirmed.ok?.verified, true, JSON.stringify(confirmed));
    const backupCodes = confirmed.ok.backup_codes ?? [];

    await h.lockPage();
    const toSecondFactor = async () => {
      await typeInto("Master-Passwort", password);
      await click("Entsperren");
      await until("the six-digit form", async () => !!(await field("TOTP Code")));
    };
    await toSecondFactor();
    await app.screenshot("lock-second-factor.png");
    const right = () => freshCode(setup.ok.secret, confirmStep);
    const wrong = () => String((Number(right()) + 500000) % 1000000).padStart(6, "0");
    const w = wrong();
    // Letters never enter the field, and it keeps six digits at most.
    await typeInto("TOTP Code", `${w.slice(0, 3)}ab${w.slice(3)}9`);
    assert.equal(await value("TOTP Code"), w);
    await click("Bestätigen");
    assert.equal(await alertText(), "Code ungültig. Bitte erneut versuchen.");
    assert.equal(await value("TOTP Code"), "");
    assert.equal(await screen(), "lock");

    // The first confirmed factor comes with the backup codes; one of them stands in for the app's code.
    assert.ok(backupCodes.length > 0, JSON.stringify(confirmed.ok));
    await click("Backup-Code verwenden");
    await typeInto("Backup-Code", backupCodes[0]);
    await click("Bestätigen");
    await waitScreen("main");
    await h.lockPage();
    await toSecondFactor();

    // Five wrong codes: the back end drops the pending unlock and the password form returns with its text.
    for (let i = 0; i < 5 && (await field("TOTP Code").then(() => true, () => false)); i++) {
      await typeInto("TOTP Code", wrong());
      await click("Bestätigen");
      await alertText();
    }
    await until("the password form", async () => !!(await app.driver.findElement({ css: '[data-testid="password-form"]' })));
    assert.equal(await alertText(), "E_AUTH: too many wrong codes — unlock again");
    await app.screenshot("lock-too-many-codes.png");

    await toSecondFactor();
    await typeInto("TOTP Code", right());
    await click("Bestätigen");
    await waitScreen("main");
  },
);
