// The lock screen's unlock paths besides the password, in the real window:
// a hardware token (the test build's software token, which answers the
// back end's challenge like a real one) and a paired phone. Pairing keeps a
// secret in the Secret Service keyring, so this window runs against a private
// keyring of its own. Set-up goes through the commands; the unlocking through
// the page.
import assert from "node:assert/strict";
import crypto from "node:crypto";
import { after, test } from "node:test";
import { By, Key } from "selenium-webdriver";
import { openApp } from "../harness.mjs";
import { startKeyring } from "../keyring.mjs";
import { currentStep, freshCode, pageHelpers, totp, until } from "../page.mjs";

const STRONG = "Kl4r-Wass3r!Berg-2026";

// The token's letters (modhex): its public ID, and what it types is that ID and 32 letters more.
const MODHEX = "cbdefghijklnrtuv";
const TOKEN_ID = "cccjgjgkhcbb";
const tokenOtp = () => TOKEN_ID + Array.from(crypto.randomBytes(32), (b) => MODHEX[b & 15]).join("");

const keyring = await startKeyring();
const env = { BRISEL_SOFTWARE_TOKEN: `${TOKEN_ID}:${crypto.randomBytes(20).toString("hex")}` };
if (keyring.address) env.DBUS_SESSION_BUS_ADDRESS = keyring.address;
const app = await openApp("unlock-paths", { env });
after(async () => {
  await app?.close();
  await keyring.stop?.();
});
const h = pageHelpers(app);

await until("the page's test hooks", () => app.script("return !!window.__briselTest"));
const lacksVault = await h.lacks("setup_master_password", { password: "" });
const lacksPhone = lacksVault || (await h.lacks("create_phone_pairing", { phoneName: "", masterPassword: "" }));
const lacksToken = lacksVault || (await h.lacks("setup_yubikey_with_password", { credentialData: "", masterPassword: "" }));

if (!lacksVault) {
  assert.ok(!(await app.invoke("setup_master_password", { password: STRONG })).err);
  assert.ok((await app.invoke("generate_recovery_key", { masterPassword: STRONG })).ok?.key);
}

// The page shows the first run until asked again: the vault was set up behind its back.
async function toLockScreen() {
  if ((await h.screen()) === "main") return h.lockPage();
  await app.invoke("lock");
  await app.script("return window.__briselTest.auth.getState().checkFirstRun()");
  await h.waitScreen("lock");
}

test("lock screen: the hardware token types its one-time password; a text that is none is refused without a request",
  { skip: lacksToken && "the hardware-token commands are not in this build" },
  async () => {
    const enrolled = await app.invoke("setup_yubikey_with_password", { credentialData: tokenOtp(), masterPassword: STRONG });
    assert.ok(!enrolled.err, JSON.stringify(enrolled));
    await toLockScreen();
    await until("the token button", () => h.hasButton("Mit YubiKey entsperren"));
    await h.click("Mit YubiKey entsperren");
    await until("the touch prompt", async () => (await app.script("return document.activeElement?.getAttribute('aria-label')")) === "YubiKey berühren...");
    // The token types into whatever has the focus, like a keyboard.
    await app.driver.actions().sendKeys("c".repeat(32), Key.ENTER).perform();
    assert.equal(await until("the refusal", tokenError), "Ungültiges YubiKey OTP. Bitte erneut versuchen.");
    await app.screenshot("lock-token.png");
    await until("the refocused capture", async () => (await app.script("return document.activeElement?.getAttribute('aria-label')")) === "YubiKey berühren...");
    await app.driver.actions().sendKeys(tokenOtp(), Key.ENTER).perform();
    await h.waitScreen("main");
  },
);

const tokenError = () => app.script(`return document.querySelector('[data-testid="token-unlock"] [role="alert"]')?.textContent ?? null`);
const submit = async () => (await app.driver.findElement(By.css('[data-testid="phone-unlock"] button[type="submit"]'))).click();
const pathError = () => app.script(`return document.querySelector('[data-testid="phone-unlock"] [role="alert"]')?.textContent ?? null`);

test("lock screen: a paired phone's code unlocks without the password; a wrong one keeps the vault locked",
  { skip: (lacksPhone && "the phone commands are not in this build") || (keyring.missing && `no keyring here: ${keyring.missing}`) },
  async () => {
    const pairing = await app.invoke("create_phone_pairing", { phoneName: "e2e", masterPassword: STRONG });
    assert.ok(pairing.ok, JSON.stringify(pairing));
    const secret = new URL(pairing.ok.otpauth_url).searchParams.get("secret");
    const pairedStep = currentStep();
    const confirmed = await app.invoke("confirm_phone_pairing", { deviceId: pairing.ok.device_id, totpCode: totp(secret, pairedStep) });
    assert.ok(!confirmed.err, JSON.stringify(confirmed));

    await toLockScreen();
    // The lock screen offers the phone once its own check of the pairings has answered.
    await until("the phone button", () => h.hasButton("Mit Smartphone entsperren"));
    await h.click("Mit Smartphone entsperren");
    const right = freshCode(secret, pairedStep);
    await h.typeInto("Smartphone-Code", String((Number(right) + 500000) % 1000000).padStart(6, "0"));
    await submit();
    assert.ok(await until("the refusal", pathError));
    assert.equal(await h.value("Smartphone-Code"), "");
    assert.equal(await h.screen(), "lock");
    await app.screenshot("lock-phone.png");
    await h.typeInto("Smartphone-Code", right);
    await submit();
    await h.waitScreen("main");
  },
);
