// The customer-portal tokens in the real window: a token issued with the
// ticket's "Portal-Link" is listed masked in the tickets view's
// "Portal-Zugänge", revoked there after the question, and the portal page
// refuses it afterwards. One vault for the file.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import crypto from "node:crypto";
import { after, test } from "node:test";
import { By } from "selenium-webdriver";
import { ORIGIN, openApp } from "../harness.mjs";
import { pageHelpers, seeder, setUpUnlockedVault, until } from "../page.mjs";

const STRONG = "Kl4r-Wass3r!Berg-2026";
const CUSTOMER = "anna@berger-ohg.test";

const app = await openApp("portal-tokens");
after(async () => {
  await app?.close();
});
const h = pageHelpers(app);
await until("the page's test hooks", () => app.script("return !!window.__briselTest"));

const lacks = (await h.lacks("check_first_run")) || (await h.lacks("list_customer_portal_tokens"));
const skip = lacks && "the vault or portal commands are not in this build";
const seed = seeder(app);

function clipboard() {
  try {
    return execFileSync("xclip", ["-selection", "clipboard", "-o"], { timeout: 3000, stdio: ["ignore", "pipe", "ignore"] }).toString();
  } catch {
    return ""; // nothing owns the clipboard
  }
}
const text = (css) => app.script(`return document.querySelector(${JSON.stringify(css)})?.textContent ?? null`);

let ticket;
if (!lacks) {
  await setUpUnlockedVault(app, STRONG);
  const tenant = await seed("create_tenant", { input: { name: "Berger OHG" } });
  ticket = await seed("create_ticket", { input: { tenant_id: tenant.id, subject: "Drucker", body: "Notiz", sender_email: CUSTOMER } });
}

test("an issued token is listed masked, revoked after the question, and the portal refuses it", { skip }, async () => {
  await h.openTicket(ticket.id);
  await h.press(await h.button("Portal-Link"));
  const link = await until("the link on the clipboard", async () => {
    const c = clipboard();
    return c.startsWith(`${ORIGIN}?portal_token=`) && c;
  });
  const token = link.slice(`${ORIGIN}?portal_token=`.length);
  assert.equal((await seed("validate_customer_token", { token })).customer_email, CUSTOMER);
  await h.closeToasts();

  await h.click("Zurück");
  await until("the tickets list", () => app.script(`return !!document.querySelector('[data-view="tickets"] [data-testid="tickets-title"]')`));
  await h.click("Portal-Zugänge");
  const row = '[data-testid="portal-token"]';
  await until("the listed token", () => app.script(`return document.querySelectorAll('${row}').length === 1`));
  // The row keeps the stored hash's start only to revoke by; it shows the start
  // of the person's own link and the day it was issued, never the whole token.
  const masked = `${crypto.createHash("sha256").update(token).digest("hex").slice(0, 8)}...`;
  assert.equal(await app.script(`return document.querySelector('${row}').dataset.token`), masked);
  const shown = await text(row);
  assert.ok(shown.includes("Berger OHG") && shown.includes(CUSTOMER) && shown.includes("gültig bis"), shown);
  assert.ok(shown.includes(`Link mit portal_token=${token.slice(0, 8)}…`) && shown.includes("erstellt "), shown);
  assert.ok(!shown.includes(masked.slice(0, 8)), shown);
  assert.ok(!(await text('[data-testid="portal-tokens"]')).includes(token));
  await app.screenshot("portal-tokens.png");

  await h.press(await app.driver.findElement(By.xpath(`//*[@data-testid="portal-token"]//button[normalize-space(.)="Widerrufen"]`)));
  const question = await until("the question", () =>
    app.script(`return [...document.querySelectorAll('[role="dialog"]')].map((d) => d.textContent).find((t) => t.includes("Portal-Zugang widerrufen?")) ?? null`));
  assert.ok(question.includes(`Der Zugang für Berger OHG (${CUSTOMER}) wird sofort ungültig`), question);
  await h.press(await app.driver.findElement(By.css('[data-testid="confirm-dialog-confirm"]')));
  await until("the toast", async () => (await h.toasts()).includes("Portal-Zugang widerrufen"));
  await until("the empty list", async () => (await text('[data-testid="portal-tokens-empty"]')) === "Keine gültigen Portal-Zugänge");
  assert.deepEqual(await seed("list_customer_portal_tokens", {}), []);

  await app.driver.get(`${ORIGIN}/?portal_token=${token}`);
  await until("the failure card", () => app.script(`return !!document.querySelector('[data-testid="portal-invalid"]')`));
  assert.equal(await text('[data-testid="portal-invalid"] h1'), "Zugang ungültig");
});
