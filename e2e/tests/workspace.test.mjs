// The tenant workspace in the real window: the header card, the section tabs
// with their badges and empty texts, the filter box, the glossary tooltips
// and the activity section. Records are seeded through the bridge.
import assert from "node:assert/strict";
import { test } from "node:test";
import { By } from "selenium-webdriver";
import { openTenantWorkspace, openVaultWindow, until } from "../page.mjs";

const { app, h, seed, skip } = await openVaultWindow("workspace", {
  probes: [["get_tenants"], ["get_credentials", { tenantId: "x" }]],
  reason: "the vault, tenant or credential commands are not in this build",
});

const openTenant = (id) => openTenantWorkspace(app, id);
const names = () => app.script(`return [...document.querySelectorAll("[data-credential]")].map((e) => e.getAttribute("data-credential"))`);
const section = (key) => until(`the tab ${key}`, () => app.driver.findElement(By.css(`[data-section="${key}"]`)));
const badge = (key) => app.script(`return document.querySelector('[data-badge="${key}"]').textContent`);
const text = (sel) => app.script(`return document.querySelector(${JSON.stringify(sel)})?.textContent ?? null`);

test("header card, tabs with badges, empty texts and the filter from six records on", { skip }, async () => {
  const tenant = await seed("create_tenant", {
    input: { name: "Meier AG", customer_number: "K-100", contact_name: "Frau Meier", city: "Bern", custom_fields: '{"VPN":"wg0"}' },
  });
  for (let i = 1; i <= 5; i += 1) await seed("create_credential", { input: { tenant_id: tenant.id, name: `Zugang ${i}` } });
  await openTenant(tenant.id);
  assert.match(await text('[data-testid="tenant-header"] h1'), /Meier AG.*#K-100/);
  assert.equal(await text('[data-custom-field="VPN"] dd'), "wg0");
  assert.match(await text('[data-testid="tenant-counts"]'), /^5 Zugänge · 0 Geräte · 0 Lizenzen · 0 Verträge$/);
  assert.equal(await badge("credentials"), "5");
  assert.equal((await app.driver.findElements(By.css('[aria-label="Suche..."]'))).length, 0, "no filter at five");
  for (const [key, empty] of [["licenses", "Noch keine Lizenzen."], ["contracts", "Noch keine Verträge."], ["infrastructure", "Noch keine Infrastruktur."]]) {
    await h.press(await section(key));
    await until(`the empty text of ${key}`, async () => (await text('[data-testid="section-empty"]')) === empty);
  }
  await app.screenshot("workspace-empty-section.png");

  // A sixth record brings the filter; it ignores case and stays per section.
  await seed("create_credential", { input: { tenant_id: tenant.id, name: "WordPress Admin" } });
  await app.script(`window.dispatchEvent(new CustomEvent("brisel:refetch", { detail: { entities: ["credentials"] } }))`);
  await h.press(await section("credentials"));
  await until("six cards", async () => (await names()).length === 6);
  await h.typeInto("Suche...", "wordp");
  await until("the filtered list", async () => JSON.stringify(await names()) === '["WordPress Admin"]');
  await h.press(await section("licenses"));
  await h.press(await section("credentials"));
  assert.equal(await h.value("Suche..."), "wordp");
  await app.screenshot("workspace-credentials.png");
  await h.click("Filter löschen");
  await until("all cards again", async () => (await names()).length === 6);
});

test("glossary tooltip and detail on a tab icon, none with the glossary off; the activity section", { skip }, async () => {
  const tenant = await seed("create_tenant", { input: { name: "Glossar GmbH" } });
  await seed("create_credential", { input: { tenant_id: tenant.id, name: "Router" } });
  await openTenant(tenant.id);
  const termCss = '[data-section="licenses"] [data-glossary-term="Lizenzen"]';
  // The tooltip follows the pointer in and out of the term. The tab row still
  // moves while the workspace's loads arrive (badges, counts), and a term that
  // moves away from the pointer hides its tooltip: the pointer comes from
  // outside onto the term where it is now, again on every look.
  await until("the tooltip", async () => {
    if (/Software-Lizenzen mit Ablaufdaten/.test((await text('[data-testid="glossary-tooltip"]')) ?? "")) return true;
    const term = await app.driver.findElement(By.css(termCss));
    await app.driver.actions().move({ x: 1, y: 1 }).move({ origin: term }).perform();
    return false;
  });
  const term = await app.driver.findElement(By.css(termCss));
  await term.click();
  await until("the detail dialog", () => text('[data-testid="glossary-dialog"]'));
  assert.match(await text('[data-testid="glossary-dialog"]'), /Lizenzschlüssel \(verschlüsselt\)/);
  await app.screenshot("workspace-glossary.png");
  await h.press(await app.driver.findElement(By.xpath('//*[@data-testid="glossary-dialog"]//button[normalize-space(.)="Schließen"]')));
  await until("the dialog closed", () => app.script(`return !document.querySelector('[data-testid="glossary-dialog"]')`));

  await h.press(await section("audit"));
  await until("the activity", () => app.script(`return document.querySelectorAll("[data-activity-action]").length > 0`));
  const groups = await app.script(`return [...document.querySelectorAll("[data-activity-date]")].map((g) => g.getAttribute("data-activity-date"))`);
  assert.ok(groups.length >= 1 && groups.every((d) => /^\d{4}-\d{2}-\d{2}$/.test(d)), JSON.stringify(groups));
  assert.equal(new Set(groups).size, groups.length, "one group per day");
  assert.ok(await app.script(`return [...document.querySelectorAll('[data-activity-action="created"]')].some((e) => e.textContent.includes("erstellt"))`));

  await app.script("window.__briselTest.settings.setState({ glossaryEnabled: false })");
  await until("no glossary terms", () => app.script(`return document.querySelectorAll("[data-glossary-term]").length === 0`));
});
