// The trash, the activity feed and the handbook in the real window: entries
// deleted in a tenant are restored, deleted one by one and emptied; the feed
// pages through the audit trail by day; the handbook is searched in both
// languages.
import assert from "node:assert/strict";
import { after, test } from "node:test";
import { By } from "selenium-webdriver";
import { openApp } from "../harness.mjs";
import { pageHelpers, setUpUnlockedVault, until } from "../page.mjs";

const STRONG = "Papier-Korb!Leeren-2026";

const app = await openApp("trash-activity-handbook");
after(async () => {
  await app?.close();
});
const h = pageHelpers(app);
await until("the page's test hooks", () => app.script("return !!window.__briselTest"));

const lacks = (await h.lacks("check_first_run")) || (await h.lacks("get_trash")) || (await h.lacks("get_activity_feed"));
const skip = lacks && "the vault, trash or activity commands are not in this build";

if (!lacks) await setUpUnlockedVault(app, STRONG);

const seed = async (cmd, args) => {
  const r = await app.invoke(cmd, args);
  assert.ok(!r.err, `${cmd}: ${r.err}`);
  return r.ok;
};
const waitToast = (text) => until(`the toast ${text}`, async () => (await h.toasts()).includes(text));
const trashNames = () =>
  app.script(`return [...document.querySelectorAll("[data-trash-entry]")].map((e) => e.getAttribute("data-trash-name"))`);
const confirm = async (message) => {
  await until("the question", () =>
    app.script(`return document.querySelector('[role="dialog"]')?.textContent.includes(${JSON.stringify(message)}) ?? false`),
  );
  await h.press(await app.driver.findElement(By.css('[data-testid="confirm-dialog-confirm"]')));
  await until("the dialog closed", () => app.script(`return !document.querySelector('[role="dialog"]')`));
};
const openView = async (label, testId) => {
  await h.click(label);
  await until(`the view ${label}`, () => app.script(`return !!document.querySelector('[data-testid="${testId}"]')`));
};

test("restore, delete one and empty the trash", { skip }, async () => {
  const tenant = await seed("create_tenant", { input: { name: "Papier GmbH" } });
  const names = ["Drucker", "Firewall", "NAS", "Router", "Switch", "WLAN"];
  for (const name of names) {
    const c = await seed("create_credential", { input: { tenant_id: tenant.id, name, type: "server", password: "Geheim-123!" } });
    await seed("delete_credential", { id: c.id });
  }
  await app.script("return window.__briselTest.tenants.getState().fetchTenants()");
  // A load that fails (the back end's vault is closed behind the page's back)
  // offers a retry, which loads once the vault is open again.
  await seed("lock", {});
  await openView("Papierkorb", "trash-view");
  const failure = () => app.script(`return document.querySelector('[data-testid="trash-load-error"]')?.textContent ?? null`);
  await until("the load failure", failure);
  assert.match(await failure(), /^Laden fehlgeschlagen: Authentifizierungsfehler/);
  await app.screenshot("trash-load-failed.png");
  await seed("unlock", { password: STRONG });
  await h.click("Erneut versuchen");
  await until("six entries", async () => (await trashNames()).length === 6);
  assert.deepEqual([...(await trashNames())].sort(), names);
  const meta = await app.script(`return document.querySelector('[data-testid="trash-entry-meta"]').textContent`);
  assert.match(meta, /^Zugang · Papier GmbH · noch (29|30) Tage$/);
  await app.screenshot("trash-list.png");

  const first = (await trashNames())[0];
  await h.press(await app.driver.findElement(By.xpath(`//li[@data-trash-name="${first}"]//button[normalize-space(.)="Wiederherstellen"]`)));
  await waitToast("Wiederhergestellt");
  await until("five entries", async () => (await trashNames()).length === 5);
  const back = await seed("get_credentials", { tenantId: tenant.id });
  assert.deepEqual(back.map((c) => c.name), [first], "the credential is back in its tenant");

  const second = (await trashNames())[0];
  await h.press(await app.driver.findElement(By.xpath(`//li[@data-trash-name="${second}"]//button[normalize-space(.)="Löschen"]`)));
  await confirm("Diesen Eintrag endgültig und unwiderruflich löschen?");
  await waitToast("Endgültig gelöscht");
  await until("four entries", async () => (await trashNames()).length === 4);
  assert.ok(!(await trashNames()).includes(second));

  await h.closeToasts();
  await h.click("Alles endgültig löschen");
  await confirm("Alle Einträge im Papierkorb endgültig löschen?");
  await waitToast("4 Endgültig gelöscht");
  await until("the empty trash", () => app.script(`return document.querySelector('[data-testid="trash-empty"]')?.textContent ?? null`));
  assert.equal(await app.script(`return document.querySelector('[data-testid="trash-empty"]').textContent`), "Papierkorb ist leer.");
  assert.deepEqual(await seed("get_trash", {}), []);
  await app.screenshot("trash-empty.png");
  await h.closeToasts();
});

test("the activity feed pages by 50 and heads its days", { skip }, async () => {
  // Enough audit entries for a full first page and a short second one.
  const tenant = await seed("create_tenant", { input: { name: "Protokoll AG" } });
  let total = (await seed("get_activity_feed", { limit: 1000 })).length;
  for (let i = 0; total < 70; i += 1, total += 1) {
    await seed("create_credential", { input: { tenant_id: tenant.id, name: `Zugang ${i}` } });
  }
  total = (await seed("get_activity_feed", { limit: 1000 })).length;
  assert.ok(total > 50 && total < 100, `${total} entries`);

  // The page's clock stands where the page started, the back end stamps by
  // the real one: the page's is moved on to the newest entry, so that a run
  // beside midnight heads the same days as any other. Seeding that ran over
  // midnight leaves two days on the first page.
  const firstPage = await seed("get_activity_feed", { limit: 50 });
  const newestAt = Date.parse(`${firstPage[0].created_at.replace(" ", "T")}Z`);
  const pageClockTo = (ms) =>
    app.script("const c = window.__briselTest.idleClock; c.advance(Math.max(0, arguments[0] - c.now()))", ms);
  await pageClockTo(newestAt);
  const day = (e) => e.created_at.slice(0, 10);
  const today = day(firstPage[0]);
  const heads = [...new Set(firstPage.map(day))].map((d) => (d === today ? "Heute" : "Gestern"));

  await openView("Kürzliche Aktivitäten", "activity-feed");
  // The entries each day holds: a long day draws only those near the screen and tells how many it holds.
  const rows = () =>
    app.script(`return [...document.querySelectorAll("[data-activity-day]")].reduce((n, day) => {
      const list = day.querySelector("[data-virtual-list]");
      return n + (list ? Number(list.getAttribute("data-rows")) : day.querySelectorAll("[data-activity-action]").length);
    }, 0)`);
  await until("the first page", async () => (await rows()) === 50);
  const headings = () => app.script(`return [...document.querySelectorAll("[data-activity-day] h2")].map((e) => e.textContent)`);
  assert.deepEqual(await headings(), heads);
  const newest = await app.script(`return document.querySelector("[data-activity-action]").textContent`);
  assert.match(newest, /^Zugang \d+ erstellt/);
  await app.screenshot("activity-feed.png");
  await h.click("Mehr laden...");
  await until("the second page", async () => (await rows()) === total);
  assert.equal(await h.hasButton("Mehr laden..."), false);

  // A day later (on the page's clock) the same entries stand under "Gestern";
  // the idle lock has struck by then.
  await pageClockTo(newestAt + 24 * 3600 * 1000);
  await h.waitScreen("lock");
  await h.unlockWith(STRONG);
  await openView("Kürzliche Aktivitäten", "activity-feed");
  await until("yesterday's heading", async () => (await headings()).includes("Gestern"));
});

test("the handbook in German and English", { skip }, async () => {
  await openView("Handbuch", "handbook");
  const titles = () =>
    app.script(`return [...document.querySelectorAll("[data-handbook-article]")].map((e) => e.getAttribute("data-handbook-article"))`);
  const categories = () =>
    app.script(`return [...document.querySelectorAll("[data-handbook-category]")].map((e) => e.getAttribute("data-handbook-category"))`);
  await until("42 articles", async () => (await titles()).length === 42);
  assert.deepEqual(await categories(), ["start", "data", "tools", "security", "ui", "advanced"]);
  assert.ok((await titles()).includes("Plausibilität (Insights)"));
  await app.screenshot("handbook.png");

  await h.typeInto("Handbuch durchsuchen", "SECRET SERVICE");
  await until("one hit", async () => JSON.stringify(await titles()) === '["Smartphone-Pairing"]');
  await h.press(await app.driver.findElement(By.css('[data-handbook-article="Smartphone-Pairing"] button')));
  await until("the article's text", () =>
    app.script(`return document.querySelector('[data-testid="handbook-content"]')?.textContent.includes("Secret Service") ?? false`),
  );
  await app.screenshot("handbook-article.png");
  await h.typeInto("Handbuch durchsuchen", "kein solches wort");
  await until("nothing found", () => app.script(`return document.querySelector('[data-testid="handbook-nothing"]')?.textContent ?? null`));
  assert.equal(await app.script(`return document.querySelector('[data-testid="handbook-nothing"]').textContent`), "Nichts gefunden.");

  await app.script(`return window.__briselTest.i18n.changeLanguage("en")`);
  await h.typeInto("Search the handbook", "");
  await until("42 English articles", async () => (await titles()).includes("Offline Mode") && (await titles()).length === 42);
  assert.equal(await app.script(`return document.querySelector('[data-handbook-category="ui"] h2').textContent`), "Interface");
  await h.typeInto("Search the handbook", "no such word");
  await until("nothing found in English", () =>
    app.script(`return document.querySelector('[data-testid="handbook-nothing"]')?.textContent === "Nothing found."`),
  );
  await app.screenshot("handbook-en.png");
  await app.script(`return window.__briselTest.i18n.changeLanguage("de")`);
});
