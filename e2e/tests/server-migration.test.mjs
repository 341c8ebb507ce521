// The move of the local vault to a team server, in the real window against
// two fake team servers on 127.0.0.1 (a legacy organisation, and one whose
// team key is active): the vault is seeded in local mode through the bridge,
// the server tab's mode card, address and sign-in lead to the migration
// panel, and the fake then holds every record; interrupted, failing and lost
// answers are resumed without duplicates; a wrong password, and a locked local
// vault, send nothing; the sign-in's "Daten migrieren" opens the panel.
import assert from "node:assert/strict";
import { test } from "node:test";
import { By, Key } from "selenium-webdriver";
import { openTenantWorkspace, seeder, setUpUnlockedVault, until } from "../page.mjs";
import { openTeamWindow } from "../team-window.mjs";

const LOCAL_PASSWORD = "Kl4r-Wass3r!Berg-2026";
const TEAM = { email: "admin@example.org", password: "Team-Migr4tion!2026" };
const ROUTER_PASSWORD = "Router-Passw0rt!7"; // typed nowhere, compared as shown: ASCII only

const w = await openTeamWindow("server-migration", { servers: 2 });
const { app, h, s, openServerTab } = w;
const [fake, keyed] = w.fakes;
const seed = seeder(app);

const panelText = (testId) => app.script(`return document.querySelector('[data-testid="migration-panel"] [data-testid="${testId}"]')?.textContent ?? null`);
const rows = async (server, name) => (await server.control("state")).rows[name] ?? [];
const dataPosts = async (server) =>
  (await server.log()).filter((l) => l.method === "POST" && !l.path.startsWith("/api/auth") && !l.path.startsWith("/api/keys"));
// What the page reads of a server on its own, beside any run: the online
// check (the offline queue's timer, the server tab's queue section) and the
// server tab's look-up of the team key.
const ownReads = (l) => l.method === "GET" && (l.path === "/api/health" || l.path === "/api/keys/wrapped");
const postedKeys = async (server) => (await dataPosts(server)).map((l) => l.idempotency_key);
const skippedLines = () =>
  app.script(`return [...document.querySelectorAll('[data-testid="migration-skipped"] [data-skipped-entry]')].map((e) => e.textContent)`);

async function setAddress(url) {
  const field = await app.driver.findElement(By.css('input[aria-label="Server-Adresse"]'));
  await app.script(
    `const el = arguments[0];
     Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, "");
     el.dispatchEvent(new Event("input", { bubbles: true }));`,
    field,
  );
  await field.sendKeys(url, Key.TAB);
  await until("the stored address", async () => (await app.script("return window.__briselTest.connection.getState().serverUrl")) === url);
}

/** One run of the panel with the typed password; answers once it settled. */
async function migrate(password = TEAM.password) {
  await until("the password field", () => app.driver.findElement(By.css('[aria-label="Server-Login-Passwort"]')));
  await h.typeInto("Server-Login-Passwort", password);
  await h.click("Migration starten");
  return until("the run's end", async () => {
    const state = await app.script(`const p = document.querySelector('[data-testid="migration-panel"]');
      return { phase: p?.dataset.phase, banner: p?.querySelector('[data-testid="migration-banner"]')?.textContent ?? null };`);
    return state.phase === "complete" || (state.phase === "idle" && state.banner) ? state : null;
  }, 180_000);
}
/** The skipped entries, opened. */
async function openSkipped() {
  const toggle = await app.driver.findElement(By.css('[data-testid="migration-skipped"] button'));
  if ((await toggle.getAttribute("aria-expanded")) !== "true") await h.press(toggle);
  return skippedLines();
}

const sidebarTenants = () =>
  app.script("return [...document.querySelectorAll('[data-tenant]')].map((e) => e.getAttribute('data-tenant')).sort()");
/** The views reloaded after a run: the sidebar lists the server's tenants. */
const tenantsListed = (names) =>
  until("the migrated tenants in the sidebar", async () => JSON.stringify(await sidebarTenants()) === JSON.stringify(names));

/** Reveals the credential's password on its card in the tenant's workspace, as a user does. */
async function reveal(tenantId, name, expected) {
  await openTenantWorkspace(app, tenantId);
  const card = await until(`the card ${name}`, () => app.driver.findElement(By.css(`[data-credential="${name}"]`)), 30_000);
  await h.press(await card.findElement(By.css('[aria-label="Anzeigen"]')));
  await until("the revealed password", async () =>
    (await app.script(`return document.querySelector('[data-credential="${name}"] [data-testid="password"]')?.textContent ?? null`)) === expected);
}

const local = {};
test("a local vault with every kind of record, seeded through the bridge", async () => {
  await setUpUnlockedVault(app, LOCAL_PASSWORD);
  const alpha = await seed("create_tenant", { input: { name: "Migra Alpha", city: "Bremen", contact_email: "it@alpha.example", custom_fields: '{"sla":"gold"}' } });
  const beta = await seed("create_tenant", { input: { name: "Migra Beta" } });
  Object.assign(local, { alpha, beta });
  await seed("create_credential", { input: { tenant_id: alpha.id, name: "Router", username: "admin", host: "127.0.0.1", password: ROUTER_PASSWORD, notes: "Rack 2, Port 7" } });
  await seed("create_credential", { input: { tenant_id: alpha.id, name: "Wiki", username: "redaktion" } });
  await seed("create_license", { input: { tenant_id: alpha.id, software_name: "Office", license_key: "KEY-1234-5678" } });
  await seed("create_contract", { input: { tenant_id: alpha.id, title: "Wartung", provider: "Acme", type: "Wartung", duration_months: 12, auto_renew: true } });
  const fw = await seed("create_infrastructure", { input: { tenant_id: alpha.id, name: "FW", type: "firewall" } });
  const sw = await seed("create_infrastructure", { input: { tenant_id: alpha.id, name: "Core-Switch", type: "switch" } });
  await seed("create_infra_connection", { input: { tenant_id: alpha.id, from_id: fw.id, to_id: sw.id, connection_type: "ethernet", label: "uplink" } });
  await seed("create_document", { input: { tenant_id: beta.id, title: "Handbuch", content: "# Start", status: "draft" } });
  await seed("create_manual_entry", { input: { tenant_id: alpha.id, task: "Einrichtung", started_at: "2026-01-05T08:00:00Z", stopped_at: "2026-01-05T09:30:00Z" } });
  await seed("create_risk_assessment", { input: { tenant_id: alpha.id, category: "technical", risk_name: "Ransomware", probability: 3, impact: 4 } });
  await seed("create_backup_solution", { input: { tenant_id: beta.id, name: "Nightly", type: "full" } });
  const printer = await seed("create_ticket", { input: { tenant_id: alpha.id, subject: "Drucker streikt", sender_email: "anna@alpha.example", sender_name: "Anna" } });
  await seed("create_ticket_message", { ticketId: printer.id, input: { direction: "inbound", body_text: "Geht nicht" } });
  await seed("create_ticket_message", { ticketId: printer.id, input: { direction: "outbound", body_text: "Wir kommen" } });
  await seed("update_ticket", { id: printer.id, input: { status: "closed" } });
  await seed("create_ticket", { input: { subject: "Allgemeine Anfrage" } });
  await seed("save_email_account", {
    input: {
      label: "Support", imap_host: "imap.mail.test", imap_port: 993, imap_tls: true, smtp_host: "smtp.mail.test", smtp_port: 465, smtp_tls: true,
      email_address: "support@alpha.example", username: "support", password: "Mail-Passw0rt!", poll_interval_seconds: 300,
    },
  });
  local.messages = (await seed("get_ticket", { id: printer.id })).messages.length;
  assert.equal(local.messages, 2);
});

test("the migration in the server tab of a legacy organisation", async (t) => {
  // No team key: a legacy organisation.
  await w.seedTeamUser(fake, TEAM);

  await t.test("the mode card, the address and the sign-in in the tab; the local vault stays open", async () => {
    await openServerTab();
    await h.press(await app.driver.findElement(By.css('[data-mode-card="server"]')));
    await setAddress(fake.url);
    await w.signInInTab(TEAM);
    await until("the signed-in card", () => app.driver.findElement(By.css('[data-testid="server-signed-in"]')), 120_000);
    assert.equal((await app.invoke("get_tenants")).ok?.length, 2);
    assert.match(await panelText("migration-not-transferred"), /^Wird NICHT übertragen \(verbleibt nur lokal\):/);
  });

  await t.test("a wrong server password stops the run before anything is sent", async () => {
    await fake.control("clear-log");
    const end = await migrate("Falsches-Passwort-1");
    assert.equal(
      end.banner,
      "Server-Passwort-Verifikation fehlgeschlagen — Migration abgebrochen, es wurden keine Daten übertragen. (E_HTTP_401: invalid credentials)",
    );
    assert.deepEqual(await dataPosts(fake), []);
    assert.equal(await app.script(`return !!document.querySelector('[data-testid="migration-steps"]')`), false);
  });

  await t.test("every record arrives under its mapped tenant; the smoke test decrypts a migrated password", async () => {
    await openServerTab();
    const end = await migrate();
    assert.equal(end.phase, "complete");
    assert.equal(await panelText("migration-smoke"), "Verifikation erfolgreich: Ein migrierter Zugang wurde mit dem Server-Key test-entschlüsselt.");
    assert.equal(
      await panelText("migration-complete"),
      "Migration abgeschlossen — unterstützte Daten übertragen. Nicht unterstützte Daten (siehe Liste oben) verbleiben nur lokal.",
    );
    const steps = await app.script(`return [...document.querySelectorAll('[data-step]')].map((e) => [e.dataset.step, e.dataset.status, e.querySelector('[data-count]')?.textContent])`);
    assert.deepEqual(steps, [
      ["tenants", "done", "2"], ["credentials", "done", "2"], ["licenses", "done", "1"], ["contracts", "done", "1"],
      ["infrastructure", "done", "2"], ["documents", "done", "1"], ["time_entries", "done", "1"], ["risks", "done", "1"],
      ["backup_solutions", "done", "1"], ["tickets", "done", "2"], ["email_accounts", "done", "1"],
    ]);
    assert.equal(await panelText("migration-skipped").then((x) => x.trim()), "1 Eintrag übersprungen");
    assert.deepEqual(await openSkipped(), ["E-Mail-Konten: Support — E-Mail-Passwort kann nicht migriert werden — bitte am Server neu eingeben"]);
    // The views reload: the sidebar lists the migrated tenants.
    await tenantsListed(["Migra Alpha", "Migra Beta"]);
    await app.screenshot("server-migration.png");

    const tenants = await rows(fake, "tenants");
    const alpha = tenants.find((x) => x.name === "Migra Alpha");
    const beta = tenants.find((x) => x.name === "Migra Beta");
    assert.equal(tenants.length, 2);
    assert.deepEqual([alpha.city, alpha.contact_email, alpha.custom_fields], ["Bremen", "it@alpha.example", { sla: "gold" }]);
    local.serverAlpha = alpha.id;
    const router = (await rows(fake, "credentials")).find((c) => c.name === "Router");
    assert.equal(router.tenant_id, alpha.id);
    assert.match(router.password_encrypted, /^[A-Za-z0-9+/=]{20,}$/);
    assert.ok(router.notes_encrypted);
    assert.ok(!JSON.stringify(await rows(fake, "credentials")).includes(ROUTER_PASSWORD));
    assert.ok((await rows(fake, "licenses"))[0].license_key_encrypted);
    const [fw, sw] = ["FW", "Core-Switch"].map((n) => async () => (await rows(fake, "infrastructure")).find((i) => i.name === n).id);
    assert.deepEqual(
      (await rows(fake, "infra-connections")).map((c) => [c.tenant_id, c.from_id, c.to_id, c.label]),
      [[alpha.id, await fw(), await sw(), "uplink"]],
    );
    assert.equal((await rows(fake, "documents"))[0].tenant_id, beta.id);
    assert.equal((await rows(fake, "backup-solutions"))[0].tenant_id, beta.id);
    assert.equal((await rows(fake, "time-entries"))[0].task, "Einrichtung");
    assert.equal((await rows(fake, "risks"))[0].risk_name, "Ransomware");
    assert.equal((await rows(fake, "contracts"))[0].title, "Wartung");
    const printer = (await rows(fake, "tickets")).find((x) => x.subject === "Drucker streikt");
    assert.deepEqual([printer.tenant_id, printer.status, printer.message_count], [alpha.id, "closed", 2]);
    assert.equal((await rows(fake, "tickets")).find((x) => x.subject === "Allgemeine Anfrage").tenant_id, null);
    assert.deepEqual((await rows(fake, "ticket_messages")).map((m) => m.body_text), ["Geht nicht", "Wir kommen"]);
    const [account] = await rows(fake, "email-accounts");
    assert.deepEqual([account.label, account.password, account.imap_port], ["Support", "", 993]);
    const map = JSON.parse(await app.script("return localStorage.getItem(arguments[0])", `brisel_migration_idmap_${fake.url}`));
    assert.deepEqual(Object.keys(map).sort(), ["infraIdMap", "migrated", "tenantIdMap", "ticketIdMap"]);
    assert.equal(map.tenantIdMap[local.alpha.id], alpha.id);
  });

  await t.test("a server-mode reveal of the migrated password shows it", async () => {
    await reveal(local.serverAlpha, "Router", ROUTER_PASSWORD);
  });

  await t.test("an interrupted run resumes with only the missing records", async () => {
    const gamma = await seed("create_tenant", { input: { name: "Migra Gamma" } });
    await seed("create_credential", { input: { tenant_id: gamma.id, name: "NAS", password: "Nas-Passw0rt!1" } });
    const a = await seed("create_infrastructure", { input: { tenant_id: gamma.id, name: "Srv1", type: "server" } });
    const b = await seed("create_infrastructure", { input: { tenant_id: gamma.id, name: "Srv2", type: "server" } });
    await seed("create_infra_connection", { input: { tenant_id: gamma.id, from_id: a.id, to_id: b.id, connection_type: "ethernet", label: "lan" } });
    const fresh = await seed("create_ticket", { input: { tenant_id: gamma.id, subject: "Neu" } });
    await seed("create_ticket_message", { ticketId: fresh.id, input: { direction: "inbound", body_text: "Hallo" } });

    // The server fails every request after two more stored records.
    await fake.control("clear-log");
    await fake.control("migration-faults", { fail_after: 2 });
    await openServerTab();
    assert.equal((await migrate()).phase, "complete");
    assert.deepEqual((await postedKeys(fake)).slice(0, 2), [`migrate-tenant-${gamma.id}`, `migrate-credential-${(await seed("get_credentials", { tenantId: gamma.id }))[0].id}`]);
    // The connection between two items that did not arrive is left out without an entry.
    assert.deepEqual((await openSkipped()).map((l) => l.split(" — ")[0]), ["Infrastruktur: Srv1", "Infrastruktur: Srv2", "Tickets: Neu"]);

    // Resumed: the items, their connection and the ticket; its message fails once.
    await fake.control("migration-faults", {});
    await fake.control("fail", { method: "POST", prefix: "/api/tickets/", count: 1, status: 500, body: "message store down" });
    await fake.control("clear-log");
    await openServerTab();
    assert.equal((await migrate()).phase, "complete");
    assert.deepEqual(await postedKeys(fake), [
      `migrate-infrastructure-${a.id}`, `migrate-infrastructure-${b.id}`,
      `migrate-infra_connection-${(await seed("get_infra_connections", { tenantId: gamma.id }))[0].id}`,
      `migrate-ticket-${fresh.id}`, `migrate-ticket_message-${(await seed("get_ticket", { id: fresh.id })).messages[0].id}`,
    ]);
    assert.deepEqual(await openSkipped(), ["Tickets: Neu (message) — E_HTTP_500: message store down"]);
    // No credential was sent in this run: neither check message.
    assert.equal(await panelText("migration-smoke"), null);

    // Again: the ticket whose message failed is not sent a second time.
    await fake.control("clear-log");
    await openServerTab();
    assert.equal((await migrate()).phase, "complete");
    assert.deepEqual(await dataPosts(fake), []);
    assert.equal((await rows(fake, "tickets")).filter((x) => x.subject === "Neu").length, 1);
    assert.equal((await rows(fake, "tenants")).length, 3);
  });

  await t.test("a lost answer leaves one record after the resumed run", async () => {
    await seed("create_credential", { input: { tenant_id: local.beta.id, name: "Drop", password: "Dr0p-Passwort!" } });
    await fake.control("migration-faults", { drop_after_store: { prefix: "/api/tenants/", count: 1 } });
    await openServerTab();
    assert.equal((await migrate()).phase, "complete");
    assert.match((await openSkipped())[0], /^Zugänge: Drop — E_NETWORK/);
    await fake.control("migration-faults", {});
    await openServerTab();
    assert.equal((await migrate()).phase, "complete");
    assert.equal((await rows(fake, "credentials")).filter((c) => c.name === "Drop").length, 1);
    assert.equal(await panelText("migration-smoke"), "Verifikation erfolgreich: Ein migrierter Zugang wurde mit dem Server-Key test-entschlüsselt.");
  });
});

test("with an active team key the migrated secrets are readable in server mode", async () => {
  await openServerTab();
  await h.click("Abmelden");
  await setAddress(keyed.url);
  // A registration activates the new organisation's team key.
  await w.registerInTab({ name: "Ada Admin", ...TEAM });
  await until("the signed-in card", () => app.driver.findElement(By.css('[data-testid="server-signed-in"]')), 120_000);
  await until("the active team key", async () => Object.values((await keyed.control("state")).orgs)[0]?.org_key_version === 1);
  assert.equal((await migrate()).phase, "complete");
  assert.equal(await panelText("migration-smoke"), "Verifikation erfolgreich: Ein migrierter Zugang wurde mit dem Server-Key test-entschlüsselt.");
  // The map is per address: everything went to this server too.
  assert.equal((await rows(keyed, "tenants")).length, 3);
  const alpha = (await rows(keyed, "tenants")).find((x) => x.name === "Migra Alpha");
  await tenantsListed(["Migra Alpha", "Migra Beta", "Migra Gamma"]);
  await reveal(alpha.id, "Router", ROUTER_PASSWORD);
});

test("the sign-in screen's 'Daten migrieren' opens the panel; a locked local vault stops the run", async () => {
  // A reload ends the page's session; the back end's local vault stays open.
  await w.reload();
  await w.signIn(TEAM);
  await until("the migration offer", () => app.driver.findElement(By.css('[data-testid="migration-offer"]')), 120_000);
  await h.click("Daten migrieren");
  await h.waitScreen("main");
  await until("the migration panel", () => app.driver.findElement(By.css('[data-panel="server"] [data-testid="migration-panel"]')));
  assert.equal(await s.selectedTab(), "Server-Verbindung");
  assert.equal(await app.script("return sessionStorage.getItem('brisel_open_migration')"), null);
  const inView = await app.script(`const r = document.querySelector('[data-testid="migration-panel"]').getBoundingClientRect();
    return r.top >= 0 && r.top < window.innerHeight;`);
  assert.equal(inView, true);

  assert.ok(!(await app.invoke("lock")).err);
  await keyed.control("clear-log");
  const end = await migrate();
  assert.equal(end.banner, "Lokaler Tresor ist gesperrt — zum Lokalmodus wechseln, entsperren und die Migration erneut starten.");
  assert.deepEqual((await keyed.log()).filter((l) => !ownReads(l)), []);
});
