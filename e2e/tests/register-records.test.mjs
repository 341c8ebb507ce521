// Change requests and DR tests of the settings edited in the real window: an
// approved request shows its decision and still takes a changed member; a DR
// test gets its result and the recovery time achieved.
import assert from "node:assert/strict";
import { test } from "node:test";
import { By } from "selenium-webdriver";
import { until } from "../page.mjs";
import { openRegisterWindow } from "../settings-page.mjs";

const { app, h, s, call, skip } = await openRegisterWindow("register-records", "update_dr_test", "the register commands are not in this build");

const { css, present, text, setValue: setField } = h;

test("an approved change request shows its decision in the edit and saves the changed member", { skip }, async () => {
  const proposed = await call("create_change_request", { input: { title: "Firewall tauschen", risk_level: "high" } });
  await call("approve_change_request", { id: proposed.id, approver: "Herr Kurz" });
  await s.openComplianceTab("Änderungsmanagement", "change-management");
  const card = `[data-testid="change-request"][data-id="${proposed.id}"]`;
  await until("the request", () => present(card));
  await h.press(await css(`${card} button[aria-label="Bearbeiten"]`));
  await until("the edit dialog", () => present('[data-testid="change-request-edit-form"]'));
  assert.match(await text('[data-testid="change-request-decision"]'), /^Genehmigt von Herr Kurz am \d\d\.\d\d\.\d{4}$/);
  // The title is the form's first, required field (whatever its label says).
  const title = await css('[data-testid="change-request-edit-form"] input[data-autofocus]');
  assert.equal(await title.getAttribute("value"), "Firewall tauschen");
  await setField(title, "Firewall ersetzen");
  await app.screenshot("register-records-change.png");
  await h.press(await css('[data-testid="change-request-edit-form"] button[type="submit"]'));
  await s.toast("Gespeichert");
  await until("the dialog closed", async () => !(await present('[data-testid="change-request-edit-form"]')));
  await until("the new title", async () => (await text(card))?.includes("Firewall ersetzen"));
  const [stored] = (await call("get_change_requests", { tenantId: null })).filter((c) => c.id === proposed.id);
  assert.equal(stored.status, "approved", "the edit leaves the decision");
  assert.equal(stored.approver, "Herr Kurz");
  assert.equal(stored.risk_level, "high");
  await h.closeToasts();
});

test("a planned DR test gets its result and the recovery time achieved", { skip }, async () => {
  const planned = await call("create_dr_test", { input: { test_type: "full", scheduled_date: "2026-12-20", rto_target_hours: 4 } });
  await s.openComplianceTab("DR-Tests", "dr-test-tracking");
  const card = `[data-testid="dr-test"][data-id="${planned.id}"]`;
  await until("the test", () => present(card));
  await h.press(await css(`${card} button[aria-label="Bearbeiten"]`));
  await until("the edit dialog", () => present('[data-testid="dr-test-edit-form"]'));
  await setField(await h.field("Ergebnis"), "success");
  // The hours in the form's order: RTO target, RTO achieved, RPO target, RPO achieved.
  const hours = await app.driver.findElements(By.css('[data-testid="dr-test-edit-form"] input[type="number"]'));
  await setField(hours[1], "3");
  await h.press(await css('[data-testid="dr-test-edit-form"] button[type="submit"]'));
  await s.toast("Gespeichert");
  await until("the met recovery time", async () => (await app.script(`return document.querySelector('${card} [data-testid="dr-rto"]')?.getAttribute("data-met")`)) === "true");
  const [stored] = (await call("get_dr_tests", { tenantId: null })).filter((d) => d.id === planned.id);
  assert.equal(stored.result, "success");
  assert.equal(stored.rto_achieved_hours, 3);
  assert.equal(stored.scheduled_date, "2026-12-20");
  await h.closeToasts();
});
