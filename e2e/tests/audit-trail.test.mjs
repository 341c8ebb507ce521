// The audit trail in the real window: a password revealed in the workspace
// shows up in the field-access log and among the security events (with the
// filters narrowing both), the chain check reports the trail intact, and an
// anchor saved through the save dialog is confirmed when opened again, while
// an edited copy of it is refused. One vault for the file.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, test } from "node:test";
import { By } from "selenium-webdriver";
import { openApp } from "../harness.mjs";
import { openTenantWorkspace, pageHelpers, seeder, setUpUnlockedVault, until } from "../page.mjs";
import { settingsHelpers } from "../settings-page.mjs";

const STRONG = "Kl4r-Wass3r!Berg-2026";

const app = await openApp("audit-trail");
after(async () => {
  await app?.close();
});
const h = pageHelpers(app);
const s = settingsHelpers(app, h);
await until("the page's test hooks", () => app.script("return !!window.__briselTest"));

const lacks = (await h.lacks("check_first_run")) || (await h.lacks("verify_audit_chain"));
const skip = lacks && "the vault or audit commands are not in this build";
const seed = seeder(app);

let tenant;
let other;
let credential;
if (!lacks) {
  await setUpUnlockedVault(app, STRONG);
  tenant = await seed("create_tenant", { input: { name: "Huber GmbH" } });
  other = await seed("create_tenant", { input: { name: "Maier KG" } });
  credential = await seed("create_credential", {
    input: { tenant_id: tenant.id, name: "Server A", type: "server", host: "srv01", password: "Geheim-A-123!" },
  });
  await app.script("return window.__briselTest.tenants.getState().fetchTenants()");
}

const files = fs.mkdtempSync(path.join(app.home, "anchors-"));
const text = (css) => app.script(`return document.querySelector(${JSON.stringify(css)})?.textContent ?? null`);
const count = (css) => app.script(`return document.querySelectorAll(${JSON.stringify(css)}).length`);
/** Picks the option of that value in the select of that label, as a click on it. */
const choose = async (label, value) => {
  const select = await h.field(label);
  for (const option of await select.findElements(By.css("option"))) {
    if ((await option.getAttribute("value")) === value) await option.click();
  }
};
/** Sets a date field the way the date picker does: the whole value at once. */
const setDate = (label, value) =>
  app.script(
    `const el = document.querySelector('[aria-label="${label}"]');
     Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, arguments[0]);
     el.dispatchEvent(new Event("input", { bubbles: true }));`,
    value,
  );
const localDay = (offset) => {
  const d = new Date(Date.now() + offset * 86_400_000);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
};
const openTrail = () => s.openComplianceTab("Prüfprotokoll", "audit-trail");

test("a revealed password is in the field-access log and among the security events; the filters narrow both", { skip }, async () => {
  await openTenantWorkspace(app, tenant.id);
  const card = await until("the card", () => app.driver.findElement(By.css('[data-credential="Server A"]')), 15000);
  await h.press(await card.findElement(By.css('[aria-label="Anzeigen"]')));
  await until("the revealed password", async () =>
    (await text('[data-credential="Server A"] [data-testid="password"]')) === "Geheim-A-123!");

  await openTrail();
  await until("the read event", async () => (await count('[data-testid="audit-event"][data-code="CREDENTIAL_READ"]')) === 1);
  const event = await text('[data-testid="audit-event"][data-code="CREDENTIAL_READ"]');
  assert.ok(event.includes("Niedrig"), event);
  assert.ok(event.includes("Geheimnis gelesen"), event);
  assert.ok(event.includes("Zugang: Server A – Passwort entschlüsselt oder kopiert"), event);
  await choose("Schweregrad", "high");
  await until("no high event", async () => (await count('[data-testid="audit-event"]')) === 0);
  await choose("Schweregrad", "");
  await until("the events again", async () => (await count('[data-testid="audit-event"]')) > 0);
  await choose("Mandant", other.id);
  await until("nothing of the other tenant", async () => (await text('[data-testid="register-empty"]')) === "Keine Sicherheitsereignisse");
  await choose("Mandant", tenant.id);
  await until("the tenant's read", async () => (await count('[data-testid="audit-event"][data-code="CREDENTIAL_READ"]')) === 1);
  await app.screenshot("audit-events.png");

  await h.press(await app.driver.findElement(By.css('[data-subtab="access"]')));
  const row = `[data-testid="audit-access-row"][data-entity-id="${credential.id}"]`;
  await until("the reveal's row", async () => (await count(row)) === 1);
  assert.ok((await text(row)).startsWith("Passwort"), await text(row));
  assert.equal(await text(`${row} [data-testid="audit-access-record"]`), "Server A · Huber GmbH");
  await setDate("Von", localDay(1));
  await until("none from tomorrow on", async () => (await text('[data-testid="register-empty"]')) === "Keine Feldzugriffe");
  await setDate("Von", localDay(-1));
  await setDate("Bis", localDay(1));
  await until("the row within the days", async () => (await count(row)) === 1);
  await app.screenshot("audit-access.png");
});

test("Kette prüfen reports every chained event verified", { skip }, async () => {
  await openTrail();
  const expected = (await seed("verify_audit_chain")).total_events;
  assert.ok(expected > 0);
  await h.click("Kette prüfen");
  await until("the report", async () => (await app.script(`return document.querySelector('[data-testid="audit-chain-report"]')?.dataset.valid ?? null`)) === "true");
  const events = expected === 1 ? "1 Ereignis" : `${expected} Ereignisse`;
  assert.ok((await text('[data-testid="audit-chain-report"]')).startsWith(`Kette unversehrt: ${events} geprüft.`));
});

test("an exported anchor is confirmed when opened again; an edited one is refused with the reason", { skip }, async () => {
  await openTrail();
  const saved = path.join(files, "anker.json");
  await h.answerDialog(saved);
  await h.click("Anker exportieren");
  await s.toast("Anker gespeichert");
  const anchor = JSON.parse(fs.readFileSync(saved, "utf8"));
  assert.equal(anchor.version, 1);
  assert.match(anchor.signature, /^[0-9a-f]{64}$/);

  await h.answerDialog(saved);
  await h.click("Anker prüfen");
  await until("the confirmation", async () => (await app.script(`return document.querySelector('[data-testid="audit-anchor-result"]')?.dataset.valid ?? null`)) === "true");
  // The event's stored local time ("2026-12-18 08:08:15") as the page writes dates.
  const [, y, mo, d, hh, mi] = /^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2})/.exec(anchor.last_timestamp);
  assert.equal(
    await text('[data-testid="audit-anchor-result"]'),
    `Anker bestätigt: Das Protokoll enthält noch das Ereignis vom ${d}.${mo}.${y} ${hh}:${mi} (${anchor.total_events === 1 ? "1 Ereignis" : `${anchor.total_events} Ereignisse`} zum Zeitpunkt des Exports).`,
  );
  await app.screenshot("audit-anchor.png");

  const edited = path.join(files, "anker-bearbeitet.json");
  fs.writeFileSync(edited, JSON.stringify({ ...anchor, total_events: anchor.total_events + 1 }));
  await h.answerDialog(edited);
  await h.click("Anker prüfen");
  await until("the refusal", async () => (await app.script(`return document.querySelector('[data-testid="audit-anchor-result"]')?.dataset.valid ?? null`)) === "false");
  assert.equal(
    await text('[data-testid="audit-anchor-result"]'),
    "Anker nicht bestätigtSignatur ungueltig – Anker wurde manipuliert oder mit anderem Tresor erstellt",
  );
});
