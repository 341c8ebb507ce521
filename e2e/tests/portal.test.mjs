// The customer portal in the real window: the workspace's portal-link dialog
// with its PIN, the tickets view's "Portal-Link" (copied, and mailed to the
// loopback SMTP sink), then the portal page opened with ?portal_token=: the
// token gone from the address at once, the tenant's tickets, messages as
// text labelled "Sie" and "Support", a reply, a new ticket, and the failure
// card for a refused token. One vault for the file.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { after, test } from "node:test";
import { By } from "selenium-webdriver";
import { ORIGIN } from "../harness.mjs";
import { openTenantWorkspace, pageHelpers, seeder, setUpUnlockedVault, until } from "../page.mjs";
import { openAppWithMailServers } from "../mail-servers.mjs";

const STRONG = "Kl4r-Wass3r!Berg-2026";
const USER = "support";
const PASSWORD = "Postf4ch-geheim";
const CUSTOMER = "anna@berger-ohg.test";

const { app, sink, close } = await openAppWithMailServers("portal", { user: USER, password: PASSWORD });
after(close);
const h = pageHelpers(app);
await until("the page's test hooks", () => app.script("return !!window.__briselTest"));

const lacks = (await h.lacks("check_first_run")) || (await h.lacks("validate_customer_token", { token: "x" }));
const skip = lacks && "the vault or portal commands are not in this build";

function clipboard() {
  try {
    return execFileSync("xclip", ["-selection", "clipboard", "-o"], { timeout: 3000, stdio: ["ignore", "pipe", "ignore"] }).toString();
  } catch {
    return ""; // nothing owns the clipboard
  }
}
const seed = seeder(app);
const text = (sel) => app.script(`return document.querySelector(${JSON.stringify(sel)})?.textContent ?? null`);
const address = () => app.script("return location.href");

let tenant;
let ticket;
if (!lacks) {
  await setUpUnlockedVault(app, STRONG);
  tenant = await seed("create_tenant", { input: { name: "Berger OHG" } });
  ticket = await seed("create_ticket", {
    input: { tenant_id: tenant.id, subject: "Drucker im 2. OG", body: "Interne Notiz", sender_email: CUSTOMER },
  });
  await seed("save_email_account", {
    input: {
      id: "acc1", label: "Support", imap_host: "imap.mail.test", imap_port: 993, imap_tls: true,
      smtp_host: "smtp.mail.test", smtp_port: 587, smtp_tls: true, email_address: "support@brisel.test",
      username: USER, password: PASSWORD, poll_interval_seconds: 300,
    },
  });
}

const dialog = '[data-testid="portal-dialog"]';
const openPortalDialog = async () => {
  await h.press(await h.button("Portal-Link mit PIN"));
  await until("the portal dialog", () => app.script(`return !!document.querySelector('${dialog}')`));
};
const closeDialog = async () => {
  await h.press(await app.driver.findElement(By.xpath(`//*[@data-testid="portal-dialog"]//button[normalize-space(.)="Schließen" or normalize-space(.)="Abbrechen"]`)));
  await until("the dialog closed", () => app.script(`return !document.querySelector('${dialog}')`));
};

test("the workspace's portal-link dialog shows link and PIN once, lists the link masked and revokes it", { skip }, async () => {
  await openTenantWorkspace(app, tenant.id);
  for (const [hours, heading, sent] of [
    ["24", "Portal-Link kopiert (24 Stunden gültig)", 24],
    ["0", "Portal-Link kopiert (unbegrenzt gültig)", undefined],
  ]) {
    await openPortalDialog();
    const select = await app.driver.findElement(By.css(`${dialog} select[aria-label="Gültig für"]`));
    for (const option of await select.findElements(By.css("option"))) if ((await option.getAttribute("value")) === hours) await option.click();
    await h.press(await h.button("Kundenportal-Link erstellen"));
    await until(`the heading ${heading}`, async () => (await text(`${dialog} h3`)) === heading);
    const shown = await app.script(`return document.querySelector('${dialog}').textContent`);
    const links = await seed("list_portal_links");
    const link = links.at(-1);
    assert.equal(link.pin, "******");
    assert.equal(link.expires_at === null, sent === undefined);
    assert.match(shown, new RegExp(`http://[0-9a-z.]+:9848/\\?id=${link.id}`));
    const pin = shown.match(/PIN\s*(\d{6})/)?.[1];
    assert.ok(pin, `a six-digit PIN in ${shown}`);
    await app.screenshot(`portal-link-created-${hours}.png`);
    await closeDialog();
  }

  await openPortalDialog();
  const listed = await until("the active links", async () => {
    const rows = await app.script(`return [...document.querySelectorAll('${dialog} [data-portal-link]')].map((e) => e.textContent)`);
    return rows.length === 2 && rows;
  });
  for (const row of listed) {
    assert.ok(row.includes("http://localhost:9848"), row);
    assert.doesNotMatch(row, /\d{6}/);
  }
  assert.ok(listed[1].includes("Unbegrenzt"));
  const first = (await seed("list_portal_links"))[0].id;
  await h.press(await app.driver.findElement(By.css(`${dialog} [data-portal-link="${first}"] button[aria-label="Link widerrufen"]`)));
  const confirm = await until("the revoke question", async () =>
    (await app.driver.findElements(By.xpath(`//*[@role="dialog"][contains(., "Diesen Portal-Link widerrufen?")]//button[normalize-space(.)="Link widerrufen"]`)))[0]);
  await h.press(confirm);
  await until("the link gone", () => app.script(`return !document.querySelector('${dialog} [data-portal-link="${first}"]')`));
  assert.equal((await seed("list_portal_links")).length, 1);
  await app.screenshot("portal-links-listed.png");
  await closeDialog();
  await h.closeToasts();
});

let copiedLink = null;
test("the tickets view's Portal-Link copies a working link and mails it to the customer", { skip }, async () => {
  await h.openTicket(ticket.id);

  await h.press(await h.button("Portal-Link"));
  copiedLink = await until("the link on the clipboard", async () => {
    const c = clipboard();
    return c.startsWith(`${ORIGIN}?portal_token=`) && c;
  });
  const token = copiedLink.slice(`${ORIGIN}?portal_token=`.length);
  const who = await seed("validate_customer_token", { token });
  assert.equal(who.customer_email, CUSTOMER);
  assert.equal(who.tenant_name, "Berger OHG");
  await until("the copy toast", async () => (await h.toasts()).includes("Portal-Link kopiert (7 Tage gültig)"));
  await h.closeToasts();

  await h.press(await app.driver.findElement(By.css('[data-testid="portal-link-mail"]')));
  await until("the mail toast", async () => (await h.toasts()).includes("Portal-Link per E-Mail gesendet"));
  const mail = await until("the mail at the sink", async () => sink.mails()[0]);
  assert.equal(sink.mails().length, 1);
  assert.deepEqual(mail.rcpt, [CUSTOMER]);
  assert.match(mail.raw, /^Subject: Ihr Kundenportal-Zugang\r$/m);
  assert.ok(mail.raw.replace(/=\r\n/g, "").includes(`${ORIGIN}?portal_token=`), "the link in the mail");
  await app.screenshot("portal-link-mailed.png");
  await h.closeToasts();
});

test("the portal page: the token leaves the address, tickets, messages, reply and a new ticket", { skip }, async () => {
  assert.ok(copiedLink, "the copied link of the test before");
  const token = copiedLink.slice(`${ORIGIN}?portal_token=`.length);
  // The customer's message and the provider's answer on the open ticket (its
  // first, internal note stays hidden), and a closed ticket of the tenant.
  await seed("add_customer_message", { token, ticketId: ticket.id, body: "<b>x</b>\nZweite Zeile" });
  const closed = await seed("create_ticket", { input: { tenant_id: tenant.id, subject: "Alt", body: "erledigt", sender_email: CUSTOMER } });
  await seed("update_ticket", { id: closed.id, input: { status: "closed" } });
  await seed("create_ticket_message", { ticketId: ticket.id, input: { direction: "outbound", body_text: "Der Toner ist bestellt." } });

  await app.driver.get(`${ORIGIN}/?portal_token=${token}&lang=de#oben`);
  await until("the portal list", () => app.script(`return !!document.querySelector('[data-testid="portal-list"]')`));
  assert.equal(await address(), `${ORIGIN}/?lang=de`);
  assert.equal(await text("[data-testid=portal-list] h1"), "Kundenportal");
  assert.equal(await text('[data-testid="portal-identity"]'), `Berger OHG · ${CUSTOMER}`);
  assert.equal(await app.script(`return document.querySelector("[data-screen]")`), null);
  await app.screenshot("portal-list.png");

  // The open ticket: both sides labelled, the body as text, a reply.
  await h.press(await app.driver.findElement(By.css(`[data-portal-ticket="${ticket.id}"]`)));
  // Three shown: the portal mail of the test before went out on this ticket too.
  await until("the messages", () => app.script(`return document.querySelectorAll("[data-portal-message]").length === 3`));
  const shown = await app.script(`return Object.fromEntries([...document.querySelectorAll("[data-portal-message]")].map((e) =>
    [e.querySelector('[data-testid="portal-message-body"]').textContent, e.querySelector("span.font-semibold").textContent]))`);
  assert.equal(shown["<b>x</b>\nZweite Zeile"], "Sie");
  assert.equal(shown["Der Toner ist bestellt."], "Support");
  assert.equal(Object.keys(shown).length, 3);
  assert.ok(!Object.keys(shown).includes("Interne Notiz"));
  assert.equal(await app.script(`return document.querySelector('[data-testid="portal-message-body"] b')`), null);
  await h.typeInto("Ihre Nachricht...", "   ");
  assert.equal(await h.enabled("Senden"), false);
  await h.typeInto("Ihre Nachricht...", "  Danke!");
  await h.click("Senden");
  await until("the reply shown", () => app.script(`return document.querySelectorAll("[data-portal-message]").length === 4`));
  const stored = (await seed("get_ticket", { id: ticket.id })).messages.map((m) => m.body_text);
  assert.ok(stored.includes("  Danke!"), JSON.stringify(stored));
  await app.screenshot("portal-ticket.png");

  // The closed ticket takes no reply.
  await h.click("Zurück zur Liste");
  await h.press(await until("the closed ticket", async () => (await app.driver.findElements(By.css(`[data-portal-ticket="${closed.id}"]`)))[0]));
  await until("its view", () => app.script(`return !!document.querySelector('[data-testid="portal-ticket"]')`));
  assert.equal(await app.script(`return document.querySelector('[data-testid="portal-reply"]')`), null);
  await h.click("Zurück zur Liste");

  // A new ticket joins the list without a reload.
  await h.click("Neues Ticket");
  await h.typeInto("Betreff", "VPN geht nicht");
  assert.equal(await h.enabled("Absenden"), false);
  await h.typeInto("Beschreiben Sie Ihr Anliegen...", "Seit heute früh.");
  await h.click("Absenden");
  await until("the new ticket listed", () => app.script(
    `return [...document.querySelectorAll("[data-portal-ticket]")].some((e) => e.textContent.includes("VPN geht nicht"))`));
  const mine = await seed("get_customer_tickets", { token });
  assert.equal(mine.length, 3);
  await app.screenshot("portal-new-ticket.png");
});

test("a ticket made by hand gets a portal link: with a tenant and no sender, and with the sender typed into the form", { skip }, async () => {
  // Back from the customer's page to the provider's window.
  await app.driver.get(`${ORIGIN}/`);
  await h.waitScreen("lock");
  await h.unlockWith(STRONG);
  const openDetail = (id) => h.openTicket(id);
  const byHand = await seed("create_ticket", { input: { tenant_id: tenant.id, subject: "Telefonat: VPN" } });
  await openDetail(byHand.id);
  const link = await h.button("Portal-Link");
  assert.equal(await link.getAttribute("title"), "Kundenportal für Tickets");
  await h.press(link);
  const copied = await until("the link on the clipboard", async () => {
    const c = clipboard();
    return c.startsWith(`${ORIGIN}?portal_token=`) && c !== copiedLink && c;
  });
  const who = await seed("validate_customer_token", { token: copied.slice(`${ORIGIN}?portal_token=`.length) });
  assert.equal(who.tenant_name, "Berger OHG");
  await h.closeToasts();

  // The new-ticket form takes the sender; the ticket then offers the link too.
  await h.click("Zurück");
  await h.click("Neues Ticket");
  await h.typeInto("Betreff", "Rückruf erbeten");
  await h.typeInto("Absender-E-Mail (optional)", "jan@berger-ohg.test");
  await h.press(await app.driver.findElement(By.xpath('//*[@role="dialog"]//button[normalize-space(.)="Speichern"]')));
  await until("the new ticket open", () => app.script(`return document.querySelector("h1")?.textContent === "Rückruf erbeten"`));
  const made = (await seed("get_tickets", {})).find((x) => x.subject === "Rückruf erbeten");
  assert.equal(made.sender_email, "jan@berger-ohg.test");
  assert.ok(await h.hasButton("Portal-Link"));
  await app.screenshot("portal-link-hand-made.png");
  await h.closeToasts();
});

test("a refused token shows the failure card and sends nothing further", { skip }, async () => {
  await app.driver.get(`${ORIGIN}/?portal_token=kein-token`);
  await until("the failure card", () => app.script(`return !!document.querySelector('[data-testid="portal-invalid"]')`));
  assert.equal(await text('[data-testid="portal-invalid"] h1'), "Zugang ungültig");
  assert.ok((await text('[data-testid="portal-invalid"]')).includes("Der Link ist abgelaufen oder ungültig."));
  assert.equal(await address(), `${ORIGIN}/`);
  await app.screenshot("portal-invalid.png");
});
