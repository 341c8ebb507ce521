// The e-mail reply of the ticket detail in the real window, on a ticket that
// came in by mail from a private Dovecot: "Per E-Mail antworten" and "Senden"
// go through the first mail account to the loopback SMTP sink (STARTTLS, the
// test CA, the account's real names and ports mapped to loopback); the reply
// shows as "Gesendet" and the ticket as "Wartend"; the customer's answer to it
// joins the same ticket on the next fetch; a refused send warns and keeps the
// text. One vault for the file.
import assert from "node:assert/strict";
import { after, test } from "node:test";
import { By } from "selenium-webdriver";
import { pageHelpers, setUpUnlockedVault, until } from "../page.mjs";
import { openAppWithMailServers } from "../mail-servers.mjs";

const STRONG = "Kl4r-Wass3r!Berg-2026";
const USER = "support";
const PASSWORD = "Postf4ch-geheim";

const { app, dovecot, sink, close } = await openAppWithMailServers("mail-reply", { user: USER, password: PASSWORD });
after(close);
const h = pageHelpers(app);
await until("the page's test hooks", () => app.script("return !!window.__briselTest"));

const lacks = (await h.lacks("check_first_run")) || (await h.lacks("send_email", {}));
const skip = lacks && "the vault or mail commands are not in this build";

const seed = async (cmd, args) => {
  const r = await app.invoke(cmd, args);
  assert.ok(!r.err, `${cmd}: ${r.err}`);
  return r.ok;
};
const account = (password) => ({
  id: "acc1", label: "Support", imap_host: "imap.mail.test", imap_port: 993, imap_tls: true,
  smtp_host: "smtp.mail.test", smtp_port: 587, smtp_tls: true, email_address: "support@brisel.test",
  username: USER, password, poll_interval_seconds: 300,
});

if (!lacks) await setUpUnlockedVault(app, STRONG);

const composer = '[data-testid="ticket-composer"]';
const composerButton = (text) =>
  app.driver.findElement(By.xpath(`//*[@data-testid="ticket-composer"]//button[normalize-space(.)=${JSON.stringify(text)}]`));

const openTicket = (id) => h.openTicket(id);

const customerMail = (headers, body) =>
  `From: Anna Berger <anna@berger-ohg.test>\r\nTo: support@brisel.test\r\n${headers}` +
  `Content-Type: text/plain; charset=utf-8\r\n\r\n${body}\r\n`;

test("a reply by e-mail reaches the sink, shows as sent, sets the ticket waiting and the answer threads back; a refused one keeps the text", { skip }, async () => {
  await seed("save_email_account", { input: account(PASSWORD) });
  await dovecot.save(USER, customerMail("Subject: Drucker im 2. OG\r\nMessage-ID: <q1@berger-ohg.test>\r\n", "Er druckt nicht."));
  assert.equal((await seed("fetch_emails", { accountId: "acc1" })).new_tickets, 1);
  const [ticket] = await seed("get_tickets", { tenantId: null, status: null });
  assert.equal(ticket.sender_email, "anna@berger-ohg.test");
  await openTicket(ticket.id);

  await h.press(await until("the e-mail mode", async () => (await h.hasButton("Per E-Mail antworten")) && h.button("Per E-Mail antworten")));
  await until("the reply placeholder", () => app.script(`return !!document.querySelector('${composer} textarea[placeholder="Antwort schreiben..."]')`));
  await h.typeInto("Antwort schreiben...", "Der Toner ist bestellt.");
  await app.screenshot("mail-reply-composer.png");
  await h.press(await composerButton("Senden"));

  const mail = await until("the mail at the sink", async () => sink.mails()[0]);
  assert.deepEqual(mail.rcpt, ["anna@berger-ohg.test"]);
  assert.equal(mail.from, "support@brisel.test");
  assert.match(mail.raw, /^Subject: Re: Drucker im 2\. OG\r$/m);
  await until("the sent message", () => app.script(
    `return [...document.querySelectorAll('[data-direction="outbound"]')].some((e) => e.textContent.includes("Gesendet") && e.textContent.includes("Der Toner ist bestellt."))`));
  await until("the text cleared", async () => (await h.value("Antwort schreiben...")) === "");
  await until("the status waiting", () => app.script(
    `const s = document.querySelector('[data-ticket-id] select[aria-label="Status"]'); return s && s.value === "waiting" && s.selectedOptions[0].textContent === "Wartend"`));
  await app.screenshot("mail-reply-sent.png");

  // The customer answers the reply; the next fetch puts it on the same ticket.
  const sentId = /^Message-Id: (<[^>]+>)\r$/mi.exec(mail.raw)[1];
  await dovecot.save(USER, customerMail(`Subject: Re: Re: Drucker im 2. OG\r\nMessage-ID: <q2@berger-ohg.test>\r\nIn-Reply-To: ${sentId}\r\n`, "Danke, geht wieder."));
  assert.equal((await seed("fetch_emails", { accountId: "acc1" })).new_messages, 1);
  const thread = await seed("get_ticket", { id: ticket.id });
  assert.deepEqual(thread.messages.map((m) => m.direction).sort(), ["inbound", "inbound", "outbound"]);
  assert.ok(thread.messages.some((m) => m.message_id === "<q2@berger-ohg.test>"));

  // The same account with a password the server refuses.
  await seed("save_email_account", { input: account("falsch") });
  await h.closeToasts();
  await h.typeInto("Antwort schreiben...", "Zweiter Versuch");
  await h.press(await composerButton("Senden"));
  const warning = await until("the warning toast", () => app.script(
    `return document.querySelector('[data-toast-type="warning"]')?.textContent ?? null`));
  assert.match(warning, /Senden: /);
  assert.equal(await h.value("Antwort schreiben..."), "Zweiter Versuch");
  assert.equal(sink.mails().length, 1);
  await app.screenshot("mail-reply-refused.png");
});
