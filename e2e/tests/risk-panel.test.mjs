// The risk and continuity panel of the tenant workspace in the real window:
// the collapsed line and the critical start, a backup recorded from a
// finding, a finding that opens its credential, manual risks with the form
// and the templates, the English texts and a create the back end refuses.
// One vault for the file; each test works on a tenant of its own.
import assert from "node:assert/strict";
import { test } from "node:test";
import { By, Key } from "selenium-webdriver";
import { expandRiskPanel, openRiskPanel, openVaultWindow, riskPanelExpanded, until } from "../page.mjs";

const { app, h, seed, skip } = await openVaultWindow("risk-panel", {
  probes: [["get_risk_dashboard", { tenantId: "x" }]],
  reason: "the vault or risk commands are not in this build",
});
const { css, present, text, texts, gone, toastShown } = h;
const openPanel = (tenantId) => openRiskPanel(app, tenantId);
const expanded = () => riskPanelExpanded(app);
const expand = () => expandRiskPanel(app);

test("a tenant without critical findings shows the collapsed line; a No 2FA finding opens its credential", { skip }, async () => {
  const tenant = await seed("create_tenant", { input: { name: "Ruhig GmbH" } });
  const credential = await seed("create_credential", { input: { tenant_id: tenant.id, name: "Router", username: "admin", password: "Geheim-2026!" } });
  // Where the tabs stand after each change of the page from the moment they
  // are drawn: the panel arriving after them must not push them down.
  await app.script(`window.__tabTops = [];
    const watch = new MutationObserver(() => {
      const tabs = document.querySelector('[role="tablist"]');
      if (tabs) window.__tabTops.push(tabs.getBoundingClientRect().top);
      if (document.querySelector('[data-testid="risk-panel-toggle"]')) watch.disconnect();
    });
    watch.observe(document.body, { childList: true, subtree: true });`);
  await openPanel(tenant.id);
  const tops = await app.script("return window.__tabTops");
  assert.ok(tops.length > 0 && tops.every((top) => top === tops.at(-1)), JSON.stringify(tops));
  assert.equal(await expanded(), false);
  assert.equal(await text('[data-testid="risk-panel-toggle"]'), "Risiko-Dashboard4.0 / 101 mittel");
  assert.deepEqual(await texts('[data-testid^="risk-count-"]'), ["1 mittel"]);
  assert.equal(await present('[data-testid="risk-pulse"]'), false);
  // The panel lies between the header card and the tabs.
  assert.equal(
    await app.script(`const p = document.querySelector('[data-testid="risk-panel"]');
      return p.previousElementSibling?.getAttribute("data-testid") + " " + p.nextElementSibling?.getAttribute("role")`),
    "tenant-header tablist",
  );
  await app.screenshot("risk-panel-collapsed.png");

  await expand();
  await h.press(await css('[data-testid="risk-auto-toggle"]'));
  // One line per kind with its count, which opens the kind's findings.
  assert.equal(await text('[data-finding-group="noSecondFactor"] > button'), "Kein zweiter Faktor: 1 ZugangMittel");
  await h.press(await css('[data-finding-group="noSecondFactor"] > button'));
  const row = await until("the finding", () => css('[data-auto-risk="No 2FA"]'));
  await app.screenshot("risk-panel-findings.png");
  assert.match(await text('[data-auto-risk="No 2FA"]'), /Router: kein zweiter Faktor eingerichtet/);
  await h.press(row);
  await until("the credential's edit dialog", () => present('[data-testid="credential-dialog"]'));
  assert.equal(await css('[data-testid="credential-dialog"] input').getAttribute("value"), "Router");
  assert.equal(await css('[data-section="credentials"]').getAttribute("aria-selected"), "true");
  assert.ok(credential.id);
  await h.click("Abbrechen");
  await gone("the dialog closed", '[data-testid="credential-dialog"]');
});

test("an expired licence marks the panel; a backup recorded from the no-backup finding covers the item", { skip }, async () => {
  const tenant = await seed("create_tenant", { input: { name: "Ablauf AG" } });
  await seed("create_license", { input: { tenant_id: tenant.id, software_name: "Office", expires_at: "2020-01-01" } });
  const nas = await seed("create_infrastructure", { input: { tenant_id: tenant.id, name: "NAS", type: "nas" } });
  await openPanel(tenant.id);
  // Open, the panel (its compliance overview alone is 400 px high) would push
  // the tabs off the first screen of the 1100 × 750 window: it stays on its
  // line, which tells of the critical risks.
  assert.equal(await expanded(), false, "the panel stays on its line");
  assert.equal(await present('[data-testid="risk-pulse"]'), true);
  assert.equal(await text('[data-testid="risk-count-red"]'), "2 kritisch");
  await expand();
  assert.equal(await present('[data-testid="risk-auto-list"]'), true, "its automatic risks are open");
  assert.equal(await text('[data-testid="risk-unprotected-link"]'), "1 Ohne Backup");
  await app.screenshot("risk-panel-critical.png");

  await h.press(await css('[data-finding-group="noBackup"] > button'));
  const finding = await until("the finding", () => css('[data-auto-risk="No backup configured"]'));
  await h.press(await finding.findElement(By.xpath(`.//button[normalize-space(.)="Backup einrichten"]`)));
  await until("the backup form", () => present('[data-testid="backup-form"]'));
  assert.match(await text('[data-testid="backup-form"] h3'), /^Backup-Konfiguration$/);
  // Named after the item, not after the finding.
  assert.equal(await h.value("Name"), "Backup - NAS");
  assert.equal(await present(`[data-unprotected="${nas.id}"]`), true, "the backup list is open");
  await app.screenshot("risk-panel-backup-form.png");
  await h.click("Speichern");
  await toastShown("Backup-Lösung erstellt");
  await gone("the form closed", '[data-testid="backup-form"]');
  await gone("the item covered", `[data-unprotected="${nas.id}"]`);
  assert.equal(await present('[data-testid="risk-unprotected-link"]'), false);
  await until("the solution listed", async () => /Backup - NAS.*Test überfällig/.test((await text('[data-testid="backup-list"]')) ?? ""));
  const [stored] = await seed("get_backup_solutions", { tenantId: tenant.id });
  assert.deepEqual(
    [stored.name, stored.infra_id, stored.type, stored.schedule, stored.retention_days, stored.rpo_hours, stored.rto_hours],
    ["Backup - NAS", nas.id, "backup", "daily", 30, 24, 4],
  );
  await app.screenshot("risk-panel-backup-saved.png");
});

test("Risiko hinzufügen: the chip follows the sliders; save, a template and the delete cross", { skip }, async () => {
  const tenant = await seed("create_tenant", { input: { name: "Risiko KG" } });
  await openRiskPanel(app, tenant.id, { expand: true });
  await h.click("Risiko hinzufügen");
  await until("the risk form", () => present('[data-testid="risk-form"]'));
  const chip = () => text('[data-testid="risk-product-chip"]');
  assert.match(await chip(), /^3 x 3 = 9 ?\(Mittel\)$/);
  await h.field("Wahrscheinlichkeit").sendKeys(Key.ARROW_RIGHT);
  await until("the chip at 12", async () => /^4 x 3 = 12 ?\(Hoch\)$/.test(await chip()));
  await h.field("Auswirkung").sendKeys(Key.ARROW_RIGHT, Key.ARROW_RIGHT);
  await until("the chip at 20", async () => /^4 x 5 = 20 ?\(Kritisch\)$/.test(await chip()));
  assert.equal(await h.enabled("Speichern"), false, "no name, no save");
  await h.typeInto("Risiko-Name", "Serverraum ohne Klima");
  await h.typeInto("Verantwortlich", "Frau Meier");
  await app.screenshot("risk-panel-risk-form.png");
  await h.click("Speichern");
  await toastShown("Risiko erstellt");
  await gone("the form closed", '[data-testid="risk-form"]');
  await until("the risk listed", async () => /Serverraum ohne Klima4x5KritischOffenFrau Meier/.test((await texts("[data-risk]")).join("|")));

  await h.click("Vorlagen");
  await until("the templates", () => present('[data-template="Phishing"]'));
  assert.equal(await text('[data-template="Phishing"]'), "Phishing (12)");
  await h.press(await css('[data-template="Phishing"]'));
  await until("the template's risk", async () => (await seed("get_risk_assessments", { tenantId: tenant.id })).some((r) => r.risk_name === "Phishing"));
  const phishing = (await seed("get_risk_assessments", { tenantId: tenant.id })).find((r) => r.risk_name === "Phishing");
  assert.deepEqual(
    [phishing.category, phishing.probability, phishing.impact, phishing.mitigation],
    ["cyber", 4, 3, "Security-Awareness-Training, E-Mail-Filter, 2FA"],
  );
  await until("both risks listed", async () => (await texts("[data-risk]")).length === 2);
  await app.screenshot("risk-panel-manual.png");

  const [own] = (await seed("get_risk_assessments", { tenantId: tenant.id })).filter((r) => r.risk_name === "Serverraum ohne Klima");
  await h.closeToasts();
  await h.press(await css(`[data-risk="${own.id}"] button[aria-label="Löschen"]`));
  await toastShown("Risiko gelöscht");
  await gone("the risk removed", `[data-risk="${own.id}"]`);
  assert.equal(await present('[role="dialog"]'), false, "deleted without a question");
});

test("in English the severities and the templates read English", { skip }, async () => {
  const tenant = await seed("create_tenant", { input: { name: "English Ltd" } });
  for (const [name, probability, impact] of [["Eins", 2, 2], ["Zwei", 3, 3], ["Drei", 3, 5], ["Vier", 4, 4]]) {
    await seed("create_risk_assessment", { input: { tenant_id: tenant.id, category: "technical", risk_name: name, probability, impact } });
  }
  await app.script("return window.__briselTest.i18n.changeLanguage('en')");
  try {
    await openRiskPanel(app, tenant.id, { expand: true });
    await h.press(await css('[data-testid="risk-manual-toggle"]'));
    await until("the risks", async () => (await texts("[data-risk]")).length === 4);
    assert.deepEqual((await texts('[data-risk] [data-testid="severity-chip"]')).sort(), ["Critical", "High", "Low", "Medium"]);
    await h.click("Templates");
    await until("the templates", () => present('[data-template="Brand"]'));
    assert.equal(await text('[data-template="Brand"]'), "Fire (10)");
    assert.equal(await text('[data-template-group="physical"] div'), "Physical");
    await app.screenshot("risk-panel-english.png");
  } finally {
    await app.script("return window.__briselTest.i18n.changeLanguage('de')");
  }
});

test("a create the back end refuses shows the user text, keeps the form and adds nothing", { skip }, async () => {
  const tenant = await seed("create_tenant", { input: { name: "Weg GmbH" } });
  await openRiskPanel(app, tenant.id, { expand: true });
  await h.click("Risiko hinzufügen");
  await h.typeInto("Risiko-Name", "Brand im Lager");
  await seed("delete_tenant", { id: tenant.id }); // gone meanwhile, from another window
  await h.click("Speichern");
  const message = await until("the error toast", () =>
    app.script(`return window.__briselTest.toasts.getState().toasts.find((t) => t.type === "error")?.message ?? null`));
  assert.doesNotMatch(message, /^Fehler: /);
  assert.doesNotMatch(message, /^E_[A-Z_]+:/, "the user's text, not the code");
  assert.equal(await present('[data-testid="risk-form"]'), true);
  assert.equal(await h.value("Risiko-Name"), "Brand im Lager");
  assert.equal(await present("[data-risk]"), false);
  await app.screenshot("risk-panel-refused.png");
});
