// Invoicing in the real window: the open hours of a tenant, billing a
// selection, the invoice list, the CSV download and the deletion that opens
// the entries again. One vault for the file; entries are booked through the
// bridge, the CSV is read from the download folder of the temporary HOME.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, test } from "node:test";
import { By } from "selenium-webdriver";
import { openApp } from "../harness.mjs";
import { openTenantWorkspace, pageHelpers, setUpUnlockedVault, until } from "../page.mjs";
import { plainDownloadEnv, settingsHelpers } from "../settings-page.mjs";

const STRONG = "Rechnungs-L4uf!Bergwerk-2026";
const downloads = plainDownloadEnv();
const app = await openApp("invoicing", { env: downloads.env });
after(async () => {
  await app?.close();
  downloads.cleanup();
});
const h = pageHelpers(app);
const s = settingsHelpers(app, h);
await until("the page's test hooks", () => app.script("return !!window.__briselTest"));

const skip = (await h.lacks("get_unbilled_time_entries", { tenantId: "x" })) && "the invoicing commands are not in this build";
if (!skip) await setUpUnlockedVault(app, STRONG);

const seed = async (cmd, args) => {
  const r = await app.invoke(cmd, args);
  assert.ok(!r.err, `${cmd}: ${r.err}`);
  return r.ok;
};
const text = (sel) => app.script(`return document.querySelector(${JSON.stringify(sel)})?.textContent ?? null`);
const texts = (sel) => app.script(`return [...document.querySelectorAll(${JSON.stringify(sel)})].map((e) => e.textContent)`);
const waitToast = (t) => until(`the toast ${t}`, async () => (await h.toasts()).includes(t));
const TASK = 'Wartung, "Server" Nord';
const book = (tenantId, task, start, minutes, rate) =>
  seed("create_manual_entry", {
    input: {
      tenant_id: tenantId,
      task,
      started_at: start,
      stopped_at: new Date(Date.parse(start) + minutes * 60000).toISOString(),
      hourly_rate: rate,
    },
  });
const showInvoicing = async (tenantId) => {
  await openTenantWorkspace(app, tenantId);
  await h.openSection("invoicing");
  await until("the invoicing panel", () => text('[data-testid="invoicing-panel"]'));
};

let tenant = null;

test("open hours are billed in an invoice at the field's rate, 0 when it holds no number", { skip }, async () => {
  const empty = await seed("create_tenant", { input: { name: "Leer GmbH" } });
  await showInvoicing(empty.id);
  await until("the empty text", async () => (await text('[data-testid="invoicing-open-empty"]')) === "Keine offenen, abrechenbaren Zeiteinträge.");
  assert.equal(await text('[data-testid="invoicing-none"]'), "Noch keine Rechnungen.");

  tenant = await seed("create_tenant", { input: { name: "Rechnung AG" } });
  const a = await book(tenant.id, TASK, "2026-03-02T08:00:00.000Z", 90, 80);
  const b = await book(tenant.id, "Support", "2026-03-03T08:00:00.000Z", 30, 100);
  await showInvoicing(tenant.id);
  await until("two open rows", async () => (await texts('[data-testid="invoicing-open"] li')).length === 2);
  assert.ok((await text('[data-testid="invoicing-panel"]')).includes("Offene Stunden"));
  assert.deepEqual(await texts("[data-open-rate]"), ["1.50 h × 80.00 €", "0.50 h × 100.00 €"]);
  assert.deepEqual(await texts("[data-open-amount]"), ["120.00 €", "50.00 €"]);
  assert.equal(await h.enabled("0 Positionen abrechnen"), false);

  for (const entry of [a, b]) await h.press(await app.driver.findElement(By.css(`[data-entity-id="${entry.id}"] input[type="checkbox"]`)));
  await until("the sums", async () => (await text('[data-testid="invoicing-sums"]')) === "Netto: 170.00 € · Brutto: 202.30 €");
  assert.ok(await h.hasButton("2 Positionen abrechnen"));
  await app.screenshot("invoicing-selection.png");
  await h.typeInto("MwSt-Satz", "");
  await until("gross without VAT", async () => (await text('[data-testid="invoicing-sums"]')) === "Netto: 170.00 € · Brutto: 170.00 €");
  await h.click("2 Positionen abrechnen");
  await waitToast("Rechnung erstellt");
  await until("no open entries", () => text('[data-testid="invoicing-open-empty"]'));
  await until("the invoice row", async () => (await texts("[data-invoice-number]")).length === 1);

  const [invoice] = await seed("get_invoices", { tenantId: tenant.id });
  assert.equal(invoice.vat_rate, 0);
  assert.equal(invoice.gross_amount, 170);
  assert.deepEqual((await seed("get_unbilled_time_entries", { tenantId: tenant.id })).map((e) => e.id), []);
  assert.deepEqual(await texts("[data-invoice-number]"), [invoice.invoice_number]);
  assert.match(await text("[data-invoice-details]"), /^2 Positionen · \d\d\.\d\d\.\d{4}$/);
  assert.equal(await text("[data-invoice-gross]"), "170.00 €");
  await app.screenshot("invoicing-invoice.png");
  await h.closeToasts();
});

test("the CSV of an invoice made without a rate: byte-order mark, quoted task, the three sum lines", { skip }, async () => {
  const c = await book(tenant.id, TASK, "2026-03-04T08:00:00.000Z", 60, 95);
  const made = await seed("create_invoice", { input: { tenant_id: tenant.id, time_entry_ids: [c.id] } });
  assert.equal(made.vat_rate, null);
  await showInvoicing(tenant.id);
  await until("two invoices", async () => (await texts("[data-invoice-number]")).length === 2);
  await h.press(await app.driver.findElement(By.css(`[data-entity-id="${made.id}"] [data-invoice-csv]`)));
  const name = `Rechnung-${made.invoice_number}.csv`;
  const csv = await s.downloaded(name);
  const bytes = fs.readFileSync(path.join(s.downloads(), name));
  assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
  assert.equal(
    csv,
    "\uFEFFRechnungsnummer,Datum,Position,Stunden,Stundensatz,Betrag\n" +
      `${made.invoice_number},2026-03-04T08:00:00.000Z,"Wartung, ""Server"" Nord",1,95,95\n` +
      ",,Netto,,,95\n,,MwSt 0%,,,0\n,,Brutto,,,95",
  );
});

test("deleting an invoice asks first and opens its entries again", { skip }, async () => {
  const [newest, oldest] = await seed("get_invoices", { tenantId: tenant.id });
  const doomed = oldest.entry_count === 2 ? oldest : newest;
  await h.press(await app.driver.findElement(By.css(`[data-entity-id="${doomed.id}"] [data-invoice-delete]`)));
  await until("the question", async () =>
    (await app.script("return document.body.textContent")).includes(
      "Die Rechnung wird gelöscht und die enthaltenen Zeiteinträge wieder als offen markiert."));
  assert.ok((await text('[role="dialog"]')).includes("Rechnung löschen"));
  await h.press(await app.driver.findElement(By.css('[data-testid="confirm-dialog-confirm"]')));
  await waitToast("Rechnung gelöscht");
  await until("the entries open again", async () => (await texts('[data-testid="invoicing-open"] li')).length === 2);
  assert.deepEqual(await texts("[data-invoice-number]"), [doomed === newest ? oldest.invoice_number : newest.invoice_number]);
  await app.screenshot("invoicing-deleted.png");
});
