// The SLA monitoring tab of the settings in the real window: the empty
// register, a breach card, escalating it, and the check with and without
// new breaches. Overdue tickets are made through the commands: tickets of a
// tenant whose response time is negative are due before they are opened.
import assert from "node:assert/strict";
import { test } from "node:test";
import { By } from "selenium-webdriver";
import { openVaultWindow, until } from "../page.mjs";
import { settingsHelpers } from "../settings-page.mjs";

const { app, h, seed: call, skip } = await openVaultWindow("sla", {
  probes: [["get_sla_breaches"]],
  reason: "the SLA commands are not in this build",
});
const s = settingsHelpers(app, h);

let tenantId;
if (!skip) tenantId = (await call("create_tenant", { input: { name: "Eilig GmbH", sla_response_hours: -1 } })).id;

const overdueTicket = async (subject) => (await call("create_ticket", { input: { subject, tenant_id: tenantId } })).id;

const cards = () =>
  app.script(`return Array.from(document.querySelectorAll('[data-testid="sla-breach"]')).map((c) => c.textContent)`);

/** Opens Compliance & ISO / SLA-Überwachung afresh, so the view reads its list. */
const openSla = async () => {
  await s.openSettings();
  await h.openSection("compliance");
  await h.press(await s.tab("SLA-Überwachung"));
  await until("the SLA view", async () => !!(await app.script(`return document.querySelector('[data-testid="sla-monitoring"]')`)));
  await until("the list read", async () => !(await s.text("sla-monitoring")).includes("Wird geladen..."));
};

test("an empty register says so", { skip }, async () => {
  await openSla();
  assert.ok((await s.text("sla-monitoring")).includes("Keine SLA-Verletzungen"));
  assert.ok((await s.text("sla-monitoring")).includes("(0)"));
  await app.screenshot("sla-empty.png");
});

test("a breach card escalates from level 2 to 3", { skip }, async () => {
  const ticket = await overdueTicket("Server antwortet nicht");
  assert.equal((await call("check_sla_breaches")).length, 1);
  await call("escalate_ticket", { ticketId: ticket, level: 2 });
  // Away and back: the tab mounts again and reads the register.
  await h.openSection("general");
  await openSla();
  const [card] = await until("one card", async () => ((await cards()).length === 1 ? await cards() : null));
  for (const text of ["Server antwortet nicht", "Antwort-SLA", "Eskalationsstufe 2", "Frist: ", "Verletzt am: ", "Dauer: 1h 0m"])
    assert.ok(card.includes(text), `${text} in ${card}`);
  await app.screenshot("sla-breach.png");

  await h.click("Eskalieren");
  await s.toast("Gespeichert");
  await until("level 3 on the card", async () => (await cards())[0]?.includes("Eskalationsstufe 3"));
  const stored = await call("get_sla_breaches", { tenantId: null });
  assert.equal(stored[0].escalation_level, 3);
  await app.screenshot("sla-escalated.png");
});

test("the check shows the new breaches with a warning, and none with a success toast", { skip }, async () => {
  await overdueTicket("Drucker offline");
  await overdueTicket("VPN gesperrt");
  await h.click("SLA prüfen");
  await s.toast("2 SLA-Verletzungen");
  const shown = await until("two new cards", async () => ((await cards()).length === 2 ? await cards() : null));
  assert.ok(shown.some((c) => c.includes("Drucker offline")) && shown.some((c) => c.includes("VPN gesperrt")));
  await app.screenshot("sla-check.png");
  await h.closeToasts();

  await h.click("SLA prüfen");
  await s.toast("Keine SLA-Verletzungen");
  await until("the empty answer shown", async () => (await cards()).length === 0);
  // Read again: the whole register, three breaches.
  await h.openSection("general");
  await openSla();
  assert.equal((await cards()).length, 3);
  assert.ok((await s.text("sla-monitoring")).includes("(3)"));
});
