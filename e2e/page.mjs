// Helpers that drive the page of one started application the way a user
// does: find visible buttons and fields, type, click, wait for a screen.
import crypto from "node:crypto";
import { after } from "node:test";
import { By, Key } from "selenium-webdriver";
import { openApp, sleep } from "./harness.mjs";

// The ceiling is generous because Argon2 steps (set-up, unlock, recovery key)
// take many seconds on a loaded two-core machine; a met condition returns at once.
export async function until(what, fn, ms = 60000) {
  const end = Date.now() + ms;
  let last;
  while (Date.now() < end) {
    last = await fn().catch((e) => `error: ${e}`);
    if (last && !(typeof last === "string" && last.startsWith("error:"))) return last;
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
}

// RFC 6238 code of a base-32 secret for a 30-second step (SHA-1, six digits).
export function totp(secret, step = Math.floor(Date.now() / 30000)) {
  const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  let bits = "";
  for (const c of secret.replace(/=+$/, "").toUpperCase()) bits += alphabet.indexOf(c).toString(2).padStart(5, "0");
  const key = Buffer.from(bits.match(/.{8}/g).map((b) => parseInt(b, 2)));
  const counter = Buffer.alloc(8);
  counter.writeBigUInt64BE(BigInt(step));
  const mac = crypto.createHmac("sha1", key).update(counter).digest();
  const offset = mac[mac.length - 1] & 15;
  const value = (mac.readUInt32BE(offset) & 0x7fffffff) % 1_000_000;
  return String(value).padStart(6, "0");
}

export const currentStep = () => Math.floor(Date.now() / 30000);

/** A code for a step after `usedStep` that the back end still accepts (its window is one step either side). */
export function freshCode(secret, usedStep) {
  return totp(secret, Math.max(usedStep + 1, currentStep()));
}

// Characters typed with Shift on the display's US keyboard.
const SHIFTED = /[A-Z~!@#$%^&*()_+{}|:"<>?]/;

// Once a middle or right button has been pressed in a session, the GTK
// WebDriver no longer adds Shift by itself for such characters (it types "m"
// for "M"), so every one of them goes between an explicit Shift press and
// release.
export function withShift(text) {
  const keys = [];
  for (const ch of text) {
    if (SHIFTED.test(ch)) keys.push(Key.SHIFT, ch, Key.SHIFT);
    else keys.push(ch);
  }
  return keys;
}

// How long a press waits for its element to take the click.
const PRESS_LIMIT = 10000;

// Answers null when the element can take a click now, else what is in the
// way. The frames are awaited with a time limit: a window that draws no
// frame must not hang the script until the driver's own limit.
const ACTIONABLE = `
  const [el, done] = arguments;
  const frame = () => new Promise((r) => { requestAnimationFrame(() => r(true)); setTimeout(() => r(false), 1000); });
  const box = () => { const r = el.getBoundingClientRect(); return [r.left, r.top, r.width, r.height]; };
  (async () => {
    if (!el.isConnected) return "no longer in the page";
    el.scrollIntoView({ block: "nearest", inline: "nearest" });
    const before = box();
    const style = getComputedStyle(el);
    if (before[2] === 0 || before[3] === 0 || style.visibility !== "visible" || (el.checkVisibility && !el.checkVisibility())) return "not visible";
    if (el.matches(":disabled") || el.closest('[aria-disabled="true"]')) return "disabled";
    if (!(await frame()) || !(await frame())) return "in a window that draws no frames";
    const after = box();
    if (after.some((v, i) => v !== before[i])) return "still moving";
    const top = document.elementFromPoint(after[0] + after[2] / 2, after[1] + after[3] / 2);
    if (top === el || el.contains(top)) return null;
    return top ? "covered by " + top.outerHTML.slice(0, 300) : "outside the window";
  })().then(done, (e) => done("not checkable: " + e));`;

export function pageHelpers(app) {
  const h = {};
  h.screen = () => app.script(`return document.querySelector("[data-screen]")?.getAttribute("data-screen") ?? null`);
  h.waitScreen = (name) => until(`screen ${name}`, async () => (await h.screen()) === name);
  h.field = (label) => app.driver.findElement(By.css(`[aria-label="${label}"]`));
  h.css = (selector) => app.driver.findElement(By.css(selector));
  h.present = (selector) => app.script(`return !!document.querySelector(${JSON.stringify(selector)})`);
  h.text = (selector) => app.script(`return document.querySelector(${JSON.stringify(selector)})?.textContent ?? null`);
  h.texts = (selector) => app.script(`return [...document.querySelectorAll(${JSON.stringify(selector)})].map((e) => e.textContent)`);
  h.gone = (what, selector) => until(what, async () => !(await h.present(selector)));
  h.value = async (label) => (await h.field(label)).getAttribute("value");

  /** True when this build does not know the command at all. */
  h.lacks = async (command, args = {}) => {
    const answer = await app.invoke(command, args);
    return typeof answer.err === "string" && /^Command \S+ not found$/.test(answer.err);
  };

  // The first visible button of that text or label: narrow-window copies of
  // a button stay in the document while hidden.
  h.button = async (text) => {
    const all = await app.driver.findElements(
      By.xpath(`//button[normalize-space(.)=${JSON.stringify(text)} or @aria-label=${JSON.stringify(text)}]`));
    for (const b of all) if (await b.isDisplayed()) return b;
    if (all.length) return all[0];
    throw new Error(`no button ${text}`);
  };
  h.hasButton = async (text) => (await app.driver.findElements(
    By.xpath(`//button[normalize-space(.)=${JSON.stringify(text)} or @aria-label=${JSON.stringify(text)}]`))).length > 0;
  h.enabled = async (text) => (await h.button(text)).isEnabled();

  // Clicks like a user, once the element can take the click: visible,
  // enabled, at rest (the same box over two animation frames: a toast
  // sliding in, a dialog closing) and the topmost element at its centre. A
  // cover still moving away is waited for; past `ms` the test fails naming
  // what is in the way, so a cover that stays is still a failure.
  h.press = async (el, ms = PRESS_LIMIT) => {
    const end = Date.now() + ms;
    for (;;) {
      const blocked = await app.asyncScript(ACTIONABLE, el);
      if (blocked === null) break;
      if (Date.now() >= end) throw new Error(`the element is ${blocked}`);
      await sleep(50);
    }
    await el.click();
  };
  h.click = async (text) => h.press(await h.button(text));

  // A function's source for the page: the toasts shown, the visible buttons
  // (those of the innermost dialog while one is open, else the window's) and
  // the names of the buttons a toast's rectangle meets.
  h.toastCoverScript = `() => {
    const box = (el) => { const r = el.getBoundingClientRect(); return { l: r.left, t: r.top, r: r.right, b: r.bottom }; };
    const toasts = [...document.querySelectorAll("[data-toast-type]")].map(box);
    const dialogs = [...document.querySelectorAll('[role="dialog"]')];
    const scope = dialogs.at(-1) ?? document;
    // A button's part that can be seen: its box cut by every scrolling ancestor and the window.
    const seen = (el) => {
      let r = box(el);
      for (let p = el.parentElement; p; p = p.parentElement) {
        if (getComputedStyle(p).overflow === "visible") continue;
        const c = box(p);
        r = { l: Math.max(r.l, c.l), t: Math.max(r.t, c.t), r: Math.min(r.r, c.r), b: Math.min(r.b, c.b) };
      }
      r = { l: Math.max(r.l, 0), t: Math.max(r.t, 0), r: Math.min(r.r, window.innerWidth), b: Math.min(r.b, window.innerHeight) };
      return r.l < r.r && r.t < r.b ? r : null;
    };
    const buttons = [...scope.querySelectorAll("button")]
      .filter((b) => b.offsetParent !== null && !b.closest("[data-toast-type]"))
      .map((b) => ({ name: b.getAttribute("aria-label") || b.textContent.trim(), at: seen(b) }))
      .filter((b) => b.at !== null)
      .map((b) => ({ name: b.name, ...b.at }));
    const hits = [];
    for (const t of toasts) for (const b of buttons) if (t.l < b.r && b.l < t.r && t.t < b.b && b.t < t.b) hits.push(b.name);
    return { toasts: toasts.length, buttons: buttons.map((b) => b.name), hits, at: toasts };
  }`;
  /** The buttons a toast covers now (of the open dialog, or of the window). */
  h.toastCovers = async () => (await app.script(`return (${h.toastCoverScript})()`)).hits;
  const menuEntries = () =>
    app.script(`return [...document.querySelectorAll('[role="menu"] [role="menuitem"]')].map((b) => b.textContent.trim())`);
  // Right-clicks what `target()` finds until a menu is open (a card re-drawn
  // by a late load drops its menu); the menu's entries. A right-click waits
  // for its menu before the next one: two right-clicks within a double
  // click's time reach the page through the driver as a double click of the
  // main button.
  h.contextMenu = (target) =>
    until("the menu", async () => {
      const open = await menuEntries();
      if (open.length) return open;
      await app.driver.actions().contextClick(await target()).perform();
      return until("the menu after a right-click", async () => {
        const items = await menuEntries();
        return items.length ? items : null;
      }, 2000).catch(() => null);
    });
  h.menuItem = (text) => app.driver.findElement(By.xpath(`//button[@role="menuitem"][normalize-space(.)=${JSON.stringify(text)}]`));

  // A tab of the workspace or the settings, pressed again until it shows as
  // chosen: on a loaded machine a press can land while the bar still moves.
  h.openSection = (key) =>
    until(`the section ${key}`, async () => {
      const tab = await app.driver.findElement(By.css(`[data-section="${key}"]`));
      if ((await tab.getAttribute("aria-selected")) !== "true") await h.press(tab).catch(() => {});
      return (await tab.getAttribute("aria-selected")) === "true";
    });

  h.typeInto = async (label, text) => {
    const el = await h.field(label);
    // clear() does not reach React's state; empty it through the value setter.
    await app.script(
      `const el = arguments[0];
       const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
       Object.getOwnPropertyDescriptor(proto, "value").set.call(el, "");
       el.dispatchEvent(new Event("input", { bubbles: true }));`,
      el,
    );
    if (text) await el.sendKeys(...withShift(text));
  };

  /** Sets a select's choice or an input's value (a date field's day) through the native value setter and the event React listens to. */
  h.setValue = (el, value) =>
    app.script(
      `const el = arguments[0];
       const proto = el instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
       Object.getOwnPropertyDescriptor(proto, "value").set.call(el, arguments[1]);
       el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }));`,
      el,
      value,
    );

  // The screen's own alert; toasts are alerts too, outside the screen.
  h.alertText = () =>
    until("an alert", () => app.script(`return document.querySelector('[data-screen] [role="alert"]')?.textContent ?? null`));
  // The toasts shown now, after those shown and gone since the last look: a
  // success toast lasts two seconds, which a poll can outlast on a loaded machine.
  h.toasts = () =>
    app.script(`const t = window.__briselTest;
      const now = t.toasts.getState().toasts;
      const current = new Set(now.map((n) => n.id));
      const gone = (t.shownToasts?.splice(0) ?? []).filter((n) => !current.has(n.id));
      return [...gone, ...now].map((n) => n.message);`);
  h.toastShown = (message) => until(`the toast ${message}`, async () => (await h.toasts()).includes(message));
  h.lastToast = async () => (await h.toasts()).at(-1) ?? null;
  /** Closes every toast with its close button. Error toasts stay until closed. */
  h.closeToasts = async () => {
    // The buttons are clicked in the page, not at their place on the screen:
    // a toast still sliding in can leave a click at its old place to land on
    // what lies under it (a dialog's backdrop, which closes the dialog).
    await until("no toast", () =>
      app.script(`document.querySelectorAll("[data-toast-type] button").forEach((b) => b.click());
                  return document.querySelectorAll("[data-toast-type]").length === 0;`));
  };

  /** Lets the next native dialog of the host answer `answer`: a path, null for cancel, or
   *  {folder} for a save dialog whose offered file name the user keeps in that folder. */
  h.answerDialog = async (...answers) => {
    const r = await app.invoke("test_queue_dialog_answers", { answers });
    if (r.err) throw new Error(r.err);
  };

  /** Drags `paths` onto the window at a physical position, as the host reports a user's drag. */
  h.dropFiles = async (paths, x = 10, y = 10) => {
    const r = await app.invoke("test_emit_drop", { paths, x, y });
    if (r.err) throw new Error(r.err);
  };

  // An open ticket without a timer asks to start one; `answer` is the button
  // of that question to press.
  h.answerTimerPrompt = async (answer = "Abbrechen") => {
    const button = await until("the timer prompt", async () =>
      (await app.driver.findElements(By.xpath(`//*[@role="dialog"][contains(., "Timer für dieses Ticket starten?")]//button[normalize-space(.)="${answer}"]`)))[0]);
    await h.press(button);
    await until("the prompt closed", () => app.script(`return !document.querySelector('[role="dialog"]')`));
  };
  /** Opens the ticket's detail as a link to it does, and answers its timer prompt with `answer`. */
  h.openTicket = async (id, answer = "Abbrechen") => {
    await app.script(`window.dispatchEvent(new CustomEvent("brisel:navigate", { detail: { ticketId: ${JSON.stringify(id)} } }))`);
    await until(`the detail of ${id}`, () => app.script(`return !!document.querySelector('[data-ticket-id=${JSON.stringify(id)}]')`));
    await h.answerTimerPrompt(answer);
  };

  h.lockPage = async () => {
    await app.script("window.__briselTest.auth.getState().lock()");
    await h.waitScreen("lock");
  };
  h.unlockWith = async (password) => {
    await h.typeInto("Master-Passwort", password);
    await h.click("Entsperren");
    await h.waitScreen("main");
  };
  return h;
}

/** A command through the bridge that must succeed: its answer, else the test fails with the error. */
export const seeder = (app) => async (cmd, args) => {
  const r = await app.invoke(cmd, args);
  if (r.err) throw new Error(`${cmd}: ${r.err}`);
  return r.ok;
};

/** Sets up a new vault with `password` through the bridge and unlocks it in the window. */
export async function setUpUnlockedVault(app, password) {
  const h = pageHelpers(app);
  const setup = await app.invoke("setup_master_password", { password });
  if (setup.err) throw new Error(`setup_master_password: ${setup.err}`);
  const recovery = await app.invoke("generate_recovery_key", { masterPassword: password });
  if (!recovery.ok?.key) throw new Error(`generate_recovery_key: ${recovery.err}`);
  await app.script("return window.__briselTest.auth.getState().checkFirstRun()");
  await h.waitScreen("lock");
  await h.unlockWith(password);
}

export const VAULT_PASSWORD = "Kl4r-Wass3r!Berg-2026";

/**
 * The window `name`, closed after the file's tests, with the page's helpers
 * and the seeder; a vault is set up with `password` and unlocked. Where the
 * build lacks the vault or one of the commands `probes` names (each
 * [command, args]), no vault is made and `skip` is `reason` (for node:test).
 */
export async function openVaultWindow(name, { probes = [], reason, password = VAULT_PASSWORD, ...options } = {}) {
  const app = await openApp(name, options);
  after(async () => {
    await app?.close();
  });
  const h = pageHelpers(app);
  await until("the page's test hooks", () => app.script("return !!window.__briselTest"));
  let lacks = await h.lacks("check_first_run");
  for (const [command, args] of probes) lacks ||= await h.lacks(command, args);
  const skip = lacks && reason;
  if (!skip) await setUpUnlockedVault(app, password);
  return { app, h, seed: seeder(app), skip };
}

/** A fresh workspace of the tenant: the view is made anew for every tenant choice. */
export async function openTenantWorkspace(app, id) {
  await app.script("return window.__briselTest.tenants.getState().fetchTenants()");
  await app.script("window.__briselTest.tenants.getState().selectTenant(null)");
  await until("the workspace closed", () => app.script(`return !document.querySelector('[data-tenant-id]')`));
  await app.script(`window.__briselTest.tenants.getState().selectTenant(${JSON.stringify(id)})`);
  await until("the workspace", () => app.script(`return !!document.querySelector('[role="tablist"]')`));
}

/** The tenant's workspace afresh once its risk panel is drawn; with `expand` the panel's body is open too. */
export async function openRiskPanel(app, tenantId, { expand = false } = {}) {
  await openTenantWorkspace(app, tenantId);
  await until("the risk panel", () => pageHelpers(app).present('[data-testid="risk-panel-toggle"]'));
  if (expand) await expandRiskPanel(app);
}
export const riskPanelExpanded = async (app) =>
  (await pageHelpers(app).css('[data-testid="risk-panel-toggle"]').getAttribute("aria-expanded")) === "true";
/** Opens the risk panel's body unless it is open. */
export async function expandRiskPanel(app) {
  const h = pageHelpers(app);
  if (!(await riskPanelExpanded(app))) await h.press(await h.css('[data-testid="risk-panel-toggle"]'));
  await until("the panel's body", () => h.present('[data-testid="risk-panel-body"]'));
}

/**
 * Runs an async page function body with `t` (window.__briselTest) and the
 * given arguments as `arguments`; answers {ok} or {err} with the error text.
 */
export const inPageOf = (app) => (body, ...args) =>
  app.asyncScript(
    `const done = arguments[arguments.length - 1];
     const t = window.__briselTest;
     (async (...a) => { ${body} })(...Array.from(arguments).slice(0, -1))
       .then((ok) => done({ ok: ok ?? null }), (e) => done({ err: typeof e === "string" ? e : String(e?.message ?? e) }));`,
    ...args,
  );
