// "Klassifizieren" on the workspace's cards in the real window: a credential
// shows its stored level before any stamp, takes a policy made in
// "Datenklassifizierung" in the same session (after a lock and unlock too) and
// keeps its label behind 1,000 newer activity entries; an infrastructure item
// takes a level of its own.
import assert from "node:assert/strict";
import { test } from "node:test";
import { By } from "selenium-webdriver";
import { VAULT_PASSWORD, inPageOf, openTenantWorkspace, openVaultWindow, until } from "../page.mjs";
import { settingsHelpers } from "../settings-page.mjs";

const { app, h, seed, skip } = await openVaultWindow("classification", {
  probes: [["classify_entity", { entityType: "x", entityId: "x", classification: "x" }]],
  reason: "the vault or classification commands are not in this build",
});
const s = settingsHelpers(app, h);
const inPage = inPageOf(app);

const css = (selector) => app.driver.findElement(By.css(selector));
const present = (selector) => app.script(`return !!document.querySelector(${JSON.stringify(selector)})`);
const label = (selector) =>
  app.script(`const l = document.querySelector(${JSON.stringify(`${selector} [data-testid="classification-label"]`)});
    return l ? { text: l.textContent, level: l.getAttribute("data-level"), colour: getComputedStyle(l).color } : null;`);
// The workspace still grows above the cards while its risk panel and
// compliance overview load, which can move a card away between the scroll and
// the click: the right click is tried again until the menu is open.
const menuEntry = async (selector, entry) => {
  await until(`the menu of ${selector}`, async () => {
    const el = await css(selector);
    await app.script(`arguments[0].scrollIntoView({ block: "center" })`, el);
    try {
      await app.driver.actions().move({ origin: el }).perform();
      await app.driver.actions().contextClick(el).perform();
    } catch {
      return false;
    }
    return present('[role="menu"]');
  });
  await h.press(await app.driver.findElement(By.xpath(`//button[@role="menuitem"][normalize-space(.)=${JSON.stringify(entry)}]`)));
};
const openChooser = async (selector) => {
  await menuEntry(selector, "Klassifizieren");
  await until("the chooser", () => present('[data-testid="classify-form"]'));
};
const chooserText = () => app.script(`return document.querySelector('[data-testid="classify-form"]').textContent`);
const offered = () => app.script(`return [...document.querySelectorAll('[data-testid="classify-form"] label')].map((l) => l.textContent)`);
const toastShown = (message) => until(`the toast ${message}`, async () => (await h.toasts()).includes(message));
const choose = async (label, optionText) => {
  const select = await h.field(label);
  await h.press(select);
  await (await select.findElement(By.xpath(`./option[normalize-space(.)=${JSON.stringify(optionText)}]`))).click();
};

test("a credential shows its stored level, takes a policy made in this session and keeps its label behind 1,000 newer entries", { skip }, async () => {
  const tenant = await seed("create_tenant", { input: { name: "Stufen GmbH" } });
  const firewall = await seed("create_credential", { input: { tenant_id: tenant.id, name: "Firewall", username: "admin", password: "Geheim-2026!" } });
  await seed("create_infrastructure", { input: { tenant_id: tenant.id, name: "NAS", type: "nas" } });
  await openTenantWorkspace(app, tenant.id);
  const credential = '[data-credential="Firewall"]';
  await until("the credential", () => present(credential));
  // Never stamped: the column's default, in the page's words.
  await until("the stored level", async () => (await label(credential))?.level === "confidential");
  assert.equal((await label(credential)).text, "Vertraulich");

  await openChooser(credential);
  assert.ok((await chooserText()).includes("Noch keine Richtlinien definiert"));
  await h.click("Abbrechen");
  await until("the chooser closed", async () => !(await present('[data-testid="classify-form"]')));

  // A policy made in the register, then a lock and an unlock.
  await s.openComplianceTab("Datenklassifizierung", "register-classification");
  await h.click("Richtlinie hinzufügen");
  await choose("Stufe", "Streng vertraulich");
  await h.typeInto("Bezeichnung *", "Kundendaten streng");
  await h.press(await css('button[aria-label="#ef4444"]'));
  await h.click("Speichern");
  await s.toast("Gespeichert");
  await h.closeToasts();
  await h.lockPage();
  await h.unlockWith(VAULT_PASSWORD);

  await openTenantWorkspace(app, tenant.id);
  await until("the credential", () => present(credential));
  await openChooser(credential);
  assert.deepEqual(await offered(), ["Kundendaten streng(Streng vertraulich)", "Eigene Stufe"]);
  await h.press(await app.driver.findElement(By.xpath(`//*[@data-testid="classify-form"]//label[contains(., "Kundendaten streng")]/input`)));
  await app.screenshot("classification-chooser.png");
  await h.press(await css('[data-testid="classify-form"] button[type="submit"]'));
  await toastShown("Klassifizierung gespeichert");
  await until("the label", async () => (await label(credential))?.level === "restricted");
  assert.deepEqual(await label(credential), { text: "Kundendaten streng", level: "restricted", colour: "rgb(239, 68, 68)" });
  await h.closeToasts();

  // 1,000 newer entries of the tenant (each copy of the password writes one),
  // from the second after the stamp on, so the stamp is not among the newest.
  const stamped = Math.floor(Date.now() / 1000);
  await until("the next second", async () => Math.floor(Date.now() / 1000) > stamped, 5000);
  const copied = await inPage(
    `for (let i = 0; i < 1000; i++) await window.__BRISEL__.invoke("decrypt_password", { id: a[0], purpose: "copy" });
     return (await window.__BRISEL__.invoke("get_activity_feed", { limit: 1000, offset: 0, tenantId: a[1] })).filter((e) => e.action === "classified").length;`,
    firewall.id,
    tenant.id,
  );
  assert.deepEqual(copied, { ok: 0 }, "the stamp is older than the tenant's newest 1,000 entries");

  await openTenantWorkspace(app, tenant.id);
  // The label of the policy known from the last visit at once, not the level's own words first.
  await until("the label read back", async () => (await label(credential))?.level === "restricted");
  assert.equal((await label(credential)).text, "Kundendaten streng");

  await h.openSection("infrastructure");
  const item = '[data-infra="NAS"]';
  await until("the item", () => present(item));
  assert.equal((await label(item))?.text, "Intern");
  await openChooser(item);
  await h.press(await app.driver.findElement(By.xpath(`//*[@data-testid="classify-form"]//label[contains(., "Eigene Stufe")]/input`)));
  await h.typeInto("Stufe *", "Betriebsgeheimnis");
  await h.press(await css('[data-testid="classify-form"] button[type="submit"]'));
  await toastShown("Klassifizierung gespeichert");
  await until("the own level", async () => (await label(item))?.text === "Betriebsgeheimnis");
  await app.screenshot("classification-infra.png");
  await h.closeToasts();
});
