// The infrastructure panel in the real window: cards and their dialog, the
// network plan (dragging, drawing and deleting connections, the automatic
// arrangement) and printing the plan from its own frame. One vault for the
// file; each test works on a tenant of its own.
import assert from "node:assert/strict";
import { after, test } from "node:test";
import { By, Origin } from "selenium-webdriver";
import { openApp } from "../harness.mjs";
import { openTenantWorkspace, pageHelpers, seeder, setUpUnlockedVault, until } from "../page.mjs";

const STRONG = "Kl4r-Wass3r!Berg-2026";

const app = await openApp("infrastructure");
after(async () => {
  await app?.close();
});
const h = pageHelpers(app);
await until("the page's test hooks", () => app.script("return !!window.__briselTest"));

const lacks = (await h.lacks("check_first_run")) || (await h.lacks("get_infrastructure", { tenantId: "x" }));
const skip = lacks && "the vault or infrastructure commands are not in this build";

if (!lacks) await setUpUnlockedVault(app, STRONG);

const seed = seeder(app);
const tenantWith = async (name, items) => {
  const tenant = await seed("create_tenant", { input: { name } });
  const made = [];
  for (const input of items) made.push(await seed("create_infrastructure", { input: { tenant_id: tenant.id, ...input } }));
  return { tenant, items: made };
};
const openInfrastructure = async (id) => {
  await openTenantWorkspace(app, id);
  // Items without a backup are critical risks, which open the risk panel
  // above the tabs; closed, it leaves the cards and the plan in the window.
  const riskPanel = await until("the risk panel", () => app.driver.findElement(By.css('[data-testid="risk-panel-toggle"]')));
  if ((await riskPanel.getAttribute("aria-expanded")) === "true") await h.press(riskPanel);
  await h.openSection("infrastructure");
  await until("the panel", () => app.script(`return !!document.querySelector('[data-testid="infra-panel"]')`));
};
const showPlan = async () => {
  await h.press(await app.driver.findElement(By.css('[data-infra-view="topology"]')));
  await until("the plan", () => app.script(`return !!document.querySelector('[data-testid="topology-canvas"]')`));
};
const stored = async (tenantId) => {
  const list = await seed("get_infrastructure", { tenantId });
  return Object.fromEntries(list.map((i) => [i.name, i.details_json ? JSON.parse(i.details_json) : null]));
};
const mapItem = (id) => app.driver.findElement(By.css(`[data-map-item="${id}"]`));
// A popup that reaches past the canvas makes the plan's frame scroll while it
// is open, and the plan jumps when it closes.
const withinCanvas = (popup) =>
  app.script(`const p = document.querySelector('[aria-label="${popup}"]').getBoundingClientRect();
    const c = document.querySelector('[data-testid="topology-canvas"]').getBoundingClientRect();
    return p.top >= c.top && p.bottom <= c.bottom && p.left >= c.left && p.right <= c.right || [[p.top, p.bottom, p.left, p.right], [c.top, c.bottom, c.left, c.right]];`);
const place = (id) =>
  app.script(`const el = document.querySelector('[data-map-item="${id}"]'); return el ? [parseFloat(el.style.left), parseFloat(el.style.top)] : null`);

// The card list redraws after each save, so a double-click can land on a card
// that is just being replaced: find the card afresh and try again until the
// dialog shows.
const openEditDialog = (id) =>
  until("the edit dialog", async () => {
    const open = await app.driver.findElements(By.css('[data-testid="infra-dialog"]'));
    if (open.length > 0) return true;
    await app.driver.actions().doubleClick(await app.driver.findElement(By.css(`[data-entity-id="${id}"]`))).perform();
    return (await app.driver.findElements(By.css('[data-testid="infra-dialog"]'))).length > 0;
  });

test("cards: the dialog creates an item with its icon; editing the address keeps the plan's members", { skip }, async () => {
  const { tenant, items } = await tenantWith("Karten GmbH", [
    { name: "Core", type: "server", details_json: JSON.stringify({ ip_address: "10.0.0.1", pos_x: 120, pos_y: 80, group: "Serverraum", rack: "A3" }) },
  ]);
  await openInfrastructure(tenant.id);
  await h.click("Hinzufügen");
  await until("the dialog", () => app.driver.findElement(By.css('[data-testid="infra-dialog"]')));
  await h.click("Speichern");
  await until("the required mark", async () => (await app.script(`return document.body.textContent.includes("Pflichtfeld")`)) === true);
  await h.typeInto("Name", "kunde.example");
  await app.driver.findElement(By.css('select[aria-label="Typ"] option[value="domain"]')).click();
  await h.typeInto("Anbieter", "Hetzner");
  await h.typeInto("IP-Adresse", "192.0.2.7");
  await h.typeInto("Technologien", "nginx, PHP");
  await h.click("Speichern");
  await until("the new card", () => app.driver.findElement(By.css('[data-infra="kunde.example"]')));
  const card = await app.driver.findElement(By.css('[data-infra="kunde.example"]'));
  assert.equal(await card.findElements(By.css('[data-type-icon="domain"]')).then((l) => l.length), 1);
  assert.match(await card.getText(), /bei Hetzner/);
  assert.deepEqual((await stored(tenant.id))["kunde.example"], { ip_address: "192.0.2.7" });
  await app.screenshot("infrastructure-cards.png");

  await openEditDialog(items[0].id);
  assert.equal(await h.value("IP-Adresse"), "10.0.0.1");
  await h.typeInto("IP-Adresse", "10.0.0.2");
  await h.typeInto("Seriennummer", "SN-5");
  await h.click("Speichern");
  await until("the saved edit", async () => (await stored(tenant.id)).Core?.ip_address === "10.0.0.2");
  assert.deepEqual((await stored(tenant.id)).Core, { ip_address: "10.0.0.2", pos_x: 120, pos_y: 80, group: "Serverraum", rack: "A3", serial_number: "SN-5" });

  await until("the dialog closed", async () => (await app.driver.findElements(By.css('[data-testid="infra-dialog"]'))).length === 0);
  await openEditDialog(items[0].id);
  await h.typeInto("Seriennummer", "");
  await h.click("Speichern");
  await until("the emptied member gone", async () => !("serial_number" in ((await stored(tenant.id)).Core ?? { serial_number: 1 })));
});

test("plan: drag to the edge is stored, a typed connection is drawn and deleted, auto-arrange stores every position", { skip }, async () => {
  const { tenant, items } = await tenantWith("Plan AG", [
    { name: "Firewall", type: "firewall", details_json: JSON.stringify({ pos_x: 40, pos_y: 220 }) },
    { name: "Switch", type: "switch", details_json: JSON.stringify({ pos_x: 400, pos_y: 220 }) },
    { name: "NAS", type: "nas" },
  ]);
  const [fw, sw, nas] = items.map((i) => i.id);
  await openInfrastructure(tenant.id);
  await showPlan();
  assert.deepEqual(await place(nas), [40, 40], "the unplaced item takes the first grid slot");

  // Press on the NAS card's middle and pull it past the top-left corner (a
  // toast's row above the footer can leave it below the view's end).
  await app.script(`arguments[0].scrollIntoView({ block: "nearest" })`, await mapItem(nas));
  const canvas = await app.driver.findElement(By.css('[data-testid="topology-canvas"]'));
  const [left, top] = await app.script(`const r = arguments[0].getBoundingClientRect(); return [r.left, r.top]`, canvas);
  await app.driver
    .actions()
    .move({ origin: await mapItem(nas) })
    .press()
    .move({ origin: Origin.VIEWPORT, x: Math.round(left) + 30, y: Math.round(top) + 20, duration: 100 })
    .move({ origin: Origin.VIEWPORT, x: Math.round(left) + 5, y: Math.round(top) + 5, duration: 50 })
    .release()
    .perform();
  assert.deepEqual(await place(nas), [0, 0]);
  await until("the stored corner", async () => {
    const d = (await stored(tenant.id)).NAS;
    return d?.pos_x === 0 && d?.pos_y === 0;
  });
  await showPlan(); // the view button reloads the workspace
  await until("the corner after a reload", async () => JSON.stringify(await place(nas)) === "[0,0]");

  // Draw Firewall → Switch as fiber with a label.
  await h.press(await (await mapItem(fw)).findElement(By.css('[aria-label="Verbinden"]')));
  await until("the drawing badge", () => app.driver.findElement(By.css('[data-testid="drawing-badge"]')));
  await h.press(await mapItem(fw));
  await until("drawing cancelled on the source", async () => (await app.driver.findElements(By.css('[data-testid="drawing-badge"]'))).length === 0);
  assert.equal((await app.driver.findElements(By.css('[aria-label="Neue Verbindung"]'))).length, 0);
  await h.press(await (await mapItem(fw)).findElement(By.css('[aria-label="Verbinden"]')));
  await app.driver.actions().move({ origin: await mapItem(sw) }).press().release().perform();
  await until("the new-connection popup", () => app.driver.findElement(By.css('[aria-label="Neue Verbindung"]')));
  assert.equal(await withinCanvas("Neue Verbindung"), true, "the popup at the switch near the canvas's bottom edge");
  await app.driver.findElement(By.css('select[aria-label="Verbindungstyp"] option[value="fiber"]')).click();
  await h.typeInto("Bezeichnung", "Uplink");
  await h.click("Erstellen");
  await until("the line", () => app.driver.findElement(By.css('[data-line-type="fiber"]')));
  const [connection] = await seed("get_infra_connections", { tenantId: tenant.id });
  assert.deepEqual([connection.from_id, connection.to_id, connection.connection_type, connection.label], [fw, sw, "fiber", "Uplink"]);
  assert.match(await app.driver.findElement(By.css('[data-testid="topology-legend"]')).getText(), /Legende:/);
  await app.screenshot("infrastructure-plan.png");

  // A click on the line a quarter of the way along, as a user would aim at it.
  const [lx, ly] = await app.script(
    `const r = arguments[0].getBoundingClientRect(); return [Math.round(r.left + r.width / 4), Math.round(r.top + r.height / 2)]`,
    await app.driver.findElement(By.css(`[data-connection="${connection.id}"] [data-testid="connection-hit"]`)),
  );
  await app.driver.actions().move({ origin: Origin.VIEWPORT, x: lx, y: ly }).click().perform();
  await until("the delete popup", () => app.driver.findElement(By.css('[aria-label="Verbindung löschen?"]')));
  assert.equal(await app.driver.findElement(By.css('[data-testid="delete-names"]')).getText(), "Firewall → Switch");
  assert.equal(await withinCanvas("Verbindung löschen?"), true);
  await h.press(await app.driver.findElement(By.xpath('//*[@aria-label="Verbindung löschen?"]//button[normalize-space(.)="Löschen"]')));
  await until("the line gone", async () => (await app.driver.findElements(By.css(`[data-connection="${connection.id}"]`))).length === 0);
  assert.deepEqual(await seed("get_infra_connections", { tenantId: tenant.id }), []);

  await h.click("Automatisch anordnen");
  await until("every position stored", async () => {
    const all = Object.values(await stored(tenant.id));
    const xs = all.map((d) => d?.pos_x);
    const ys = all.map((d) => d?.pos_y);
    return xs.every((x) => typeof x === "number") && Math.abs(Math.min(...xs) - 40) < 1e-6 && Math.abs(Math.min(...ys) - 40) < 1e-6;
  });
});

test("print: the plan prints from its own frame with escaped texts; a frame of another origin stays refused", { skip }, async () => {
  const { tenant } = await tenantWith("Druck KG", [
    { name: "<b>x</b>", type: "server", details_json: JSON.stringify({ ip_address: "10.1.1.1" }) },
    { name: "Router", type: "router" },
  ]);
  await openInfrastructure(tenant.id);
  await showPlan();
  await app.invoke("test_take_printed");
  await app.script(`window.__printViolations = [];
    document.addEventListener("securitypolicyviolation", (e) => window.__printViolations.push(e.violatedDirective + " " + e.blockedURI));`);
  await h.click("Drucken");
  const printed = await until("the print request", async () => {
    const r = (await app.invoke("test_take_printed")).ok;
    return r?.length ? r : null;
  });
  assert.equal(printed.length, 1, JSON.stringify(printed));
  const [doc] = printed;
  assert.equal(doc.top, false, "the frame printed, not the page");
  assert.equal(doc.title, "Netzwerk-Topologie");
  assert.match(doc.text, /^Netzwerk-Topologie/);
  assert.ok(doc.text.includes("<b>x</b>"), doc.text);
  assert.ok(doc.text.includes("10.1.1.1") && doc.text.includes("Router"), doc.text);
  assert.ok(!doc.text.includes("Druck KG"), "the workspace is not in the printed document");
  assert.deepEqual(await app.script("return window.__printViolations"), []);
  assert.equal(await app.script(`return document.querySelectorAll("iframe[data-print-frame]").length`), 1);

  // A frame to another origin (loopback, a port nothing listens on) is
  // refused by the policy before any request.
  const refused = await app.asyncScript(`
    const done = arguments[0];
    const f = document.createElement("iframe");
    f.src = "https://127.0.0.1:61234/";
    document.body.appendChild(f);
    setTimeout(() => { f.remove(); done(window.__printViolations); }, 800);`);
  assert.ok(refused.some((v) => /^(frame-src|default-src) https:\/\/127\.0\.0\.1:61234/.test(v)), JSON.stringify(refused));
});
