// The header's global search and the dashboard in the real window: Ctrl+K,
// the keyboard in the result list, opening each kind of hit, the masked hit,
// the truncation and the empty answer; the dashboard's figures, a panel whose
// load fails and its retry.
import assert from "node:assert/strict";
import { after, test } from "node:test";
import { By, Key } from "selenium-webdriver";
import { openApp } from "../harness.mjs";
import { pageHelpers, setUpUnlockedVault, until } from "../page.mjs";

const STRONG = "Kl4r-Wass3r!Berg-2026";

const app = await openApp("search");
after(async () => {
  await app?.close();
});
const h = pageHelpers(app);
await until("the page's test hooks", () => app.script("return !!window.__briselTest"));

const lacks = (await h.lacks("check_first_run")) || (await h.lacks("global_search"));
const skip = lacks && "the vault or search commands are not in this build";

if (!lacks) await setUpUnlockedVault(app, STRONG);

const seed = async (cmd, args) => {
  const r = await app.invoke(cmd, args);
  assert.ok(!r.err, `${cmd}: ${r.err}`);
  return r.ok;
};

const FIELD = '[aria-label="Globale Suche"]';
const field = () => app.driver.findElement(By.css(FIELD));
const listText = () => app.script(`return document.getElementById("global-search-results")?.textContent ?? null`);
const options = () => app.script(`return [...document.querySelectorAll("[data-search-option]")].map((e) => e.getAttribute("data-search-option"))`);
const activeId = () => app.script(`return document.querySelector(${JSON.stringify(FIELD)}).getAttribute("aria-activedescendant")`);
const key = async (k) => (await field()).sendKeys(k);
// Moves the active option to `optionKey` (checking after every key, since a
// late redraw may move it) and presses Enter on it.
const chooseOption = async (optionKey) => {
  await until(`${optionKey} active`, async () => {
    const want = (await options()).indexOf(optionKey);
    const now = Number(String(await activeId()).replace("search-opt-", ""));
    if (want < 0 || now === want) return want >= 0;
    await key(now < want ? Key.ARROW_DOWN : Key.ARROW_UP);
    return false;
  });
  await key(Key.ENTER);
};
// A screenshot of what is drawn: two frames after the last change.
const shot = async (name) => {
  await app.asyncScript("const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done()));");
  await app.screenshot(name);
};

// Types the query into the empty field and waits for the list of its answer.
const search = async (query, expectOption) => {
  await h.typeInto("Globale Suche", query);
  // Settled: the spinner is gone once the answer to the whole query is in.
  await until(`the answer to ${query}`, async () => {
    if (await app.script(`return !!document.querySelector('[aria-label="Suche läuft…"]')`)) return false;
    if ((await listText()) === null) return false;
    return expectOption ? (await options()).some((o) => o.startsWith(expectOption)) : true;
  });
};

let acme;
let vpn;
let article;
let ticket;

test("seed", { skip }, async () => {
  acme = await seed("create_tenant", { input: { name: "Acme GmbH", color: "#2255aa" } });
  vpn = await seed("create_credential", { input: { tenant_id: acme.id, name: "Acme VPN", username: "vpnadmin" } });
  await seed("create_credential", { input: { tenant_id: acme.id, name: "Firewall", notes: "Schluessel liegt im Keller" } });
  article = await seed("create_kb_article", { input: { tenant_id: acme.id, title: "Handbuch Drucker", content: "Toner tauschen", tags: null } });
  ticket = await seed("create_ticket", { input: { subject: "Scanner streikt" } });
  for (let i = 1; i <= 26; i += 1) await seed("create_tenant", { input: { name: `Filiale ${String(i).padStart(2, "0")}` } });
  await app.script("return window.__briselTest.tenants.getState().fetchTenants()");
});

test("Ctrl+K, the keyboard in the list and opening each kind of hit", { skip }, async () => {
  await app.driver.actions().keyDown(Key.CONTROL).sendKeys("k").keyUp(Key.CONTROL).perform();
  await until("the field focused", () => app.script(`return document.activeElement?.getAttribute("aria-label") === "Globale Suche"`));

  await search("acme", `hit-credential-${vpn.id}`);
  const all = await options();
  assert.equal(all[0], `tenant-${acme.id}`, "the group header comes first");
  await shot("search-results.png");
  await key(Key.ARROW_UP);
  assert.equal(await activeId(), "search-opt-0", "arrow up stops at the first option");
  for (let i = 0; i < all.length + 2; i += 1) await key(Key.ARROW_DOWN);
  assert.equal(await activeId(), `search-opt-${all.length - 1}`, "arrow down stops at the last option");

  // The group header opens the tenant.
  await chooseOption(`tenant-${acme.id}`);
  await until("the tenant's workspace", () => app.script(`return window.__briselTest.tenants.getState().selectedId === ${JSON.stringify(acme.id)} && !!document.querySelector('[role="tablist"]')`));
  assert.equal(await h.value("Globale Suche"), "", "choosing clears the query");

  // A credential hit opens its section with the record in edit.
  await search("acme vpn", `hit-credential-${vpn.id}`);
  await chooseOption(`hit-credential-${vpn.id}`);
  await until("the credential in edit", async () =>
    app.script(`return [...document.querySelectorAll('[data-testid="credential-dialog"] input')].some((i) => i.value === "Acme VPN")`));
  await shot("search-opened-credential.png");
  await app.driver.actions().sendKeys(Key.ESCAPE).perform();
  await until("the dialog closed", async () => (await app.driver.findElements(By.css('[data-testid="credential-dialog"]'))).length === 0);

  // An article hit opens the knowledge-base panel on the article.
  await search("handbuch", `hit-kb-${article.id}`);
  await chooseOption(`hit-kb-${article.id}`);
  await until("the article in the editor", async () => (await app.driver.findElements(By.css('[data-testid="kb-editor"]'))).length === 1);
  assert.equal(await h.value("Titel, z.B. Neuen Arbeitsplatz einrichten"), "Handbuch Drucker");

  // A ticket without tenant has no group header: it is the first option.
  await search("scanner", `hit-ticket-${ticket.id}`);
  assert.match(await listText(), /Ohne Mandant/);
  assert.equal((await options()).indexOf(`hit-ticket-${ticket.id}`), 0);
  await chooseOption(`hit-ticket-${ticket.id}`);
  await until("the ticket's detail", () => app.script(`return !!document.querySelector('[data-ticket-id=${JSON.stringify(ticket.id)}]')`));
  // Opening a ticket offers a timer; it is declined so the next searches are not behind its dialog.
  await until("the timer offer", () => app.script(`return [...document.querySelectorAll('[role="dialog"] button')].some((b) => b.textContent.trim() === "Abbrechen")`));
  await shot("search-opened-ticket.png");
  await app.script(`[...document.querySelectorAll('[role="dialog"] button')].find((b) => b.textContent.trim() === "Abbrechen").click()`);
  await until("the offer closed", () => app.script(`return !document.querySelector('[role="dialog"]')`));
});

test("masked hits, truncation and the empty answer", { skip }, async () => {
  await search("keller", "hit-credential-");
  await until("the masked hit", () => app.script(`return !!document.querySelector("[data-search-masked]")`));
  assert.equal(await app.script(`return document.querySelector("[data-search-masked]").textContent`), "gefunden in: Notiz");
  assert.equal(await app.script(`return !!document.querySelector("[data-search-masked] svg")`), true, "the lock is shown");
  assert.equal(await app.script(`return document.querySelector("[data-search-snippet]")`), null);
  assert.doesNotMatch(await listText(), /Keller/);
  await shot("search-masked.png");

  await search("filiale");
  await until("the truncation notice", async () => (await listText()).includes("Weitere Treffer vorhanden – Suche verfeinern"));
  await shot("search-truncated.png");

  await search("xyzzy");
  await until("the empty answer", async () => (await listText()).includes("Keine Ergebnisse. Versuche:"));
  assert.equal(await app.script(`return [...document.querySelectorAll("#global-search-results code")].map((c) => c.textContent).join(" ")`), "#zugang @mandant #server !abgelaufen");
  await shot("search-empty.png");
  await key(Key.ESCAPE);
  await until("the list closed", async () => (await listText()) === null);
});

const localDay = (days) => {
  const d = new Date();
  d.setDate(d.getDate() + days);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
};
const showDashboard = async () => {
  await app.script(`window.dispatchEvent(new CustomEvent("brisel:navigate", { detail: { view: "settings" } }))`);
  await until("away from the dashboard", () => app.script(`return !document.querySelector('[data-testid="dashboard"]')`));
  await app.script(`window.dispatchEvent(new CustomEvent("brisel:navigate", { detail: { view: "empty" } }))`);
  await until("the dashboard", () => app.script(`return !!document.querySelector('[data-testid="dashboard"]')`));
};
const figure = (id) => app.script(`return document.querySelector('[data-dashboard-figure="${id}"] [data-dashboard-value]')?.textContent ?? null`);
const activityRows = () => app.script(`return document.querySelectorAll('[data-dashboard-panel="activity"] li').length`);
const panelText = (id) => app.script(`return document.querySelector('[data-dashboard-panel="${id}"]')?.textContent ?? null`);

test("the dashboard: figures, soon expiring entries, a failed panel and its retry", { skip }, async () => {
  const withCalendar = !(await h.lacks("get_expiry_calendar", { includeTrash: false }));
  let at30;
  let at31;
  if (withCalendar) {
    at30 = await seed("create_license", { input: { tenant_id: acme.id, software_name: "Lizenz 30", expires_at: localDay(30) } });
    at31 = await seed("create_license", { input: { tenant_id: acme.id, software_name: "Lizenz 31", expires_at: localDay(31) } });
  }
  await showDashboard();
  const tenants = await app.script("return window.__briselTest.tenants.getState().tenants.length");
  await until("the tenant figure", async () => (await figure("tenants")) === String(tenants));
  await until("the open tickets", async () => (await figure("tickets")) === "1");
  assert.equal(await figure("timers"), "0");
  await until("the ticket listed", async () => (await panelText("tickets")).includes("Scanner streikt"));
  if (withCalendar) {
    await until("the entry at 30 days", () => app.script(`return !!document.querySelector('[data-dashboard-expiry=${JSON.stringify(at30.id)}]')`));
    assert.equal(await app.script(`return !!document.querySelector('[data-dashboard-expiry=${JSON.stringify(at31.id)}]')`), false);
    assert.equal(await figure("expiry"), "1");
  }
  await until("the activity", async () => (await activityRows()) > 0);
  await shot("dashboard.png");

  // A load made to fail shows its panel's failure; the retry reloads it alone.
  await seed("test_fail_command", { cmd: "get_activity_feed", error: "E_DB: eingespielt" });
  await showDashboard();
  await until("the failed panel", async () => (await panelText("activity")).includes("Laden fehlgeschlagen"));
  await until("the other panels", async () => (await panelText("tickets")).includes("Scanner streikt"));
  await shot("dashboard-failed.png");
  await seed("test_fail_command", { cmd: "get_activity_feed", error: null });
  await h.press(await app.driver.findElement(By.xpath(`//*[@data-dashboard-panel="activity"]//button[normalize-space(.)="Erneut versuchen"]`)));
  await until("the activity again", async () => (await activityRows()) > 0);
  assert.ok((await panelText("tickets")).includes("Scanner streikt"));
});
