// The compliance views in the real window: the reports register of the
// settings (empty, the generate form, a generated report and its detail, one
// open report at a time), the self-assessment in the settings with its
// controls in both languages, and the same section at the end of a tenant's
// risk panel. One vault for the file.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, test } from "node:test";
import { By } from "selenium-webdriver";
import { openApp } from "../harness.mjs";
import { openTenantWorkspace, pageHelpers, seeder, setUpUnlockedVault, until } from "../page.mjs";
import { settingsHelpers } from "../settings-page.mjs";

const STRONG = "Kl4r-Wass3r!Berg-2026";

const app = await openApp("compliance");
after(async () => {
  await app?.close();
});
const h = pageHelpers(app);
const s = settingsHelpers(app, h);
await until("the page's test hooks", () => app.script("return !!window.__briselTest"));

const lacks = (await h.lacks("check_first_run")) || (await h.lacks("get_compliance_overview"));
const skip = lacks && "the compliance commands are not in this build";
if (!lacks) await setUpUnlockedVault(app, STRONG);
const seed = seeder(app);

const css = (selector) => app.driver.findElement(By.css(selector));
const present = (selector) => app.script(`return !!document.querySelector(${JSON.stringify(selector)})`);
const texts = (selector) => app.script(`return [...document.querySelectorAll(${JSON.stringify(selector)})].map((e) => e.textContent)`);

/** Opens Compliance & ISO / `label` afresh, so the view reads its data. */
const openCompliance = async (label, testId) => {
  await s.openSettings();
  await h.openSection("general");
  await h.openSection("compliance");
  await h.press(await s.tab(label));
  await until(`the view ${testId}`, () => present(`[data-testid="${testId}"]`));
};
const reportsRead = () => until("the reports read", async () => !(await s.text("compliance-reports")).includes("Wird geladen..."));

test("the reports register: empty, the form, a generated report and its detail, one open at a time", { skip }, async () => {
  await openCompliance("Compliance-Reports", "compliance-reports");
  await reportsRead();
  assert.ok((await s.text("compliance-reports")).includes("Keine Reports vorhanden"));
  await app.screenshot("compliance-reports-empty.png");

  await h.click("Report generieren");
  await until("the form", () => present('[data-testid="compliance-generate-form"]'));
  const confirm = await css('[data-testid="compliance-generate-confirm"]');
  assert.equal(await confirm.isEnabled(), false, "a blank title keeps the confirm button disabled");
  await css('[data-testid="compliance-title"]').sendKeys("Quartal 4");
  assert.equal(await confirm.isEnabled(), true);
  // The period as a user picks it in the two date fields.
  const pick = (index, day) =>
    app.script(
      `const el = document.querySelectorAll('[data-testid="compliance-generate-form"] input[type="date"]')[arguments[0]];
       Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, arguments[1]);
       el.dispatchEvent(new Event("input", { bubbles: true }));`,
      index,
      day,
    );
  await pick(0, "2026-10-01");
  await pick(1, "2026-12-31");
  await app.screenshot("compliance-generate-form.png");
  await h.press(confirm);
  await s.toast("Gespeichert");
  await until("the form closed", async () => !(await present('[data-testid="compliance-generate-form"]')));
  const [row] = await until("one report row", async () => {
    const rows = await texts('[data-testid="compliance-report"]');
    return rows.length === 1 ? rows : null;
  });
  const today = (await seed("get_compliance_reports", { tenantId: null }))[0].created_at.slice(0, 10);
  const [y, m, d] = today.split("-");
  // The title and the period typed are what is stored.
  for (const part of ["Quartal 4", "ISO 27001", `${d}.${m}.${y}`, "87%"]) {
    assert.ok(row.includes(part), `${part} in ${row}`);
  }
  assert.equal(await css('[data-testid="compliance-score-bar"]').getAttribute("style"), "width: 87%; background-color: var(--color-success);");
  await h.closeToasts();

  await h.press(await css('[data-testid="compliance-report"] button'));
  await until("the detail", () => present('[data-testid="compliance-report-detail"]'));
  assert.deepEqual(await texts('[data-testid="compliance-tile"]'), ["8Controls", "7Erfüllt", "1Teilweise", "0Lücken"]);
  const detail = await s.text("compliance-report-detail");
  assert.ok(detail.includes("Berichtszeitraum: 2026-10-01 - 2026-12-31"), detail);
  assert.ok(detail.includes("Feststellungen"));
  assert.ok(detail.includes("A.5.19: Keine Lieferanten dokumentiert"));
  // Every control with its status and evidence.
  const controls = await texts('[data-testid="compliance-report-control"]');
  assert.equal(controls.length, 8);
  assert.ok(controls.includes("A.5.19TeilweiseA.5.19: Keine Lieferanten dokumentiert"), JSON.stringify(controls));
  assert.ok(controls.includes("A.8.13ErfülltNicht geprüft: Bericht ohne Mandant"), JSON.stringify(controls));
  await app.screenshot("compliance-report-open.png");

  const saved = path.join(app.home, "quartal-4.html");
  await h.answerDialog(saved);
  await h.click("Als HTML speichern");
  await s.toast("Report gespeichert");
  const html = fs.readFileSync(saved, "utf8");
  assert.ok(html.includes("<title>BRISEL Compliance-Report: Quartal 4</title>"));
  assert.ok(html.includes('<td>A.5.19</td><td><span class="badge yellow">Teilweise</span></td>'), html);
  await h.closeToasts();

  // A second report: opening it closes the first. Both may carry the same
  // second as their time, so the rows are told apart by their standard.
  await seed("generate_compliance_report", { standard: "ISO 22301", tenantId: null });
  await openCompliance("Compliance-Reports", "compliance-reports");
  await until("two rows", async () => (await texts('[data-testid="compliance-report"]')).length === 2);
  const rowOf = (standard) =>
    app.driver.findElement(By.xpath(
      `//*[@data-testid="compliance-report"][.//*[@data-testid="compliance-report-standard"][normalize-space(.)=${JSON.stringify(standard)}]]/button`));
  const openOnes = () =>
    app.script(`return [...document.querySelectorAll('[data-testid="compliance-report"][data-open="true"] [data-testid="compliance-report-standard"]')].map((e) => e.textContent).join()`);
  await h.press(await rowOf("ISO 27001"));
  await until("the first one open", async () => (await openOnes()) === "ISO 27001");
  await h.press(await rowOf("ISO 22301"));
  await until("the second one open alone", async () => (await openOnes()) === "ISO 22301");
  assert.ok((await s.text("compliance-report-detail")).includes("8.5: Keine erfolgreichen DR-Tests dokumentiert"));
  assert.equal((await texts('[data-testid="compliance-report-detail"]')).length, 1);
  await app.screenshot("compliance-report-second.png");
});

test("the self-assessment lists nine standards; ISO 27001 shows its controls in the page language", { skip }, async () => {
  await openCompliance("Compliance", "compliance-overview");
  assert.ok((await s.text("compliance-overview")).startsWith("Compliance-Übersicht"));
  const names = await texts('[data-testid="compliance-standard-name"]');
  assert.equal(names.length, 9);
  assert.equal(names[0], "ISO 27001:2022");
  await h.press(await css('[data-testid="compliance-standard-row"] > button'));
  await until("the controls", () => present('[data-testid="compliance-control"]'));
  const status = (id) => app.script(`return document.querySelector('[data-control="${id}"] [data-status]')?.getAttribute("data-status")`);
  assert.equal(await status("A.8.12"), "partial");
  assert.equal(await status("A.5.15"), "fulfilled");
  assert.equal((await texts('[data-testid="compliance-control-title"]'))[0], "Zugriffskontrolle");
  await app.screenshot("compliance-overview.png");

  await app.script("return window.__briselTest.i18n.changeLanguage('en')");
  try {
    await until("English titles", async () => (await texts('[data-testid="compliance-control-title"]'))[0] === "Access control");
    await app.screenshot("compliance-overview-en.png");
  } finally {
    await app.script("return window.__briselTest.i18n.changeLanguage('de')");
  }
});

test("a tenant's risk panel ends with the self-assessment", { skip }, async () => {
  const tenant = await seed("create_tenant", { input: { name: "Prüfbar GmbH" } });
  await openTenantWorkspace(app, tenant.id);
  await until("the risk panel", () => present('[data-testid="risk-panel-toggle"]'));
  if ((await css('[data-testid="risk-panel-toggle"]').getAttribute("aria-expanded")) !== "true")
    await h.press(await css('[data-testid="risk-panel-toggle"]'));
  await until("the section in the panel", () => present('[data-testid="risk-panel-body"] [data-testid="compliance-overview"]'));
  assert.equal(
    await app.script(`return document.querySelector('[data-testid="risk-panel-body"]').lastElementChild.getAttribute("data-testid")`),
    "compliance-overview",
  );
  assert.equal((await texts('[data-testid="risk-panel"] [data-testid="compliance-standard-row"]')).length, 9);
  await app.screenshot("compliance-risk-panel.png");
});
