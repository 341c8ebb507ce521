// "Klassifizieren" on the workspace's cards in the real window: a credential
// takes a policy's level and shows its label in the policy's colour, also in
// a fresh workspace; an infrastructure item takes a level of its own.
import assert from "node:assert/strict";
import { after, test } from "node:test";
import { By } from "selenium-webdriver";
import { openApp } from "../harness.mjs";
import { openTenantWorkspace, pageHelpers, seeder, setUpUnlockedVault, until } from "../page.mjs";

const app = await openApp("classification");
after(async () => {
  await app?.close();
});
const h = pageHelpers(app);
await until("the page's test hooks", () => app.script("return !!window.__briselTest"));
const lacks = (await h.lacks("check_first_run")) || (await h.lacks("classify_entity", { entityType: "x", entityId: "x", classification: "x" }));
const skip = lacks && "the vault or classification commands are not in this build";
if (!lacks) await setUpUnlockedVault(app, "Kl4r-Wass3r!Berg-2026");
const seed = seeder(app);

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
const toastShown = (message) => until(`the toast ${message}`, async () => (await h.toasts()).includes(message));

test("a credential takes a policy's level and keeps its label; an item takes a level of its own", { skip }, async () => {
  await seed("create_classification_policy", { input: { level: "restricted", label: "Streng vertraulich", color: "#ef4444" } });
  await seed("create_classification_policy", { input: { level: "internal", label: "Intern", color: "#3b82f6" } });
  const tenant = await seed("create_tenant", { input: { name: "Stufen GmbH" } });
  await seed("create_credential", { input: { tenant_id: tenant.id, name: "Firewall", username: "admin", password: "Geheim-2026!" } });
  await seed("create_infrastructure", { input: { tenant_id: tenant.id, name: "NAS", type: "nas" } });
  await openTenantWorkspace(app, tenant.id);
  const credential = '[data-credential="Firewall"]';
  await until("the credential", () => present(credential));
  assert.equal(await label(credential), null, "no label before a classification");

  await menuEntry(credential, "Klassifizieren");
  await until("the chooser", () => present('[data-testid="classify-form"]'));
  const offered = await app.script(`return [...document.querySelectorAll('[data-testid="classify-form"] label')].map((l) => l.textContent)`);
  assert.deepEqual(offered, ["Streng vertraulich(restricted)", "Intern(internal)", "Eigene Stufe"]);
  await h.press(await app.driver.findElement(By.xpath(`//*[@data-testid="classify-form"]//label[contains(., "Streng vertraulich")]/input`)));
  await app.screenshot("classification-chooser.png");
  await h.press(await css('[data-testid="classify-form"] button[type="submit"]'));
  await toastShown("Klassifizierung gespeichert");
  await until("the label", async () => (await label(credential))?.level === "restricted");
  assert.deepEqual(await label(credential), { text: "Streng vertraulich", level: "restricted", colour: "rgb(239, 68, 68)" });
  await h.closeToasts();

  // A fresh workspace reads the label back.
  await openTenantWorkspace(app, tenant.id);
  await until("the label read back", async () => (await label(credential))?.level === "restricted");

  await h.openSection("infrastructure");
  const item = '[data-infra="NAS"]';
  await until("the item", () => present(item));
  await menuEntry(item, "Klassifizieren");
  await until("the chooser", () => present('[data-testid="classify-form"]'));
  await h.press(await app.driver.findElement(By.xpath(`//*[@data-testid="classify-form"]//label[contains(., "Eigene Stufe")]/input`)));
  await h.typeInto("Stufe *", "Betriebsgeheimnis");
  await h.press(await css('[data-testid="classify-form"] button[type="submit"]'));
  await toastShown("Klassifizierung gespeichert");
  await until("the own level", async () => (await label(item))?.text === "Betriebsgeheimnis");
  await app.screenshot("classification-infra.png");
  await h.closeToasts();
});
