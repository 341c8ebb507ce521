// A customer with thousands of credentials in the real window: the grid draws
// only the cards near the screen, the filter narrows it, a card far down is
// edited and saved with the grid left where it was, and a record opened from
// elsewhere is scrolled into view and marked. Its passwords have no second
// factor and its systems no backup solution, so the risk panel holds 5,200
// findings: the workspace still opens on its records at every visit.
import assert from "node:assert/strict";
import { after, test } from "node:test";
import { By, Key } from "selenium-webdriver";
import { openApp } from "../harness.mjs";
import { inPageOf, openTenantWorkspace, pageHelpers, seeder, setUpUnlockedVault, until } from "../page.mjs";

const STRONG = "Kl4r-Wass3r!Berg-2026";
const COUNT = 5000;
const SYSTEMS = 200;

const app = await openApp("large-tenant");
after(async () => {
  await app?.close();
});
const h = pageHelpers(app);
const inPage = inPageOf(app);
await until("the page's test hooks", () => app.script("return !!window.__briselTest"));
const lacks = (await h.lacks("check_first_run")) || (await h.lacks("get_credentials", { tenantId: "x" }));
const skip = lacks && "the vault or credential commands are not in this build";

const seed = seeder(app);
let tenant;
let other;
if (!lacks) {
  await setUpUnlockedVault(app, STRONG);
  tenant = await seed("create_tenant", { input: { name: "Grosskunde AG" } });
  // Seeded from inside the page, a few hundred per script: thousands of
  // round trips from here would take minutes, one script for all of them
  // outlasts the driver's script limit on a loaded machine.
  const CHUNK = 250;
  let seeded = {};
  for (let from = 0; from < COUNT && !seeded.err; from += CHUNK)
    seeded = await inPage(
      `const [id, from, to] = a;
       for (let i = from; i < to; i++)
         await window.__BRISEL__.invoke("create_credential", { input: { tenant_id: id, name: "Zugang " + i, username: "u" + i, password: "Geheim-" + i } });`,
      tenant.id,
      from,
      Math.min(COUNT, from + CHUNK),
    );
  if (seeded.err) throw new Error(`seeding: ${seeded.err}`);
  seeded = await inPage(
    `const [id, count] = a;
     for (let i = 0; i < count; i++)
       await window.__BRISEL__.invoke("create_infrastructure", { input: { tenant_id: id, name: "Server " + i, type: "server" } });`,
    tenant.id,
    SYSTEMS,
  );
  if (seeded.err) throw new Error(`seeding the systems: ${seeded.err}`);
  other = await seed("create_tenant", { input: { name: "Kleinkunde KG" } });
  await seed("create_credential", { input: { tenant_id: other.id, name: "Router", username: "admin" } });
}

const scrollTop = () => app.script(`return document.querySelector("main").scrollTop`);
const drawnCards = () => app.script(`return document.querySelectorAll("[data-credential]").length`);
const gridRows = () => app.script(`return Number(document.querySelector('[data-testid="credential-grid"]')?.getAttribute("data-rows") ?? -1)`);
/** The card's place on the screen: "above", "below" or "on screen" (within the main area). */
const placeOf = (name) =>
  app.script(
    `const card = document.querySelector('[data-credential="' + arguments[0] + '"]');
     if (!card) return "not drawn";
     const area = document.querySelector("main").getBoundingClientRect();
     const r = card.getBoundingClientRect();
     return r.bottom <= area.top ? "above" : r.top >= area.bottom ? "below" : "on screen";`,
    name,
  );

/** The customer's workspace opened afresh: the risk panel on its line with its findings' counts, the filter and the first card on screen. */
async function opensOnItsRecords(id, visit) {
  await openTenantWorkspace(app, id);
  await until(`the risk panel (${visit})`, () => h.present('[data-testid="risk-panel-toggle"]'));
  await until(`the whole list in the grid (${visit})`, async () => (await gridRows()) === COUNT);
  await until(`the first cards (${visit})`, async () => (await placeOf("Zugang 0")) === "on screen");
  assert.equal(await panelOpen(), false, `the panel stays on its line (${visit})`);
  assert.match(await h.text('[data-testid="risk-panel-toggle"]'), /200 kritisch.*5000 mittel/);
  assert.equal(await onScreen('[aria-label="Suche..."]'), true, `the filter is on screen (${visit})`);
  assert.equal(await scrollTop(), 0);
}
const panelOpen = async () => (await h.css('[data-testid="risk-panel-toggle"]').getAttribute("aria-expanded")) === "true";
const onScreen = (selector) =>
  app.script(
    `const el = document.querySelector(arguments[0]);
     const area = document.querySelector("main").getBoundingClientRect();
     const r = el?.getBoundingClientRect();
     return !!r && r.top >= area.top && r.bottom <= area.bottom;`,
    selector,
  );

test("the grid of 5,000 credentials: search, edit one far down, and the grid stays where it was", { skip }, async () => {
  await opensOnItsRecords(tenant.id, "the first visit");
  await app.screenshot("large-tenant-opened.png");
  const drawn = await drawnCards();
  assert.ok(drawn > 0 && drawn < 100, `only the cards near the screen are drawn, not ${drawn}`);
  assert.equal(await app.script(`return document.querySelector('[data-badge="credentials"]').textContent`), String(COUNT));

  // "Zugang 4", "Zugang 40" … "Zugang 4999": 1,111 of them, in name order.
  await h.typeInto("Suche...", "Zugang 4");
  await until("the filtered grid", async () => (await gridRows()) === 1111);
  assert.equal(await placeOf("Zugang 1"), "not drawn");

  // Down to the end of the grid, as the wheel does.
  await app.script(`const m = document.querySelector("main"); m.scrollTop = m.scrollHeight;`);
  await until("the last cards", async () => (await placeOf("Zugang 4999")) === "on screen");
  assert.equal(await placeOf("Zugang 4998"), "on screen");
  const card = await app.driver.findElement(By.css('[data-credential="Zugang 4998"]'));
  await app.driver.actions().doubleClick(card).perform();
  await until("the dialog", () => app.driver.findElement(By.css('[data-testid="credential-dialog"]')));
  assert.equal(await h.value("Bezeichnung"), "Zugang 4998");
  const before = await scrollTop();
  assert.ok(before > 50000, `the grid is scrolled far down (${before})`);

  await h.typeInto("Benutzername", "neu-4998");
  await h.click("Speichern");
  await until("the toast", async () => (await h.toasts()).includes("Zugang aktualisiert"));
  await until("the dialog closed", async () => (await app.driver.findElements(By.css('[data-testid="credential-dialog"]'))).length === 0);
  await until("the saved name in the card", () =>
    app.script(`return document.querySelector('[data-credential="Zugang 4998"]')?.textContent.includes("neu-4998") ?? false`));
  assert.equal(await placeOf("Zugang 4998"), "on screen", "the edited card stays on screen");
  assert.ok(Math.abs((await scrollTop()) - before) <= 2, `the grid stays where it was (${before} → ${await scrollTop()})`);
  assert.equal(await gridRows(), 1111, "the filter stays");
  await app.screenshot("large-tenant-after-save.png");

  // A card's menu opens where it was asked for, above the cards below it
  // (the top one on screen, whose menu has room below the pointer).
  const topCard = await app.script(
    `const area = document.querySelector("main").getBoundingClientRect();
     return [...document.querySelectorAll("[data-credential]")].find((c) => c.getBoundingClientRect().top >= area.top);`,
  );
  const topName = await topCard.getAttribute("data-credential");
  await app.driver.actions().contextClick(topCard).perform();
  await until("the card's menu", () => app.driver.findElement(By.css('[role="menu"]')));
  const menu = await app.script(
    `const m = document.querySelector('[role="menu"]').getBoundingClientRect();
     const c = document.querySelector('[data-credential="' + arguments[0] + '"]').getBoundingClientRect();
     const hit = document.elementFromPoint(m.left + m.width / 2, m.bottom - 8);
     return { dx: m.left - (c.left + c.width / 2), dy: m.top - (c.top + c.height / 2), onTop: !!hit?.closest('[role="menu"]') };`,
    topName,
  );
  assert.ok(Math.abs(menu.dx) <= 2 && Math.abs(menu.dy) <= 2, `the menu opens at the pointer (${menu.dx}, ${menu.dy})`);
  assert.ok(menu.onTop, "no card below covers the menu");
  await app.driver.actions().sendKeys(Key.ESCAPE).perform();
  await until("the menu closed", async () => (await app.driver.findElements(By.css('[role="menu"]'))).length === 0);

  // The keyboard walks on from the card into the next one, drawn below it.
  const edit = await app.driver.findElement(By.css('[data-credential="Zugang 4998"] [aria-label="Bearbeiten"]'));
  await app.script("arguments[0].focus()", edit);
  const focusedCard = () => app.script(`return document.activeElement?.closest("[data-credential]")?.getAttribute("data-credential") ?? null`);
  for (let i = 0; i < 6 && (await focusedCard()) === "Zugang 4998"; i++) await app.driver.actions().sendKeys(Key.TAB).perform();
  assert.equal(await focusedCard(), "Zugang 4999");
});

test("a record opened from elsewhere is scrolled into view and marked", { skip }, async () => {
  await h.typeInto("Suche...", "");
  await until("the whole list again", async () => (await gridRows()) === COUNT);
  await app.script(`document.querySelector("main").scrollTop = 0`);
  await until("the top of the grid", async () => (await placeOf("Zugang 0")) === "on screen");
  // Name order puts "Zugang 3999" among the last thousand.
  const far = (await seed("get_credentials", { tenantId: tenant.id })).find((c) => c.name === "Zugang 3999");
  assert.equal(await placeOf("Zugang 3999"), "not drawn");
  await app.script(
    `window.__briselTest.focus.getState().focusEntity({ tenantId: arguments[0], section: "credentials", entityId: arguments[1], action: "highlight" })`,
    tenant.id,
    far.id,
  );
  await until("the record on screen and marked", () =>
    app.script(`const c = document.querySelector('[data-entity-id="' + arguments[0] + '"]');
                return !!c && c.getAttribute("data-found") === "true";`, far.id));
  assert.equal(await placeOf("Zugang 3999"), "on screen");
  await app.screenshot("large-tenant-found.png");

  // A hit of the global search opens the credential's edit dialog; the grid
  // behind it has moved to the card, which is on screen once the dialog closes.
  await app.script(`document.querySelector("main").scrollTop = 0`);
  await until("the top of the grid again", async () => (await placeOf("Zugang 0")) === "on screen");
  const hit = (await seed("get_credentials", { tenantId: tenant.id })).find((c) => c.name === "Zugang 4990");
  await h.typeInto("Globale Suche", "Zugang 4990");
  const option = `hit-credential-${hit.id}`;
  await until("the search hit", () => app.script(`return !!document.querySelector('[data-search-option="' + arguments[0] + '"]')`, option));
  await app.driver.findElement(By.css(`[data-search-option="${option}"]`)).click();
  await until("the dialog", () => app.driver.findElement(By.css('[data-testid="credential-dialog"]')));
  assert.equal(await h.value("Bezeichnung"), "Zugang 4990");
  await h.click("Abbrechen");
  await until("the dialog closed", async () => (await app.driver.findElements(By.css('[data-testid="credential-dialog"]'))).length === 0);
  await until("the card on screen", async () => (await placeOf("Zugang 4990")) === "on screen");
  // Drawn: two frames after the last change.
  await app.asyncScript("const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done()));");
  await app.screenshot("large-tenant-search-hit.png");
});

test("at every visit the customer opens on its records; its findings are grouped, and the person's open panel stays open", { skip }, async () => {
  await h.typeInto("Suche...", "");
  await openTenantWorkspace(app, other.id);
  await opensOnItsRecords(tenant.id, "after another customer");
  await h.lockPage();
  await h.unlockWith(STRONG);
  await opensOnItsRecords(tenant.id, "after a lock and unlock");

  // Opened, the panel shows one line per kind of finding, each opening a long list.
  await h.press(await h.css('[data-testid="risk-panel-toggle"]'));
  await until("the panel's body", () => h.present('[data-testid="risk-panel-body"]'));
  assert.deepEqual(await h.texts("[data-finding-group] > button"), ["Keine Backup-Lösung: 200 SystemeKritisch", "Kein zweiter Faktor: 5.000 ZugängeMittel"]);
  await h.press(await h.css('[data-finding-group="noSecondFactor"] > button'));
  await until("the group's list", () => h.present('[data-finding-group="noSecondFactor"] [data-virtual-list]'));
  assert.equal(await h.text('[data-finding-group="noSecondFactor"] [data-virtual-list]') !== null, true);
  assert.equal(await app.script(`return document.querySelector('[data-finding-group="noSecondFactor"] [data-virtual-list]').getAttribute("data-rows")`), String(COUNT));
  const drawn = await app.script(`return document.querySelectorAll("[data-auto-risk]").length`);
  assert.ok(drawn > 0 && drawn < 100, `only the findings near the screen are drawn, not ${drawn}`);
  await app.screenshot("large-tenant-findings.png");

  // The person's choice holds for this customer at the next visit, and so does collapsing it again.
  await openTenantWorkspace(app, other.id);
  await openTenantWorkspace(app, tenant.id);
  await until("the risk panel", () => h.present('[data-testid="risk-panel-toggle"]'));
  await until("the panel open as left", () => panelOpen());
  await h.press(await h.css('[data-testid="risk-panel-toggle"]'));
  await h.gone("the panel's body closed", '[data-testid="risk-panel-body"]');
  await opensOnItsRecords(tenant.id, "after the person collapsed it");
});
