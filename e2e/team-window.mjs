// The window of a server-mode test and the steps such tests share: the fake
// team servers on 127.0.0.1 beside the window, both stopped after the file's
// tests; the stored connection that starts the page in server mode; the
// sign-in screen and the server tab's sign-in and registration; team users
// whose keys the page derives from their passwords.
import { execFileSync } from "node:child_process";
import assert from "node:assert/strict";
import { after } from "node:test";
import { By } from "selenium-webdriver";
import { openApp } from "./harness.mjs";
import { inPageOf, pageHelpers, until } from "./page.mjs";
import { settingsHelpers } from "./settings-page.mjs";
import { startFakeTeamServer } from "./fake-team-server/start.mjs";

/** Debian's argon2 tool with the page's parameters (Argon2id, t=3, 64 MiB, p=4, 32 bytes): the raw hash in hex. */
export const argon2Hex = (input, salt) =>
  execFileSync("argon2", [salt, "-id", "-t", "3", "-m", "16", "-p", "4", "-l", "32", "-r"], { input }).toString().trim();

/**
 * The window `name` with `servers` fake team servers (`fake` is the first),
 * its page's test hooks loaded; the page helpers `h` and `s`, `inPage`, and
 * the server-mode steps below.
 */
export async function openTeamWindow(name, { servers = 1 } = {}) {
  const fakes = [];
  let app = null;
  after(async () => {
    // A paused fake listens again, so that a request of the page still under way ends.
    for (const fake of fakes) await fake.resume().catch(() => undefined);
    await app?.close();
    for (const fake of fakes) await fake.stop();
  });
  for (let i = 0; i < servers; i += 1) fakes.push(await startFakeTeamServer());
  app = await openApp(name);
  const h = pageHelpers(app);
  const s = settingsHelpers(app, h);
  const inPage = inPageOf(app);
  const hooks = () => until("the page's test hooks", () => app.script("return !!window.__briselTest"));
  await hooks();
  const css = (selector) => app.driver.findElement(By.css(selector));

  const w = { app, h, s, inPage, fake: fakes[0], fakes };

  /** Reloads the page: its session ends, the back end's (the local vault) stays. */
  w.reload = async () => {
    await app.driver.navigate().refresh();
    await hooks();
  };

  /** Server mode at `url` by the stored connection entry, read when the page starts. */
  w.enterServerMode = async (url = w.fake.url) => {
    await app.script(
      "localStorage.setItem('brisel-connection', JSON.stringify({ state: { mode: 'server', serverUrl: arguments[0] }, version: 0 }))",
      url,
    );
    await w.reload();
  };

  /** Fills and sends the sign-in screen's form, or with `register` its registration. */
  w.signIn = async ({ email, password }, { register = false, displayName = "" } = {}) => {
    await h.waitScreen("server-signin");
    if (register && (await app.script("return document.querySelector('[data-testid=server-signin-form]').dataset.mode")) !== "register") {
      await h.click("Registrieren");
      await h.typeInto("Anzeigename", displayName);
    }
    await h.typeInto("E-Mail", email);
    await h.typeInto("Master-Passwort", password);
    await h.click(register ? "Registrieren" : "Anmelden");
  };

  /** The settings' system tab `label`, mounted afresh (another section in between), so it reads its data again. */
  w.openSystemTab = async (label, testId) => {
    await s.openSettings();
    await h.openSection("general");
    await h.openSection("system");
    await s.openTab(label, testId);
  };
  w.openServerTab = () => w.openSystemTab("Server-Verbindung", "server-tab");

  /** The server tab's sign-in, sent; the caller waits for its outcome. */
  w.signInInTab = async ({ email, password }) => {
    await h.press(await css('[data-testid="open-signin"]'));
    await h.typeInto("E-Mail", email);
    await h.typeInto("Master-Passwort", password);
    await h.press(await css('[data-testid="server-signin-form"] button[type="submit"]'));
  };

  /** The server tab's registration of a new organisation, sent; the caller waits for its outcome. */
  w.registerInTab = async ({ name, email, password }) => {
    await h.press(await css('[data-testid="open-register"]'));
    await h.typeInto("Anzeigename", name);
    await h.typeInto("E-Mail", email);
    await h.typeInto("Master-Passwort", password);
    await h.press(await css('[data-testid="server-register-form"] button[type="submit"]'));
  };

  /**
   * A team user seeded at `server` with keys the page derives from the
   * password; with `orgKeyHex` the organisation key wrapped for the user
   * (without one, a legacy organisation). Answers the fake's user.
   */
  w.seedTeamUser = async (server, { email, password }, { role = "admin", orgKeyHex = null } = {}) => {
    const keys = await inPage(
      `const k = await t.serverKeys();
       const salt = () => k.bytesToHex(crypto.getRandomValues(new Uint8Array(16)));
       const authSalt = salt(), fieldKeySalt = salt();
       const wrapped = a[2] ? await k.wrapKey(a[2], await k.deriveFieldKey(a[1], fieldKeySalt)) : null;
       return { auth_salt: authSalt, field_key_salt: fieldKeySalt, auth_key_hex: await k.deriveAuthKey(a[1], authSalt),
         wrapped_org_key: wrapped };`,
      email, password, orgKeyHex,
    );
    assert.ok(keys.ok, keys.err);
    return server.control("users", { email, role, ...keys.ok });
  };

  return w;
}
