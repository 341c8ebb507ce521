// The risk panel's records changed in place in the real window: a manual risk
// edited through its dialog (only the changed member is written), its history
// with the earlier version restored after the question, and a backup solution
// edited.
import assert from "node:assert/strict";
import { test } from "node:test";
import { openRiskPanel, openVaultWindow, until } from "../page.mjs";

const { app, h, seed, skip } = await openVaultWindow("risk-records", {
  probes: [["get_risk_history", { riskId: "x" }]],
  reason: "the vault or risk commands are not in this build",
});
const { css, present, text, gone, toastShown } = h;
const inside = (selector, label) => css(`${selector} button[aria-label="${label}"]`);

test("a risk is edited, its history lists the change, and the earlier version comes back", { skip }, async () => {
  const tenant = await seed("create_tenant", { input: { name: "Verlauf GmbH" } });
  const risk = await seed("create_risk_assessment", {
    input: { tenant_id: tenant.id, category: "cyber", risk_name: "Phishnig", probability: 4, impact: 3, mitigation: "Schulung" },
  });
  await openRiskPanel(app, tenant.id, { expand: true });
  if (!(await present('[data-testid="risk-manual-list"]'))) await h.press(await css('[data-testid="risk-manual-toggle"]'));
  const row = `[data-risk="${risk.id}"]`;
  await until("the risk's row", () => present(row));

  await h.press(await inside(row, "Bearbeiten"));
  await until("the edit dialog", () => present('[data-testid="risk-edit-form"]'));
  assert.equal(await text('[data-testid="risk-edit-form"] h2'), "Risiko bearbeiten");
  assert.equal(await h.value("Risiko-Name"), "Phishnig");
  assert.equal(await h.value("Gegenmaßnahme"), "Schulung");
  await h.typeInto("Risiko-Name", "Phishing");
  await h.setValue(await css('[data-testid="risk-edit-form"] select[aria-label="Auswirkung"]'), "5");
  await app.screenshot("risk-records-edit.png");
  await h.press(await css('[data-testid="risk-edit-form"] button[type="submit"]'));
  await toastShown("Risiko gespeichert");
  await gone("the dialog closed", '[data-testid="risk-edit-form"]');
  await until("the new name in the row", async () => (await text(row))?.includes("Phishing"));

  const stored = (await seed("get_risk_assessments", { tenantId: tenant.id })).find((r) => r.id === risk.id);
  assert.equal(stored.risk_name, "Phishing");
  assert.equal(stored.mitigation, "Schulung");
  const history = await seed("get_risk_history", { riskId: risk.id });
  assert.deepEqual(history.map((v) => JSON.parse(v.changed_fields).sort()), [["impact", "risk_name"]], "only the changed members were sent");

  await h.closeToasts();
  await h.press(await inside(row, "Verlauf"));
  await until("the history", () => present('[data-testid="risk-history"] [data-version="1"]'));
  const changes = await app.script(
    `return [...document.querySelectorAll('[data-testid="risk-history"] [data-testid="risk-version-changes"] li')].map((li) => li.textContent)`,
  );
  assert.deepEqual(changes.sort(), ["Auswirkung: 3 → 5", "Risiko-Name: Phishnig → Phishing"]);
  await app.screenshot("risk-records-history.png");
  await h.press(await css('[data-testid="risk-history"] [data-version="1"] button'));
  await until("the question", () => app.script(`return document.body.textContent.includes("Den Stand von Version 1 wiederherstellen?")`));
  await h.press(await css('[data-testid="confirm-dialog-confirm"]'));
  await toastShown("Version 1 wiederhergestellt");
  await gone("the history closed", '[data-testid="risk-history"]');
  await until("the old name in the row", async () => (await text(row))?.includes("Phishnig"));
  const restored = await seed("get_risk_history", { riskId: risk.id });
  assert.deepEqual(restored.map((v) => v.changed_fields === "pre_restore" ? v.changed_fields : JSON.parse(v.changed_fields).sort()), ["pre_restore", ["impact", "risk_name"]]);
  await h.closeToasts();
});

test("a backup solution is edited in its dialog", { skip }, async () => {
  const tenant = await seed("create_tenant", { input: { name: "Sicherung KG" } });
  const backup = await seed("create_backup_solution", { input: { tenant_id: tenant.id, name: "Backup - NAS", provider: "Veeam", rpo_hours: 24 } });
  await openRiskPanel(app, tenant.id, { expand: true });
  const row = `[data-backup="${backup.id}"]`;
  await until("the backup's row", () => present(row));
  await h.press(await inside(row, "Bearbeiten"));
  await until("the edit dialog", () => present('[data-testid="backup-edit-form"]'));
  assert.equal(await h.value("Anbieter"), "Veeam");
  await h.typeInto("Anbieter", "Acronis");
  await h.press(await css('[data-testid="backup-edit-form"] button[type="submit"]'));
  await toastShown("Backup-Lösung gespeichert");
  await until("the new provider in the row", async () => (await text(row))?.includes("Acronis"));
  const stored = (await seed("get_backup_solutions", { tenantId: tenant.id })).find((b) => b.id === backup.id);
  assert.equal(stored.provider, "Acronis");
  assert.equal(stored.rpo_hours, 24);
  await h.closeToasts();
});
