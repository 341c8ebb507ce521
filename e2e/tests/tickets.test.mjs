// The tickets view in the real window: the list with its count, search,
// status filter and empty texts; the create dialog; deleting through the
// context menu; the detail's choices, the tenant made from the sender, the
// SLA line, the messages with their hash, edit mark and mail frame; opening
// a ticket from elsewhere; the open-ticket badge; the timer a ticket offers
// on opening. One vault for the file.
import assert from "node:assert/strict";
import http from "node:http";
import { test } from "node:test";
import { By } from "selenium-webdriver";
import { sleep } from "../harness.mjs";
import { openVaultWindow, until } from "../page.mjs";

const { app, h, seed, skip } = await openVaultWindow("tickets", {
  probes: [["get_tickets", { tenantId: null, status: null }]],
  reason: "the vault or ticket commands are not in this build",
});

const stored = async (id) => (await seed("get_ticket", { id })).ticket;
const text = (sel) => app.script(`return document.querySelector(${JSON.stringify(sel)})?.textContent ?? null`);
const refetch = (entities) =>
  app.script(`window.dispatchEvent(new CustomEvent("brisel:refetch", { detail: { entities: ${JSON.stringify(entities)} } }))`);
const rows = () => app.script(`return [...document.querySelectorAll("[data-ticket]")].map((e) => e.getAttribute("data-ticket"))`);
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

const showTickets = async () => {
  await h.press(await app.driver.findElement(By.css('[data-testid="view-toolbar"] button[aria-label="Tickets"]')));
  await until("the tickets view", () => app.script(`return !!document.querySelector('[data-view="tickets"] [data-testid="tickets-title"]')`));
};
const { answerTimerPrompt, openTicket } = h;
// An option of a choice, clicked as a user picks it.
const pick = async (select, value) => {
  for (const option of await select.findElements(By.css("option"))) {
    if ((await option.getAttribute("value")) === value) return option.click();
  }
  throw new Error(`no option ${value}`);
};
const choose = async (label, value) =>
  pick(await app.driver.findElement(By.css(`[data-ticket-id] select[aria-label="${label}"]`)), value);
const message = (id) => `[data-message="${id}"]`;

test("list: empty text, create dialog, count, search, status filter and delete through the context menu", { skip }, async () => {
  await h.closeToasts();
  await showTickets();
  assert.equal(await text('[data-testid="tickets-title"]'), "Tickets (0)");
  assert.equal(await text('[data-testid="tickets-empty"]'), "Noch keine Tickets vorhanden.");
  await app.screenshot("tickets-empty.png");

  // The toast of the unlock may still lie over the view's header.
  await h.closeToasts();
  await h.click("Neues Ticket");
  await until("the create dialog", () => app.script(`return !!document.querySelector('[role="dialog"]')`));
  assert.equal(await h.enabled("Speichern"), false, "blank subject");
  await h.typeInto("Betreff", "   ");
  assert.equal(await h.enabled("Speichern"), false, "subject of blanks");
  await h.typeInto("Betreff", "Drucker streikt");
  await h.typeInto("Beschreibung (optional)", "Er druckt nicht.");
  await app.screenshot("tickets-create.png");
  await h.click("Speichern");
  await until("the new ticket open", async () => (await text("[data-ticket-id] h1")) === "Drucker streikt");
  await answerTimerPrompt();
  assert.equal(await text('[data-direction="internal"] [data-body]'), "Er druckt nicht.");
  await h.click("Zurück");

  const tenant = await seed("create_tenant", { input: { name: "Meier AG", contact_email: "it@meier-ag.de" } });
  await seed("create_ticket", { input: { subject: "VPN kaputt", sender_email: "it@meier-ag.de", sender_name: "Frau Meier" } });
  const other = await seed("create_ticket", { input: { subject: "Lizenz verlaengern", tenant_id: tenant.id } });
  await seed("update_ticket", { id: other.id, input: { status: "closed" } });
  await refetch(["tickets"]);
  await until("three rows", async () => (await rows()).length === 3);
  assert.equal(await text('[data-testid="tickets-title"]'), "Tickets (3)");

  for (const [search, expected] of [
    ["drucker", ["Drucker streikt"]],
    ["MEIER-AG.DE", ["VPN kaputt"]],
    ["frau meier", ["VPN kaputt"]],
    ["Meier AG", ["Lizenz verlaengern", "VPN kaputt"]],
  ]) {
    await h.typeInto("Suche...", search);
    await until(`the rows for ${search}`, async () => same([...(await rows())].sort(), expected));
  }
  await h.typeInto("Suche...", "gibt es nicht");
  await until("no match", async () => (await text('[data-testid="tickets-empty"]')) === "Keine Treffer");
  await h.typeInto("Suche...", "");

  const filter = await app.driver.findElement(By.css('[data-view="tickets"] select[aria-label="Status"]'));
  await pick(filter, "closed");
  await until("the closed ticket alone", async () => same(await rows(), ["Lizenz verlaengern"]));
  assert.equal(await text('[data-testid="tickets-title"]'), "Tickets (1)");
  await pick(filter, "waiting");
  await until("no waiting ticket", async () => (await text('[data-testid="tickets-empty"]')) === "Noch keine Tickets vorhanden.");
  await pick(filter, "all");
  await until("all rows again", async () => (await rows()).length === 3);
  await app.screenshot("tickets-list.png");

  const row = await app.driver.findElement(By.css('[data-ticket="Lizenz verlaengern"]'));
  await app.driver.actions().move({ origin: row }).perform();
  await app.driver.actions().contextClick(row).perform();
  await h.press(await until("the menu", async () => (await app.driver.findElements(By.xpath('//*[@role="menuitem"][normalize-space(.)="Löschen"]')))[0]));
  await until("the question", async () => (await text('[role="dialog"]'))?.includes("Ticket wirklich löschen?"));
  await app.screenshot("tickets-delete.png");
  await h.press(await app.driver.findElement(By.css('[data-testid="confirm-dialog-confirm"]')));
  await until("two rows", async () => same([...(await rows())].sort(), ["Drucker streikt", "VPN kaputt"]));
  assert.ok((await seed("get_trash")).some((e) => e.entity_type === "ticket" && e.entity_id === other.id), "in the trash");
});

test("detail: choices change the stored ticket, the tenant from the sender, comments, edits and the hash", { skip }, async () => {
  const meier = await seed("create_tenant", { input: { name: "Zweit GmbH" } });
  const named = await seed("create_ticket", { input: { subject: "Mail kommt nicht an", sender_email: "anna@berger-ohg.de", sender_name: "Anna Berger" } });
  await openTicket(named.id);
  assert.equal(await app.script("return window.__briselTest.focus.getState().pendingTicketId"), null);

  await choose("Status", "in_progress");
  await until("the stored status", async () => (await stored(named.id)).status === "in_progress");
  await choose("Priorität", "urgent");
  await until("the stored priority", async () => (await stored(named.id)).priority === "urgent");

  await h.click("Mandant aus Absender erstellen");
  await until("the tenant toast", async () => (await h.toasts()).includes("Mandant erstellt und zugeordnet"));
  assert.equal((await stored(named.id)).tenant_name, "Anna Berger");
  await until("the tenant choice", async () => (await app.script(`return document.querySelector('[data-ticket-id] select[aria-label="Mandant"]').value`)) !== "");
  await choose("Mandant", meier.id);
  await until("the stored tenant", async () => (await stored(named.id)).tenant_id === meier.id);
  await h.closeToasts();

  for (const [senderEmail, name] of [["support@huber-kg.de", "support"], ["@leer-ohne-name.de", "Neuer Mandant"]]) {
    const t = await seed("create_ticket", { input: { subject: `Von ${senderEmail}`, sender_email: senderEmail } });
    await openTicket(t.id);
    await h.click("Mandant aus Absender erstellen");
    await until(`the tenant ${name}`, async () => (await stored(t.id)).tenant_name === name);
  }

  await openTicket(named.id);
  await h.typeInto("Kommentar hinzufügen...", "Rueckruf vereinbart");
  await h.press(await app.driver.findElement(By.xpath('//*[@data-testid="ticket-composer"]//button[normalize-space(.)="Speichern"]')));
  await until("the comment", () => app.script(`return [...document.querySelectorAll('[data-direction="internal"] [data-body]')].some((e) => e.textContent === "Rueckruf vereinbart")`));
  const note = (await seed("get_ticket", { id: named.id })).messages.at(-1);
  assert.match(await text(`${message(note.id)} [data-hash]`), /^Nachrichten-Hash: [0-9a-f]{16}$/);
  assert.equal(await text(`${message(note.id)} [data-hash]`), `Nachrichten-Hash: ${note.message_hash}`);

  await h.press(await app.driver.findElement(By.css(`${message(note.id)} button[aria-label="Bearbeiten"]`)));
  await h.typeInto("Nachricht bearbeiten", "Rueckruf morgen");
  await h.press(await app.driver.findElement(By.css(`${message(note.id)} button[aria-label="Speichern"]`)));
  await until("the edit mark", async () => (await text(`${message(note.id)} [data-edited]`)) === "(bearbeitet)");
  assert.equal(await text(`${message(note.id)} [data-body]`), "Rueckruf morgen");

  const inbound = await seed("create_ticket_message", { ticketId: named.id, input: { direction: "inbound", body_text: "Noch da?", sender_email: "anna@berger-ohg.de" } });
  await refetch(["ticket_message"]);
  await until("the inbound message", () => app.script(`return !!document.querySelector(${JSON.stringify(message(inbound.id))})`));
  assert.equal((await app.driver.findElements(By.css(`${message(inbound.id)} button[aria-label="Bearbeiten"]`))).length, 0, "no pen on inbound");
  assert.equal(await app.script(`return document.querySelector(${JSON.stringify(message(inbound.id))}).dataset.direction`), "inbound");
  await app.screenshot("tickets-detail.png");
});

test("SLA line: 3.4 h amber, 3.6 h green, breached, first response, none when closed", { skip }, async () => {
  const t = await seed("create_ticket", { input: { subject: "SLA-Fall" } });
  await openTicket(t.id);
  const pageNow = await app.script("return window.__briselTest.idleClock.now()");
  const setSla = async (hours, breached = false) => {
    const deadline = new Date(pageNow + hours * 3_600_000).toISOString().replace("Z", "+00:00");
    await seed("test_set_ticket_sla", { id: t.id, deadline, breached });
    await refetch(["ticket"]);
  };
  const sla = () => app.script(`const e = document.querySelector("[data-sla]"); return e ? [e.textContent, e.dataset.slaTone ?? e.dataset.sla] : null`);

  await setSla(3.4);
  await until("3h amber", async () => same(await sla(), ["3h verbleibend", "amber"]));
  await app.screenshot("tickets-sla-amber.png");
  await setSla(3.6);
  await until("4h green", async () => same(await sla(), ["4h verbleibend", "green"]));
  await setSla(3.6, true);
  await until("breached", async () => same(await sla(), ["SLA überschritten", "breached"]));

  await setSla(5);
  assert.equal(await text("[data-first-response]"), null);
  await seed("create_ticket_message", { ticketId: t.id, input: { direction: "outbound", body_text: "Wir kuemmern uns." } });
  await refetch(["ticket_message"]);
  await until("the first response", async () => /^Erste Antwort: \d{2}\.\d{2}\.\d{4} \d{2}:\d{2}$/.test((await text("[data-first-response]")) ?? ""));

  await choose("Status", "closed");
  await until("no SLA line when closed", async () => (await sla()) === null && (await stored(t.id)).status === "closed");
});

test("a message's HTML shows in the sandboxed frame, which fetches no remote image", { skip }, async () => {
  let fetched = 0;
  const server = http.createServer((req, res) => {
    fetched += 1;
    res.writeHead(200, { "content-type": "image/png" });
    res.end();
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  try {
    const { port } = server.address();
    const t = await seed("create_ticket", { input: { subject: "HTML-Mail", body: "Hallo aus der Mail" } });
    const note = (await seed("get_ticket", { id: t.id })).messages[0];
    const html = `<p id="frame-text" style="color: rgb(200, 0, 0)">Hallo aus der Mail</p><img id="remote" src="http://127.0.0.1:${port}/pixel.png"><script>document.title = "ran"</script>`;
    assert.equal(await seed("test_set_message_html", { id: note.id, html }), 1);
    await openTicket(t.id);
    const frame = await until("the frame", async () => (await app.driver.findElements(By.css(`${message(note.id)} iframe`)))[0]);
    assert.deepEqual(
      await app.script(`const f = arguments[0]; return [f.getAttribute("sandbox"), f.getAttribute("referrerpolicy"), f.srcdoc === arguments[1]]`, frame, html),
      ["allow-popups", "no-referrer", true],
    );
    assert.equal(await text(`${message(note.id)} [data-body]`), null, "the text is not drawn beside the frame");
    await app.driver.switchTo().frame(frame);
    try {
      const para = await until("the mail text in the frame", async () => (await app.driver.findElements(By.css("#frame-text")))[0]);
      assert.equal(await para.getText(), "Hallo aus der Mail");
      assert.equal(await app.script("return document.title"), "", "no script ran");
    } finally {
      await app.driver.switchTo().defaultContent();
    }
    await app.screenshot("tickets-mail-frame.png");
    await sleep(1000);
    assert.equal(fetched, 0, "the remote image was not fetched");
  } finally {
    server.close();
  }
});

test("the open-ticket badge counts the open tickets", { skip }, async () => {
  const open = (await seed("get_tickets", { tenantId: null, status: "open" })).length;
  assert.ok(open > 0);
  // The counts are read every minute on the page's clock.
  await app.script("window.__briselTest.idleClock.advance(60000)");
  await until("the count", async () => (await text('[data-testid="mobile-nav"] .bg-error')) === (open > 9 ? "9+" : String(open)));
  const pulse = await app.script(`return document.querySelector('[data-testid="view-toolbar"] button[aria-label="Tickets"]').className`);
  assert.match(pulse, /animate-pulse/);
});

test("confirming the timer prompt of a ticket starts its timer, which the footer shows", { skip }, async () => {
  await h.closeToasts();
  const t = await seed("create_ticket", { input: { subject: "Server neu starten" } });
  await openTicket(t.id, "Timer starten");
  await until("the toast", async () => (await h.toasts()).includes("Timer gestartet"));
  await until("the running chip", async () => {
    const chip = await app.script(`return document.querySelector('[data-testid="timer-widget"] [data-timer-state="running"]')?.textContent ?? ""`);
    return chip.includes("Server neu starten");
  });
  const timers = (await seed("get_all_timers", {})).filter((x) => x.ticket_id === t.id);
  assert.deepEqual(timers.map((x) => [x.task, x.tenant_id, x.is_running]), [["Server neu starten", null, true]]);
  await app.screenshot("tickets-timer.png");
});
