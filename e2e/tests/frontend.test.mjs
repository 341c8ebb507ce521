// The front-end foundation in the real window: root screens, the command
// bridge as the page sees it, page-settings failures, theme, error boundary
// and the forwarding of page log records into the back end's log.
// The page must come from the automation build (`npm run build:automation`),
// which carries the page's test hooks on window.__briselTest.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { openApp, sleep } from "../harness.mjs";

let app;

async function until(what, fn, ms = 10000) {
  const end = Date.now() + ms;
  let last;
  while (Date.now() < end) {
    last = await fn().catch((e) => `error: ${e}`);
    if (last) return last;
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
}

const screen = () => app.script(`return document.querySelector("[data-screen]")?.getAttribute("data-screen") ?? null`);

// Calls a page function given as source text (receiving window.__briselTest)
// and reports {ok} or {err, type}, so that a rejection's exact form is seen.
async function inPage(fnSource, ...args) {
  return app.asyncScript(
    `const done = arguments[arguments.length - 1];
     const args = Array.from(arguments).slice(0, -1);
     Promise.resolve()
       .then(() => (${fnSource})(window.__briselTest, ...args))
       .then((v) => done({ ok: v === undefined ? null : v }), (e) => done({ err: typeof e === "string" ? e : String(e), type: typeof e }));`,
    ...args,
  );
}

async function reload() {
  await app.driver.navigate().refresh();
  await app.waitForPage();
  await until("the page's test hooks", () => app.script("return !!window.__briselTest"));
}

before(async () => {
  app = await openApp("frontend");
  await until("the page's test hooks", () => app.script("return !!window.__briselTest"), 10000).catch(() => {
    throw new Error("the page has no test hooks: the automation build must build the front end with `npm run build:automation`");
  });
});

after(async () => {
  await app?.close();
});

test("the splash comes first, then the screen that the first-run answer chooses", async () => {
  const firstRun = await app.invoke("check_first_run");
  await until("a screen after the splash", async () => (await screen()) !== "splash" && (await screen()));
  const screens = await app.script("return window.__briselTest.screens.slice()");
  assert.equal(screens[0], "splash");
  if (firstRun.err === "Command check_first_run not found") {
    // Without the command the question stays unanswered and the page keeps
    // its starting state (first run).
    assert.deepEqual(screens, ["splash", "first-run"]);
  } else {
    assert.equal(firstRun.ok, true, "a fresh data directory is a first run");
    assert.deepEqual(screens, ["splash", "first-run"]);
  }
  assert.equal(await app.script(`return document.querySelector("h1").textContent`), "Willkommen bei BRISEL");
  await app.screenshot("frontend-first-run.png");
});

test("a back-end rejection reaches the page as the unchanged string", async () => {
  assert.deepEqual(await inPage(`(T) => T.invokeCommand("no_such")`), { err: "Command no_such not found", type: "string" });
  const direct = await app.invoke("get_setting", { key: "theme" });
  const viaCatalogue = await inPage(`(T) => T.api.getSetting("theme")`);
  assert.ok(direct.err, "no vault is open, so get_setting fails");
  assert.deepEqual(viaCatalogue, { err: direct.err, type: "string" });
  const ui = await inPage(`(T) => T.api.unlock("wrong")`);
  assert.equal(ui.type, "string");
});

test("a failed settings write shows the error toast once", async () => {
  const direct = await app.invoke("set_setting", { key: "currency", value: "$" });
  assert.ok(direct.err, "no vault is open, so set_setting fails");
  await app.script(`window.__briselTest.toasts.setState({ toasts: [] }); window.__briselTest.settings.getState().setCurrency("$");`);
  const toasts = await until("the persist-error toast", async () => {
    const list = await app.script(`return window.__briselTest.toasts.getState().toasts.map((t) => t.type + "|" + t.message)`);
    return list.length > 0 && list;
  });
  await sleep(300);
  assert.deepEqual(await app.script(`return window.__briselTest.toasts.getState().toasts.map((t) => t.type + "|" + t.message)`), toasts);
  assert.deepEqual(toasts, [`error|Einstellung "currency" konnte nicht gespeichert werden: ${direct.err}`]);
  const shown = await app.script(`return [...document.querySelectorAll('[role="alert"]')].map((e) => e.textContent)`);
  assert.deepEqual(shown, [`Einstellung "currency" konnte nicht gespeichert werden: ${direct.err}`]);
  assert.equal(await app.script(`return window.__briselTest.settings.getState().currency`), "$");
  await app.screenshot("frontend-persist-error.png");
  await app.script(`window.__briselTest.toasts.setState({ toasts: [] })`);
});

test("the theme classes give the theme's colours", async () => {
  const cases = [
    ["", { bg: "rgb(250, 250, 249)", text: "rgb(26, 26, 30)", error: "rgb(184, 84, 80)", size: "16px" }],
    ["dark", { bg: "rgb(26, 26, 30)", text: "rgb(232, 232, 230)", error: "rgb(184, 84, 80)", size: "16px" }],
    ["high-contrast", { bg: "rgb(255, 255, 255)", text: "rgb(0, 0, 0)", error: "rgb(204, 0, 0)", size: "16px" }],
    ["high-contrast dark", { bg: "rgb(0, 0, 0)", text: "rgb(255, 255, 255)", error: "rgb(255, 68, 68)", size: "16px" }],
    ["font-large", { bg: "rgb(250, 250, 249)", text: "rgb(26, 26, 30)", error: "rgb(184, 84, 80)", size: "18px" }],
    ["font-xlarge dark", { bg: "rgb(26, 26, 30)", text: "rgb(232, 232, 230)", error: "rgb(184, 84, 80)", size: "20px" }],
  ];
  for (const [classes, expected] of cases) {
    const got = await app.script(
      `const root = document.documentElement;
       const before = root.className;
       root.className = arguments[0];
       const probe = document.createElement("span");
       probe.style.color = "var(--color-error)";
       document.body.appendChild(probe);
       const out = {
         bg: getComputedStyle(document.body).backgroundColor,
         text: getComputedStyle(document.body).color,
         error: getComputedStyle(probe).color,
         size: getComputedStyle(root).fontSize,
       };
       probe.remove();
       root.className = before;
       return out;`,
      classes,
    );
    assert.deepEqual(got, expected, `classes "${classes}"`);
  }
  // The store's setters switch the classes on the document element.
  await app.script(`const s = window.__briselTest.settings.getState(); s.setTheme("dark"); s.setFontSize("xlarge");`);
  assert.equal(await app.script("return document.documentElement.className"), "dark font-xlarge");
  await app.screenshot("frontend-dark.png");
  await app.script(`const s = window.__briselTest.settings.getState(); s.setTheme("light"); s.setFontSize("normal");`);
  assert.equal(await app.script("return document.documentElement.className"), "");
  await app.script(`window.__briselTest.toasts.setState({ toasts: [] })`);
});

test("the error boundary's card speaks German, or English when the page was last shown in English", async () => {
  await app.script(`window.__briselTest.crash("Absichtlicher Renderfehler")`);
  await until("the error card", async () => (await screen()) === "error-boundary");
  const card = () =>
    app.script(`return {
      title: document.querySelector("h1").textContent,
      message: document.querySelector("pre").textContent,
      tooltip: document.querySelector("pre").title,
      button: document.querySelector("button").textContent }`);
  assert.deepEqual(await card(), {
    title: "Ein unerwarteter Fehler ist aufgetreten",
    message: "Absichtlicher Renderfehler",
    tooltip: "Klicken zum Kopieren",
    button: "Erneut versuchen",
  });
  await app.screenshot("frontend-error-de.png");

  // Retrying while the failure persists shows the card again, now in English.
  await app.script(`localStorage.setItem("brisel.language", "en"); document.querySelector("button").click()`);
  await until("the English card", async () => (await card()).title === "An unexpected error occurred");
  assert.deepEqual(await card(), {
    title: "An unexpected error occurred",
    message: "Absichtlicher Renderfehler",
    tooltip: "Click to copy",
    button: "Try again",
  });
  await app.screenshot("frontend-error-en.png");

  await app.script(`window.__briselTest.crash(null); document.querySelector("button").click()`);
  await until("the screen again", async () => (await screen()) === "first-run");
  await app.script(`localStorage.setItem("brisel.language", "de")`);
});

test("page log records reach logs/brisel.log, 30 per page load, cut to their limits", async () => {
  await reload();
  const logFile = path.join(app.dataDir, "logs", "brisel.log");
  const marker = `E2E${Date.now()}`;
  const longContext = "C".repeat(150);
  await app.script(
    `const [marker, longContext] = arguments;
     const log = window.__briselTest.log;
     log.warn(marker, "x".repeat(5000));
     log.error(longContext, marker + " long context");
     for (let i = 3; i <= 31; i++) log.warn(marker, marker + " record " + i);`,
    marker,
    longContext,
  );
  const lines = await until("the forwarded records", async () => {
    const text = fs.existsSync(logFile) ? fs.readFileSync(logFile, "utf8") : "";
    const mine = text.split("\n").filter((l) => l.includes(marker));
    return mine.length >= 30 && mine;
  });
  await sleep(500);
  const final = fs.readFileSync(logFile, "utf8").split("\n").filter((l) => l.includes(marker));
  assert.equal(final.length, 30, "the 31st record stays in the console");
  assert.deepEqual(final, lines);
  assert.ok(final.some((l) => l.includes(`[FE:${marker}] ${marker} record 30`)));
  assert.ok(!final.some((l) => l.includes("record 31")));
  const long = final.find((l) => l.includes(`[FE:${marker}] x`));
  const xs = long.slice(long.indexOf(`[FE:${marker}] `) + `[FE:${marker}] `.length);
  assert.equal(xs.trimEnd(), "x".repeat(2000));
  const cut = final.find((l) => l.includes(`${marker} long context`));
  assert.ok(cut.includes(`[FE:${"C".repeat(100)}] ${marker} long context`), cut);
});
