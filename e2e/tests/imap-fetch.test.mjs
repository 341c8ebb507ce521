// Mail into tickets in the real window: a private Dovecot on loopback (the
// C++ fixture of the mail tests) reached under its test name through the
// test build's BRISEL_TEST_CONNECT_TO, trusted through BRISEL_TEST_CA_FILE.
// The round when the tickets view is shown, its notifications (recorded by
// the test build in place of showing them), the manual fetch with its toasts,
// and a fetched HTML mail in the message frame. One vault for the file.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, test } from "node:test";
import { By } from "selenium-webdriver";
import { openApp } from "../harness.mjs";
import { startDovecot } from "../mail-servers.mjs";
import { pageHelpers, until } from "../page.mjs";

const STRONG = "Kl4r-Wass3r!Berg-2026";

// The set-up installs Dovecot: a machine without it fails here, with the
// reason, instead of skipping the file.
const dir = fs.mkdtempSync(path.join(os.tmpdir(), "brisel-e2e-imap-"));
const dovecot = await startDovecot(dir);
const app = await openApp("imap-fetch", {
  env: { BRISEL_TEST_CA_FILE: dovecot.ca, BRISEL_TEST_CONNECT_TO: `imap.mail.test:993:127.0.0.1:${dovecot.port}` },
});
after(async () => {
  await app?.close();
  await dovecot.stop();
  fs.rmSync(dir, { recursive: true, force: true });
});
await dovecot.addUser("neu", "pw-neu");
await dovecot.addUser("antwort", "pw-antwort");
const h = pageHelpers(app);

const seed = async (cmd, args) => {
  const r = await app.invoke(cmd, args);
  assert.ok(!r.err, `${cmd}: ${r.err}`);
  return r.ok;
};
const mail = (id, subject, extra = "", type = "text/plain", body = `Text ${id}`) =>
  `From: Kunde <kunde@customer.test>\r\nSubject: ${subject}\r\nMessage-ID: <${id}@customer.test>\r\n${extra}` +
  `Content-Type: ${type}; charset=utf-8\r\n\r\n${body}\r\n`;
const account = (user, password, label) => ({
  input: {
    label,
    imap_host: "imap.mail.test",
    smtp_host: "smtp.mail.test",
    email_address: `${user}@mail.test`,
    username: user,
    password,
  },
});
// Two new tickets for one account, three answers to a known ticket for the other.
let round = 0;
const bringMail = async () => {
  round += 1;
  await dovecot.save("neu", mail(`n${round}a`, `Neu ${round}a`));
  await dovecot.save("neu", mail(`n${round}b`, `Neu ${round}b`));
  for (const k of ["x", "y", "z"]) await dovecot.save("antwort", mail(`a${round}${k}`, "Re: Alt", "In-Reply-To: <alt@customer.test>\r\n"));
};
const rows = () => app.script(`return [...document.querySelectorAll("[data-ticket]")].map((e) => e.getAttribute("data-ticket"))`);
const showTickets = async () => {
  await h.press(await app.driver.findElement(By.css('[data-testid="view-toolbar"] button[aria-label="Tickets"]')));
  await until("the tickets view", () => app.script(`return !!document.querySelector('[data-view="tickets"] [data-testid="tickets-title"]')`));
};
const leaveTickets = async () => {
  await h.press(await app.driver.findElement(By.css('[data-testid="view-toolbar"] button[aria-label="Papierkorb"]')));
  await until("the tickets view gone", () => app.script(`return !document.querySelector('[data-view="tickets"]')`));
};
// A toast of an earlier step may still slide in over the button: closed
// and pressed again until the press lands.
const fetchByHand = async () => {
  await until("the button enabled", () => h.enabled("E-Mails abrufen"));
  await until("the button pressed", async () => {
    await h.closeToasts();
    return h.click("E-Mails abrufen").then(
      () => true,
      (e) => {
        if (!/covered by/.test(String(e))) throw e;
        return false;
      },
    );
  });
};
// The press's toast, named by its text or a pattern (a late toast of an
// earlier step may stand beside it).
const fetchShows = async (expected) => {
  await fetchByHand();
  const fits = (m) => (typeof expected === "string" ? m === expected : expected.test(m));
  return until(`the toast ${expected}`, async () => (await h.toasts()).find(fits) ?? null);
};

test("mail arrives as tickets and messages: the round, its notifications and the manual fetch", async () => {
  await app.driver.manage().setTimeouts({ script: 60000 });
  await seed("setup_master_password", { password: STRONG });
  await seed("generate_recovery_key", { masterPassword: STRONG });
  await app.script("return window.__briselTest.auth.getState().checkFirstRun()");
  await h.waitScreen("lock");
  await h.unlockWith(STRONG);

  // No account yet: the round stays silent, the button says so.
  await showTickets();
  await fetchShows("Kein E-Mail-Konto konfiguriert.");
  await leaveTickets();

  const neu = await seed("save_email_account", account("neu", "pw-neu", "A Neu"));
  const antwort = await seed("save_email_account", account("antwort", "pw-antwort", "B Antwort"));
  // The ticket the answers belong to, fetched before the view is shown.
  await dovecot.save("antwort", mail("alt", "Alt"));
  assert.deepEqual(await seed("fetch_emails", { accountId: antwort.id }), { new_tickets: 1, new_messages: 0, failed_count: 0, failures: [] });
  assert.ok(neu.id);
  await app.invoke("test_take_notifications", {});

  await bringMail();
  await h.closeToasts();
  await showTickets();
  await until("the round's toast", async () => (await h.toasts()).includes("Neue E-Mails eingegangen"));
  await until("the list reloaded", async () => (await rows()).length === 3);
  // Taken as they come: the two may be recorded between two reads.
  const raised = [];
  await until("two notifications", async () => {
    raised.push(...((await app.invoke("test_take_notifications", {})).ok ?? []));
    return raised.length >= 2;
  });
  assert.deepEqual(raised, [
    { title: "Neues Ticket", body: "2 neue Tickets" },
    { title: "Neue Nachricht", body: "3 neue Nachrichten" },
  ]);
  await app.screenshot("imap-fetch-round.png");

  await bringMail();
  await fetchShows("2 neue Tickets, 3 neue Nachrichten");
  await until("the list reloaded", async () => (await rows()).length === 5);
  await fetchShows("Keine neuen E-Mails");
  await app.screenshot("imap-fetch-manual.png");

  // An account the server refuses: the warning names the server's answer.
  await seed("save_email_account", account("niemand", "falsch", "C Niemand"));
  const refused = await fetchShows(/^IMAP-Login: NO /);
  assert.equal(
    await app.script(
      `return [...document.querySelectorAll('[data-toast-type]')].find((e) => e.textContent.includes(arguments[0]))?.getAttribute("data-toast-type") ?? null`,
      refused,
    ),
    "warning",
  );
});

test("a fetched HTML mail shows sanitised in the sandboxed frame and its link goes to the opener", async () => {
  const html = `<p>Hallo aus HTML</p><a href="https://example.org/hilfe">Hilfe</a><script>document.title = "ran"</script>`;
  await dovecot.save("neu", mail("html1", "HTML-Mail", "MIME-Version: 1.0\r\n", "text/html", html));
  await app.invoke("test_take_opened", {});
  await h.closeToasts();
  const answer = await seed("fetch_emails", { accountId: (await seed("get_email_accounts", {})).find((a) => a.username === "neu").id });
  assert.equal(answer.new_tickets, 1);
  const ticket = (await seed("get_tickets", { tenantId: null, status: null })).find((t) => t.subject === "HTML-Mail");
  await h.openTicket(ticket.id);
  const frame = await until("the frame", async () => (await app.driver.findElements(By.css("[data-ticket-id] iframe")))[0]);
  assert.equal(await frame.getAttribute("sandbox"), "allow-popups");
  const srcdoc = await frame.getAttribute("srcdoc");
  assert.ok(!srcdoc.includes("<script"), srcdoc);
  assert.ok(srcdoc.includes('rel="noopener noreferrer"'), srcdoc);
  // The page cannot reach into the frame's document.
  assert.equal(await app.script("return (() => { try { return arguments[0].contentDocument === null; } catch { return true; } })()", frame), true);
  const before = await app.script("return location.href");
  await app.driver.switchTo().frame(frame);
  try {
    const link = await until("the link", async () => (await app.driver.findElements(By.css("a")))[0]);
    await link.click();
  } finally {
    await app.driver.switchTo().defaultContent();
  }
  const opened = await until("the opener's record", async () => {
    const got = (await app.invoke("test_take_opened", {})).ok ?? [];
    return got.length ? got : null;
  });
  assert.ok(JSON.stringify(opened).includes("https://example.org/hilfe"), JSON.stringify(opened));
  assert.equal(await app.script("return location.href"), before);
  await app.screenshot("imap-fetch-html.png");
});
