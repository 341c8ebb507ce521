// What the governance registers reach beyond their rows, in the real window:
// a service's dependencies added and removed with the outage simulation in
// the order the walk reached the services, a vendor's assessments with the
// risk score they give, and a business function's linked infrastructure, also
// in a fresh window profile on the same vault.
import assert from "node:assert/strict";
import { test } from "node:test";
import { By } from "selenium-webdriver";
import fs from "node:fs";
import path from "node:path";
import { freshHome, openApp } from "../harness.mjs";
import { VAULT_PASSWORD, pageHelpers, seeder, until } from "../page.mjs";
import { openRegisterWindow, settingsHelpers } from "../settings-page.mjs";

const { app, h, s, call, skip } = await openRegisterWindow("governance-links", "calculate_cascade_impact", "the governance commands are not in this build");

const css = (selector) => app.driver.findElement(By.css(selector));
const texts = (selector) => app.script(`return [...document.querySelectorAll(${JSON.stringify(selector)})].map((e) => e.textContent)`);
const present = (selector) => app.script(`return !!document.querySelector(${JSON.stringify(selector)})`);
const rowButton = (testId, text, label) =>
  app.driver.findElement(
    By.xpath(
      `//*[@data-testid="${testId}"]//*[@data-testid="register-row"][contains(normalize-space(.), ${JSON.stringify(text)})]//button[@aria-label=${JSON.stringify(label)}]`,
    ),
  );
const choose = async (label, optionText) => {
  const select = await h.field(label);
  await h.press(select);
  await (await select.findElement(By.xpath(`./option[normalize-space(.)=${JSON.stringify(optionText)}]`))).click();
};
const options = (label) => app.script(`return [...document.querySelector('[aria-label="${label}"]').options].map((o) => o.textContent)`);

test("a service gets a dependency, the outage reaches its dependents in order, and the edge goes again", { skip }, async () => {
  const dns = await call("create_service", { input: { name: "DNS", criticality: "critical" } });
  const mail = await call("create_service", { input: { name: "Mail", criticality: "important" } });
  const web = await call("create_service", { input: { name: "Webshop" } });
  await call("add_service_dependency", { serviceId: web.id, dependsOnId: mail.id });

  await s.openComplianceTab("Service-Portfolio (CMDB)", "register-services");
  await until("the services", async () => (await texts('[data-testid="register-services"] [data-testid="register-row"]')).length === 3);
  await h.press(await rowButton("register-services", "Mail", "Aufklappen"));
  // The panel is drawn at once and fills in when its read answers.
  await until("the dependencies of Mail", async () => (await texts('[data-testid="service-dependent"]')).length === 1);
  assert.deepEqual(await options("Abhängig von Service"), ["Service wählen…", "DNS", "Webshop"], "Mail is not offered for itself");
  assert.deepEqual(await texts('[data-testid="service-dependent"]'), ["WebshopErforderlich"]);

  await choose("Abhängig von Service", "DNS");
  await h.click("Abhängigkeit hinzufügen");
  await s.toast("Gespeichert");
  await until("the new edge", async () => (await texts('[data-testid="service-depends-on"]')).length === 1);
  assert.deepEqual(await texts('[data-testid="service-depends-on"]'), ["DNSErforderlich"]);
  await h.closeToasts();

  // The same edge again: the back end's refusal as it stands.
  await choose("Abhängig von Service", "DNS");
  await h.click("Abhängigkeit hinzufügen");
  await s.toast("E_CONFLICT: this dependency already exists");
  await h.closeToasts();

  // An outage of DNS reaches Mail, and through Mail the web shop.
  await h.press(await rowButton("register-services", "Mail", "Aufklappen"));
  await h.press(await rowButton("register-services", "DNS", "Aufklappen"));
  await until("the dependencies of DNS", async () => (await texts('[data-testid="service-dependent"]')).length === 1);
  await h.click("Ausfall simulieren");
  await until("the cascade", () => present('[data-testid="service-cascade"]'));
  assert.deepEqual(await texts('[data-testid="cascade-service"]'), ["1.MailWichtig", "2.WebshopStandard"]);
  assert.match(await s.text("service-cascade"), /Ein Ausfall von DNS betrifft 2 Service\(s\)/);
  await app.screenshot("governance-links-cascade.png");

  await h.press(await css('[data-testid="service-dependent"] button[aria-label="Abhängigkeit entfernen"]'));
  await s.toast("Gespeichert");
  await until("the edge gone", async () => (await texts('[data-testid="service-dependent"]')).length === 0);
  assert.equal(await present('[data-testid="service-cascade"]'), false, "an old simulation is not left standing");
  const left = await call("get_service_dependencies", { serviceId: dns.id });
  assert.deepEqual(left, []);
  await h.closeToasts();
});

test("a vendor's assessments are added and deleted, and the risk score follows them", { skip }, async () => {
  const vendor = await call("create_vendor", { input: { name: "Hosting AG" } });
  await s.openComplianceTab("Lieferanten", "register-vendors");
  await until("the vendor", async () => (await texts('[data-testid="register-vendors"] [data-testid="register-row"]')).length === 1);
  await h.press(await rowButton("register-vendors", "Hosting AG", "Bewertungen"));
  // The panel is drawn before its first read answers: wait for what it read.
  await until("the empty assessments", async () =>
    (await present('[data-testid="vendor-assessments"]')) && /Noch keine Bewertungen erfasst/.test(await s.text("vendor-assessments")));

  const add = async (category, points, max) => {
    await h.typeInto("Kategorie *", category);
    await h.typeInto("Erreichte Punkte *", points);
    await h.typeInto("Maximale Punkte", max);
    await h.click("Bewertung hinzufügen");
    await s.toast("Gespeichert");
    await h.closeToasts();
  };
  await add("Datenschutz", "75", "100");
  await until("the score", async () => (await s.text("vendor-assessment-score")) === "25");
  await add("Verfügbarkeit", "5", "10");
  await until("the new score", async () => (await s.text("vendor-assessment-score")) === "37");
  assert.deepEqual(await texts('[data-testid="vendor-score-line"]'), ["Datenschutz75 / 10075,0 %", "Verfügbarkeit5 / 1050,0 %"]);
  assert.match(await s.text("vendor-score-formula"), /\(2\): 63 % → Risiko-Score 100 − 63 = 37/);
  assert.equal((await texts('[data-testid="vendor-assessment"]')).length, 2);
  await app.screenshot("governance-links-vendor.png");

  await h.press(await css('[data-testid="vendor-assessment"]:last-child button[aria-label="Löschen"]'));
  // A delete asks first, as every other delete does.
  await until("the question", () => app.script(`return document.body.textContent.includes("Diesen Eintrag wirklich löschen?")`));
  assert.equal((await texts('[data-testid="vendor-assessment"]')).length, 2);
  await h.press(await css('[data-testid="confirm-dialog-confirm"]'));
  await s.toast("Gespeichert");
  await until("one assessment left", async () => (await texts('[data-testid="vendor-assessment"]')).length === 1);
  await until("the score of the one left", async () => (await s.text("vendor-assessment-score")) !== "37");
  const stored = (await call("get_vendors", {})).find((v) => v.id === vendor.id);
  assert.equal(String(stored.risk_score), await s.text("vendor-assessment-score"));
  await h.closeToasts();

  await h.click("Schließen");
  await until("the register's score", async () => (await texts('[data-testid="vendor-risk-score"]'))[0] === String(stored.risk_score));
});

test("a business function links an infrastructure item of its tenant, lists it by name, shows it in a fresh window profile and removes the link", { skip }, async (t) => {
  const tenant = await call("create_tenant", { input: { name: "Praxis Nord" } });
  await call("create_infrastructure", { input: { tenant_id: tenant.id, name: "Lohnserver", type: "server" } });
  await call("create_infrastructure", { input: { tenant_id: tenant.id, name: "Firewall", type: "firewall" } });
  const fn = await call("create_business_function", { input: { name: "Lohnabrechnung", tenant_id: tenant.id, criticality_tier: 1 } });

  await s.openComplianceTab("Business-Impact-Analyse", "register-bia");
  await until("the function", async () => (await texts('[data-testid="register-bia"] [data-testid="register-row"]')).length === 1);
  await h.press(await rowButton("register-bia", "Lohnabrechnung", "Aufklappen"));
  await until("the linked assets", async () => (await s.text("bia-assets")).includes("Keine Infrastruktur verknüpft."));
  await until("the tenant's items", async () => (await options("Infrastruktur wählen…")).length === 3);
  assert.deepEqual(await options("Infrastruktur wählen…"), ["Infrastruktur wählen…", "Firewall", "Lohnserver"]);

  await choose("Infrastruktur wählen…", "Lohnserver");
  await h.click("Verknüpfen");
  await s.toast("Gespeichert");
  await until("the link", async () => (await texts('[data-testid="bia-asset"]')).length === 1);
  assert.deepEqual(await texts('[data-testid="bia-asset"]'), ["Lohnserver"]);
  assert.deepEqual(await options("Infrastruktur wählen…"), ["Infrastruktur wählen…", "Firewall"], "a linked item is not offered again");
  const [made] = await call("get_function_assets", { functionId: fn.id });
  assert.equal(made.asset_id, (await call("get_infrastructure", { tenantId: tenant.id })).find((i) => i.name === "Lohnserver").id);
  await h.closeToasts();

  // Closed and opened again, the link is read back from the vault.
  await h.press(await rowButton("register-bia", "Lohnabrechnung", "Aufklappen"));
  await h.press(await rowButton("register-bia", "Lohnabrechnung", "Aufklappen"));
  await until("the link read again", async () => (await texts('[data-testid="bia-asset"]')).join() === "Lohnserver");

  // The same vault in a window of its own: a copy of the data folder without
  // the window's storage (its "webview" folder).
  await app.close({ keepHome: true });
  const home = freshHome("governance-links-copy");
  fs.cpSync(app.dataDir, path.join(home, "brisel-data"), { recursive: true, filter: (from) => from !== path.join(app.dataDir, "webview") });
  const copy = await openApp("governance-links-copy", { home });
  t.after(() => copy.close());
  const h2 = pageHelpers(copy);
  const s2 = settingsHelpers(copy, h2);
  const texts2 = (selector) => copy.script(`return [...document.querySelectorAll(${JSON.stringify(selector)})].map((e) => e.textContent)`);
  await until("the page's test hooks", () => copy.script("return !!window.__briselTest"));
  await h2.waitScreen("lock");
  await h2.unlockWith(VAULT_PASSWORD);
  await s2.openComplianceTab("Business-Impact-Analyse", "register-bia");
  await until("the function", async () => (await texts2('[data-testid="register-bia"] [data-testid="register-row"]')).length === 1);
  await h2.press(
    await copy.driver.findElement(By.xpath(`//*[@data-testid="register-bia"]//*[@data-testid="register-row"][contains(normalize-space(.), "Lohnabrechnung")]//button[@aria-label="Aufklappen"]`)),
  );
  await until("the link in the fresh profile", async () => (await texts2('[data-testid="bia-asset"]')).join() === "Lohnserver");
  await copy.screenshot("bia-links-fresh-profile.png");

  await h2.press(await copy.driver.findElement(By.css('[data-testid="bia-asset"] button[aria-label="Verknüpfung entfernen"]')));
  await s2.toast("Gespeichert");
  await until("the link gone", async () => (await texts2('[data-testid="bia-asset"]')).length === 0);
  assert.deepEqual(await seeder(copy)("get_function_assets", { functionId: fn.id }), []);
  await h2.closeToasts();
});
