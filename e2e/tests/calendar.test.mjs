// The expiry calendar, the insights and the toolbar's badges in the real
// window: month groups with snoozed entries last and faded, the snoozed test
// against the page clock's UTC date, the type filter, opening a ticket and a
// licence's section, snoozing for 10 days, permanently and back, the ICS
// export; the insight counters and opening a credential from its insight.
// One vault for the file.
import assert from "node:assert/strict";
import { after, test } from "node:test";
import { By } from "selenium-webdriver";
import { openApp } from "../harness.mjs";
import { pageHelpers, setUpUnlockedVault, until } from "../page.mjs";

const STRONG = "Kl4r-Wass3r!Berg-2026";

const app = await openApp("calendar");
after(async () => {
  await app?.close();
});
const h = pageHelpers(app);
await until("the page's test hooks", () => app.script("return !!window.__briselTest"));

const lacks = (await h.lacks("check_first_run")) || (await h.lacks("get_expiry_calendar"));
const skip = lacks && "the calendar commands are not in this build";

const seed = async (cmd, args) => {
  const r = await app.invoke(cmd, args);
  assert.ok(!r.err, `${cmd}: ${r.err}`);
  return r.ok;
};
const dayMs = 86_400_000;
// The page's clock (test builds drive it); its UTC date is the snoozed test's today.
const pageNow = () => app.script("return window.__briselTest.idleClock.now()");
const utcDate = (ms) => new Date(ms).toISOString().slice(0, 10);

let ids = {};
if (!lacks) {
  await setUpUnlockedVault(app, STRONG);
  const year = new Date().getUTCFullYear() + 1;
  const tenant = await seed("create_tenant", { input: { name: "Müller GmbH" } });
  const license = (software_name, expires_at) =>
    seed("create_license", { input: { tenant_id: tenant.id, software_name, expires_at } });
  const march = await license("Office 365", `${year}-03-15`);
  const january = await license("Acronis", `${year}-01-15`);
  const february = await license("Veeam", `${year}-02-10`);
  const ticket = await seed("create_ticket", { input: { subject: "Drucker streikt", tenant_id: tenant.id } });
  await seed("test_age_ticket", { id: ticket.id, days: 10 });
  const weak = await seed("create_credential", { input: { tenant_id: tenant.id, name: "Router", password: "abc" } });
  const now = await pageNow();
  // Snoozed until today still counts; until yesterday no longer.
  await seed("snooze_calendar_entry", { input: { entity_type: "license", entity_id: january.id, snooze_until: utcDate(now) } });
  await seed("snooze_calendar_entry", { input: { entity_type: "license", entity_id: february.id, snooze_until: utcDate(now - dayMs) } });
  ids = { tenant: tenant.id, march: march.id, january: january.id, february: february.id, ticket: ticket.id, weak: weak.id, year };
}

const toolbar = (label) => app.driver.findElement(By.css(`[data-testid="view-toolbar"] button[aria-label="${label}"]`));
const showCalendar = async () => {
  await h.closeToasts();
  await h.press(await toolbar("Ablauf-Kalender"));
  await until("the calendar", () => app.script(`return !!document.querySelector('[data-testid="calendar-view"] [data-month]')`));
};
const row = (type, id) => `[data-calendar-entry="${type}_${id}"]`;
const rowState = (type, id) =>
  app.script(
    `const el = document.querySelector(${JSON.stringify(row(type, id))});
     return el ? { snoozed: el.getAttribute("data-snoozed"), opacity: getComputedStyle(el.querySelector("[data-row-body]")).opacity } : null;`,
  );
const headings = () => app.script(`return [...document.querySelectorAll("[data-month-heading]")].map((e) => e.textContent)`);
const rowIds = () => app.script(`return [...document.querySelectorAll("[data-calendar-entry]")].map((e) => e.getAttribute("data-calendar-entry"))`);
const snoozeChoice = async (type, id, label) => {
  await h.press(await app.driver.findElement(By.css(`${row(type, id)} button[aria-label="Zurückstellen"]`)));
  const item = await until(`the menu item ${label}`, async () =>
    (await app.driver.findElements(By.xpath(`//*[@role="menu"]//button[normalize-space(.)=${JSON.stringify(label)}]`)))[0]);
  await h.press(item);
  await until("the menu closed", () => app.script(`return !document.querySelector('[role="menu"]')`));
};
const snoozes = async () => {
  const map = {};
  for (const s of await seed("get_snoozed_entries")) map[`${s.entity_type}_${s.entity_id}`] = s.snooze_until;
  return map;
};

test("calendar: month groups, snoozed entries last and faded, filter, opening entries", { skip }, async () => {
  await showCalendar();
  const { year } = ids;
  const ticketMonth = utcDate(Date.now() - 10 * dayMs).slice(0, 7);
  const months = ["Januar", "Februar", "März", "April", "Mai", "Juni", "Juli", "August", "September", "Oktober", "November", "Dezember"];
  const ticketHeading = `${months[parseInt(ticketMonth.slice(5), 10) - 1]} ${ticketMonth.slice(0, 4)}`;
  // The January licence is snoozed (until today), so March comes before January.
  await until("the groups", async () =>
    JSON.stringify(await headings()) === JSON.stringify([ticketHeading, `Februar ${year}`, `März ${year}`, `Januar ${year}`]));
  assert.deepEqual(await rowState("license", ids.january), { snoozed: "true", opacity: "0.4" });
  assert.deepEqual(await rowState("license", ids.february), { snoozed: "false", opacity: "1" });
  await app.screenshot("calendar.png");

  await h.press(await app.driver.findElement(By.css('[data-testid="calendar-view"] [data-filter="ticket"]')));
  await until("only the ticket", async () => JSON.stringify(await rowIds()) === JSON.stringify([`ticket_${ids.ticket}`]));
  await h.press(await app.driver.findElement(By.css(row("ticket", ids.ticket))));
  await until("the ticket open", () => app.script(`return !!document.querySelector('[data-ticket-id=${JSON.stringify(ids.ticket)}]')`));
  await h.answerTimerPrompt();

  await showCalendar();
  await h.press(await app.driver.findElement(By.css('[data-testid="calendar-view"] [data-filter="license"]')));
  await until("licences only", async () => (await rowIds()).every((id) => id.startsWith("license_")));
  await h.press(await app.driver.findElement(By.css(row("license", ids.march))));
  await until("the licences section of the tenant", () =>
    app.script(`return document.querySelector('[role="tab"][aria-selected="true"]')?.textContent?.includes("Lizenzen") ?? false`));
});

test("calendar: snooze for 10 days, unsnooze, snooze permanently, export the file", { skip }, async () => {
  await showCalendar();
  const now = await pageNow();
  await snoozeChoice("license", ids.march, "10 Tage ignorieren");
  await until("March snoozed", async () => (await rowState("license", ids.march))?.snoozed === "true");
  assert.equal((await snoozes())[`license_${ids.march}`], utcDate(now + 10 * dayMs));
  await app.screenshot("calendar-snoozed.png");

  await snoozeChoice("license", ids.march, "Zurückstellen aufheben");
  await until("March back", async () => (await rowState("license", ids.march))?.snoozed === "false");
  assert.equal((await snoozes())[`license_${ids.march}`], undefined);

  await snoozeChoice("license", ids.february, "Dauerhaft ignorieren");
  await until("February snoozed", async () => (await rowState("license", ids.february))?.snoozed === "true");
  assert.equal((await snoozes())[`license_${ids.february}`], "permanent");

  await h.closeToasts();
  await h.click("Als Kalender (.ics) exportieren");
  const message = await until("the export toast", async () => {
    const last = await h.lastToast();
    return last?.startsWith("Kalender exportiert: ") ? last : null;
  });
  assert.match(message, /^Kalender exportiert: \/.*\/exports\/brisel-ablauf-kalender\.ics$/);
  await app.screenshot("calendar-exported.png");
});

test("insights: counters and a credential opened from its insight; the badges pulse", { skip }, async () => {
  await h.closeToasts();
  // The badges were counted when the vault opened, before the seeding; a minute
  // of the page's clock counts them again.
  await app.script("window.__briselTest.idleClock.advance(60000)");
  await until("the badges", () =>
    app.script(`return ["Plausibilität", "Ablauf-Kalender"].every((l) =>
      document.querySelector('[data-testid="view-toolbar"] button[aria-label="' + l + '"]')?.className.includes("animate-pulse"))`));
  await h.press(await toolbar("Plausibilität"));
  await until("the insights", () => app.script(`return !!document.querySelector('[data-insight="Schwaches Passwort: Router"]')`));
  assert.equal(await app.script(`return document.querySelector('[data-counter="critical"]')?.textContent`), "1 kritisch");
  await app.screenshot("insights.png");
  await h.press(await app.driver.findElement(By.css('[data-insight="Schwaches Passwort: Router"] [role="button"]')));
  await until("the credentials section", () =>
    app.script(`return document.querySelector('[role="tab"][aria-selected="true"]')?.textContent?.includes("Zugänge") ?? false`));
  await until("the edit dialog of the credential", () => app.script(`return !!document.querySelector('[role="dialog"]')`));
});
