// The security tabs' records in the real window: an AI system edited and a
// decision recorded in its log (with its confidence and a person's
// override), and the cryptography audit drawn and saved as an HTML file.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, test } from "node:test";
import { By } from "selenium-webdriver";
import { until } from "../page.mjs";
import { openRegisterWindow } from "../settings-page.mjs";

const { app, h, s, call, skip } = await openRegisterWindow("security-records", "get_crypto_audit_report", "the security register commands are not in this build");
const out = fs.mkdtempSync(path.join(os.tmpdir(), "brisel-e2e-crypto-"));
after(() => fs.rmSync(out, { recursive: true, force: true }));

const css = (selector) => app.driver.findElement(By.css(selector));
const present = (selector) => app.script(`return !!document.querySelector(${JSON.stringify(selector)})`);
const text = (selector) => app.script(`return document.querySelector(${JSON.stringify(selector)})?.textContent ?? null`);
const texts = (selector) => app.script(`return [...document.querySelectorAll(${JSON.stringify(selector)})].map((e) => e.textContent)`);
const subTab = async (label) => h.press(await app.driver.findElement(By.xpath(`//*[@data-testid="settings-view"]//button[@role="tab"][normalize-space(.)=${JSON.stringify(label)}]`)));

test("an AI system is edited and a decision is recorded in its log", { skip }, async () => {
  const made = await call("create_ai_system", { name: "Ticket-Triage", purpose: "Tickets sortieren", riskLevel: "low" });
  const id = made.id ?? (await call("get_ai_systems"))[0].id;
  await s.openComplianceTab("KI-Management", "ai-management");
  const card = `[data-testid="ai-system"][data-id="${id}"]`;
  await until("the system", () => present(card));

  await h.press(await css(`${card} button[aria-label="Bearbeiten"]`));
  await until("the edit dialog", () => present('[data-testid="ai-system-edit-form"]'));
  await h.typeInto("Anbieter", "Eigenbetrieb");
  await h.press(await css('[data-testid="ai-system-edit-form"] button[type="submit"]'));
  await s.toast("Gespeichert");
  await until("the provider on the card", async () => (await text(card))?.includes("Eigenbetrieb"));
  const stored = (await call("get_ai_systems")).find((x) => x.id === id);
  assert.equal(stored.provider, "Eigenbetrieb");
  assert.equal(stored.risk_level, "low");
  await h.closeToasts();

  await h.press(await css(`${card} [role="button"]`));
  await until("the details", () => present(`${card} [data-testid="ai-system-details"]`));
  await h.press(await css(`${card} button[aria-label="Entscheidung protokollieren"]`));
  await until("the decision form", () => present('[data-testid="ai-decision-form"]'));
  await h.typeInto("Entscheidungstyp *", "Einordnung");
  await h.typeInto("Ausgabe", "Netzwerk");
  await h.typeInto("Konfidenz (%)", "87");
  await h.typeInto("Von einem Menschen überschrieben – Begründung (optional)", "Falscher Ordner");
  await app.screenshot("security-records-decision.png");
  await h.press(await css('[data-testid="ai-decision-form"] button[type="submit"]'));
  await s.toast("Gespeichert");
  await until("the decision in the log", async () => (await texts(`${card} [data-testid="ai-card-decision"]`)).length === 1);
  const [shown] = await texts(`${card} [data-testid="ai-card-decision"]`);
  for (const part of ["Einordnung", "87 %", "Überschrieben", "Netzwerk"]) assert.ok(shown.includes(part), `${part} in ${shown}`);
  const [logged] = await call("get_ai_decisions", { aiSystemId: id });
  assert.equal(logged.confidence_score, 0.87);
  assert.equal(logged.was_overridden, true);
  assert.equal(logged.override_reason, "Falscher Ordner");
  await h.closeToasts();
});

test("the cryptography audit shows its sections and is saved as HTML", { skip }, async () => {
  const tenant = await call("create_tenant", { input: { name: "Krypto GmbH" } });
  await call("create_credential", { input: { tenant_id: tenant.id, name: "Router <admin>", username: "admin", password: "Geheim-2026!" } });
  await s.openComplianceTab("Anwendungssicherheit", "app-security");
  await subTab("Kryptografie");
  await until("the report", () => present('[data-testid="crypto-audit"]'));
  assert.match(await text('[data-testid="crypto-audit-score"]'), /^Compliance-Score100\/100/);
  assert.deepEqual(await texts('[data-testid="crypto-audit-sectionCounts"] [data-line]'), [
    "Zugangsdaten gesamt1",
    "Mit AES-256-GCM verschlüsselt1",
    "Kryptografie-Review fällig1",
    "Passwörter älter als 365 Tage0",
  ]);
  assert.deepEqual(await texts('[data-testid="crypto-audit-sectionMethods"] [data-line]'), ["VerschlüsselungsstandardAES-256-GCM", "SchlüsselableitungArgon2id"]);
  await app.screenshot("security-records-crypto.png");

  const target = path.join(out, "audit.html");
  await h.answerDialog(target);
  await h.click("Als HTML speichern");
  await s.toast("Bericht gespeichert");
  const html = fs.readFileSync(target, "utf8");
  assert.match(html, /<h1>Kryptografie-Audit<\/h1>/);
  assert.match(html, /Zugangsdaten gesamt<\/td><td class="value">1</);
  assert.match(html, /default-src 'none'/);
  assert.doesNotMatch(html, /<script/i);
  await h.closeToasts();
});
