// Time tracking in the real window: the footer's timer widget and its dialog,
// the time panel of the workspace with its inline edit, deletion into the
// trash and the monthly report, and a running timer across a restart of the
// application. One vault for the file; records are seeded through the bridge.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, test } from "node:test";
import { By } from "selenium-webdriver";
import { openApp, sleep } from "../harness.mjs";
import { pageHelpers, until } from "../page.mjs";
import { plainDownloadEnv, settingsHelpers } from "../settings-page.mjs";

const STRONG = "Zeit-Erf4ssung!Berg-2026";
const downloads = plainDownloadEnv();
let app = await openApp("time", { env: downloads.env });
after(async () => {
  await app?.close();
  downloads.cleanup();
});
let h = pageHelpers(app);
let s = settingsHelpers(app, h);
await until("the page's test hooks", () => app.script("return !!window.__briselTest"));

const skip = (await h.lacks("start_timer", { input: null })) && "the timer commands are not in this build";

if (!skip) {
  assert.ok(!(await app.invoke("setup_master_password", { password: STRONG })).err);
  assert.ok((await app.invoke("generate_recovery_key", { masterPassword: STRONG })).ok?.key);
  await app.script("return window.__briselTest.auth.getState().checkFirstRun()");
  await h.waitScreen("lock");
  await h.unlockWith(STRONG);
}

const seed = async (cmd, args) => {
  const r = await app.invoke(cmd, args);
  assert.ok(!r.err, `${cmd}: ${r.err}`);
  return r.ok;
};
const today = () => new Date().toISOString().slice(0, 10);
const chips = () =>
  app.script(`return [...document.querySelectorAll("[data-timer]")].map((e) => [e.getAttribute("data-timer-state"), e.querySelector("[data-timer-clock]").textContent, e.textContent])`);
const states = async () => (await chips()).map((c) => c[0]).join(",");
const toastsOf = () => app.script("return window.__briselTest.toasts.getState().toasts.map((t) => [t.type, t.message])");
const waitToast = (text) => until(`the toast ${text}`, async () => (await h.toasts()).includes(text));
const badge = (key) => app.script(`return document.querySelector('[data-badge="${key}"]')?.textContent ?? null`);
const text = (sel) => app.script(`return document.querySelector(${JSON.stringify(sel)})?.textContent ?? null`);
const confirm = async () => h.press(await app.driver.findElement(By.css('[data-testid="confirm-dialog-confirm"]')));
const openTenant = async (id) => {
  await app.script("return window.__briselTest.tenants.getState().fetchTenants()");
  await app.script("window.__briselTest.tenants.getState().selectTenant(null)");
  await until("the workspace closed", () => app.script(`return !document.querySelector('[data-tenant-id]')`));
  await app.script(`window.__briselTest.tenants.getState().selectTenant(${JSON.stringify(id)})`);
  await until("the workspace", () => app.script(`return !!document.querySelector('[role="tablist"]')`));
};
let tenant = null;

test("without a tenant the quick start shows the back end's refusal as a warning", { skip }, async () => {
  await until("the widget", () => h.hasButton("Timer starten"));
  assert.match(await text('[data-testid="timer-start"]'), /Timer starten\s*00:00/);
  await h.click("Timer starten");
  await until("the warning", async () =>
    JSON.stringify(await toastsOf()).includes('["warning","E_NOT_FOUND: please create a tenant first"]'));
  assert.equal(await states(), "");
  await h.closeToasts();
});

test("quick start, pause, resume and stop into an entry; the workspace's count follows", { skip }, async () => {
  // A tenant ahead of it in the list: the stop dialog must still propose the open workspace's.
  await seed("create_tenant", { input: { name: "Aaron Vorne" } });
  tenant = await seed("create_tenant", { input: { name: "Zeit AG" } });
  await openTenant(tenant.id);
  assert.equal(await badge("time"), "0");
  await h.click("Timer starten");
  await until("a running chip", async () => (await states()) === "running");
  assert.ok(await h.hasButton("Pausieren"));
  assert.ok(await h.hasButton("Timer stoppen"));
  await app.screenshot("time-running-chip.png");

  // Choosing the tenant again reminds of the running timer.
  await openTenant(tenant.id);
  await waitToast("Timer läuft noch – vergiss nicht ihn zu stoppen.");
  await h.closeToasts();

  await sleep(1200);
  await h.click("Pausieren");
  await until("a paused chip", async () => (await states()) === "paused");
  assert.ok(await h.hasButton("Fortsetzen"));
  await app.screenshot("time-paused-chip.png");
  await sleep(1200);
  await h.click("Fortsetzen");
  await until("running again", async () => (await states()) === "running");
  await sleep(1100);

  await h.click("Timer stoppen");
  const dialog = await until("the stop dialog", () => text('[data-testid="timer-dialog"]'));
  assert.match(dialog, /Zeit erfassen/);
  assert.doesNotMatch(dialog, /Zeit erfasst/, "nothing is saved yet");
  assert.match(dialog, /Mandant wählen\.\.\./);
  assert.match(dialog, /Kategorie \(optional\)/);
  assert.ok(await h.field("Auftrag / Tätigkeit"));
  assert.ok(await h.field("Notiz (optional)"));
  await until("the open workspace's tenant proposed", async () => (await h.value("Mandant wählen...")) === tenant.id);
  assert.equal(await h.enabled("Speichern"), false);
  await h.typeInto("Auftrag / Tätigkeit", "Server-Wartung");
  await h.typeInto("Notiz (optional)", "Updates eingespielt");
  await app.screenshot("time-stop-dialog.png");
  await h.click("Speichern");
  await waitToast("Zeit erfasst");
  await until("no timer", async () => (await states()) === "");
  await until("the time badge", async () => (await badge("time")) === "1");
  const [entry] = await seed("get_time_entries", { tenantId: tenant.id });
  assert.equal(entry.task, "Server-Wartung");
  assert.equal(entry.notes, "Updates eingespielt");
  assert.ok(entry.duration_seconds >= 2, `paused time is left out: ${entry.duration_seconds}`);
  await h.closeToasts();
});

test("with assign-on-start the dialog needs tenant and task; discarding asks first", { skip }, async () => {
  await seed("set_setting", { key: "timer_assign_start", value: "true" });
  await app.script("return window.__briselTest.loadPageSettings()");
  await until("the setting", () => app.script("return window.__briselTest.settings.getState().timerAssignOnStart"));
  await h.click("Timer starten");
  await until("the start dialog", () => text('[data-testid="timer-dialog"]'));
  await until("the open workspace's tenant proposed", async () => (await h.value("Mandant wählen...")) === tenant.id);
  assert.equal(await h.enabled("Speichern"), false, "no task");
  await h.typeInto("Auftrag / Tätigkeit", "Telefonat");
  assert.equal(await h.enabled("Speichern"), true);
  await app.script(`const el = document.querySelector('[aria-label="Mandant wählen..."]');
    Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set.call(el, "");
    el.dispatchEvent(new Event("change", { bubbles: true }));`);
  assert.equal(await h.enabled("Speichern"), false, "no tenant");
  await app.script(`const el = document.querySelector('[aria-label="Mandant wählen..."]');
    Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set.call(el, ${JSON.stringify(tenant.id)});
    el.dispatchEvent(new Event("change", { bubbles: true }));`);
  await h.click("Speichern");
  await until("a running chip with the tenant", async () => {
    const c = await chips();
    return c.length === 1 && c[0][0] === "running" && c[0][2].includes("Zeit AG");
  });
  await seed("set_setting", { key: "timer_assign_start", value: "false" });
  await app.script("return window.__briselTest.loadPageSettings()");

  await h.click("Timer stoppen");
  await until("the stop dialog", () => text('[data-testid="timer-dialog"]'));
  await h.click("Verwerfen");
  await until("the question", async () =>
    (await app.script("return document.body.textContent")).includes("Wirklich verwerfen? Die erfasste Zeit geht dadurch verloren."));
  await confirm();
  await until("no timer", async () => (await states()) === "");
  assert.deepEqual(await seed("get_all_timers", {}), []);
  assert.equal((await seed("get_time_entries", { tenantId: tenant.id })).length, 1, "no entry for a discarded timer");
});

test("time panel: empty text, sums with and without VAT, ticket chip, inline note edit, delete into the trash, the report", { skip }, async () => {
  const empty = await seed("create_tenant", { input: { name: "Leer GmbH" } });
  await openTenant(empty.id);
  await h.openSection("time");
  await until("the empty text", async () => (await text('[data-testid="time-empty"]')) === "Noch keine Einträge. Zeiteinträge entstehen, wenn du einen Timer stoppst.");

  // A timer started for a ticket books the ticket into its entry.
  const started = await seed("start_timer", { input: { tenant_id: tenant.id, ticket_id: "ticket-42", task: "Drucker" } });
  await sleep(1100);
  await seed("stop_timer", { input: { timer_id: started.timer_id, tenant_id: tenant.id, task: "Drucker <Etage 2>", hourly_rate: 100 } });
  await seed("create_manual_entry", {
    input: { tenant_id: tenant.id, task: "Planung", started_at: "2025-03-03T09:00:00+01:00", stopped_at: "2025-03-03T10:00:00+01:00", hourly_rate: 100 },
  });
  await openTenant(tenant.id);
  await h.openSection("time");
  await until("three entries", async () => (await app.script("return document.querySelectorAll('[data-testid=time-panel] li').length")) === 3);
  assert.equal(await app.script("return document.querySelectorAll('[data-entry-ticket]').length"), 1);
  const sum = await text('[data-testid="time-sum"]');
  assert.match(sum, /^Σ 01:0\dh · 10\d\.\d\d € \+ 1\d\.\d\d € MwSt · 3 Einträge/);
  await app.screenshot("time-panel.png");
  await app.script("window.__briselTest.settings.setState({ globalVatRate: 0 })");
  await until("no VAT", async () => !(await text('[data-testid="time-sum"]')).includes("MwSt"));
  await app.script("window.__briselTest.settings.setState({ globalVatRate: 19 })");

  // Editing the note of the paused-and-resumed entry keeps its seconds.
  const entries = await seed("get_time_entries", { tenantId: tenant.id });
  const wartung = entries.find((e) => e.task === "Server-Wartung");
  const row = `[data-entity-id="${wartung.id}"]`;
  await h.press(await app.driver.findElement(By.css(`${row} button[aria-label="Bearbeiten"]`)));
  await h.typeInto("Notiz (optional)", "Neu notiert");
  await h.click("Speichern");
  await waitToast("Gespeichert");
  const edited = (await seed("get_time_entries", { tenantId: tenant.id })).find((e) => e.id === wartung.id);
  assert.equal(edited.notes, "Neu notiert");
  assert.equal(edited.duration_seconds, wartung.duration_seconds);
  assert.equal(edited.started_at, wartung.started_at);
  await h.closeToasts();

  // Deleting says where the entry goes and puts it there.
  const planung = entries.find((e) => e.task === "Planung");
  await h.press(await app.driver.findElement(By.css(`[data-entity-id="${planung.id}"] button[aria-label="Löschen"]`)));
  await until("the question", async () =>
    (await app.script("return document.body.textContent")).includes('Zeiteintrag "Planung" löschen? Der Eintrag wird 30 Tage im Papierkorb aufbewahrt.'));
  await confirm();
  await waitToast("In den Papierkorb verschoben");
  await until("two entries", async () => (await app.script("return document.querySelectorAll('[data-testid=time-panel] li').length")) === 2);
  assert.ok((await seed("get_trash", {})).some((t) => t.entity_id === planung.id));
  await until("the time badge", async () => (await badge("time")) === "2");
  await h.closeToasts();

  // The report goes to the chosen path and is opened.
  const target = path.join(app.home, "zeit.html");
  await h.answerDialog(target);
  await h.click("PDF");
  await waitToast("Bericht erstellt – im Browser als PDF speichern (Strg+P)");
  const html = fs.readFileSync(target, "utf8");
  assert.ok(html.includes("Drucker &lt;Etage 2&gt;"));
  for (const word of ["Gesamt", "MwSt (19%)", "Brutto"]) assert.ok(html.includes(word), word);
  const opened = await seed("test_take_opened", {});
  assert.deepEqual(opened, [{ command: "open_path", uri: `file://${encodeURI(target)}` }]);
  await h.closeToasts();

  // A failing save hands the page to the download folder.
  await h.answerDialog({ fail: "dialog unavailable" });
  await h.click("PDF");
  const fallback = await s.downloaded(`brisel-zeiterfassung-${today()}.html`);
  assert.ok(fallback.includes("BRISEL – Zeiterfassung"));
  await waitToast("Bericht erstellt");
});

test("a running timer runs on after closing and reopening the application", { skip }, async () => {
  await h.click("Timer starten");
  await until("a running chip", async () => (await states()) === "running");
  const [timer] = await seed("get_all_timers", {});
  const home = app.home;
  await app.close({ keepHome: true });
  app = null;
  await sleep(2000);
  app = await openApp("time", { env: downloads.env, home });
  h = pageHelpers(app);
  s = settingsHelpers(app, h);
  await until("the page's test hooks", () => app.script("return !!window.__briselTest"));
  await h.waitScreen("lock");
  await h.unlockWith(STRONG);
  await until("the running chip again", async () => (await states()) === "running");
  const [again] = await seed("get_all_timers", {});
  assert.equal(again.timer_id, timer.timer_id);
  assert.equal(again.started_at, timer.started_at);
  assert.ok(again.elapsed_seconds >= timer.elapsed_seconds + 2, `${again.elapsed_seconds} after ${timer.elapsed_seconds}`);
  await app.screenshot("time-after-restart.png");
});
