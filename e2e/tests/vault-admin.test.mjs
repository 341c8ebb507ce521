// The vault's administration reached in the real window: team mode with its
// users (the last chef stays) and roles in the local "Benutzerverwaltung",
// an investigation checklist run through and scored, the month's SLA
// figures calculated anew, the database figures of the system tab, and the
// mapper's model fetched in the import's mapping step from a loopback fake
// of the model hub. One vault for the file.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, test } from "node:test";
import { By, Key } from "selenium-webdriver";
import { openApp } from "../harness.mjs";
import { pageHelpers, seeder, setUpUnlockedVault, until } from "../page.mjs";
import { settingsHelpers } from "../settings-page.mjs";
import { startUpdateServer } from "../update-server.mjs";

const STRONG = "Kl4r-Wass3r!Berg-2026";
const MODEL_PATH = "/sentence-transformers/all-MiniLM-L6-v2/resolve/main/onnx/model.onnx";
const MODEL_BYTES = Buffer.from("kein echtes Modell, nur seine Bytes");

// The model hub: the embedding model's path answers its bytes, every other path 404.
const hubRequests = [];
const hub = await startUpdateServer((req, res) => {
  hubRequests.push(req.url);
  if (req.url === MODEL_PATH) {
    res.writeHead(200, { "content-type": "application/octet-stream" });
    res.end(MODEL_BYTES);
  } else {
    res.writeHead(404);
    res.end();
  }
});
const app = await openApp("vault-admin", {
  env: { BRISEL_TEST_CA_FILE: hub.env.BRISEL_TEST_CA_FILE, BRISEL_TEST_MODEL_HUB_URL: hub.url("") },
});
after(async () => {
  await app?.close();
  await hub.stop();
});
const h = pageHelpers(app);
const s = settingsHelpers(app, h);
await until("the page's test hooks", () => app.script("return !!window.__briselTest"));

const lacks = (await h.lacks("check_first_run")) || (await h.lacks("is_team_mode"));
const skip = lacks && "the vault or team commands are not in this build";
const seed = seeder(app);
if (!lacks) {
  await setUpUnlockedVault(app, STRONG);
  const tenant = await seed("create_tenant", { input: { name: "Huber GmbH" } });
  await seed("create_ticket", { input: { tenant_id: tenant.id, subject: "Drucker", body: "Notiz", sender_email: "a@huber.test" } });
}

const count = (css) => app.script(`return document.querySelectorAll(${JSON.stringify(css)}).length`);
const text = (css) => app.script(`return document.querySelector(${JSON.stringify(css)})?.textContent ?? null`);
const within = (testId, label) =>
  app.driver.findElement(By.xpath(`//*[@data-testid="${testId}"]//button[normalize-space(.)=${JSON.stringify(label)}]`));
const openSystemTab = async (label, testId) => {
  await s.openSettings();
  await h.openSection("general");
  await h.openSection("system");
  await s.openTab(label, testId);
};
const choose = async (label, value) => {
  for (const option of await (await h.field(label)).findElements(By.css("option"))) {
    if ((await option.getAttribute("value")) === value) await option.click();
  }
};

test("team mode starts with a chef, takes a reader, never loses its last chef; a role is created and assigned", { skip }, async () => {
  await openSystemTab("Benutzerverwaltung", "local-team");
  // The form shows once the vault has said that team mode is off.
  await until("the team-mode form", async () => (await count('[data-testid="team-mode-form"]')) === 1);
  await h.typeInto("Benutzername", "anna");
  await h.typeInto("Passwort", "Team-Passw0rt!");
  await h.click("Team-Modus aktivieren");
  await s.toast("Team-Modus aktiviert: anna ist Chef");
  await until("the chef listed", async () => (await text('[data-testid="team-user-roles"]')) === "Team-Rolle: Chef · keine Berechtigungsrollen");
  await h.typeInto("Benutzername", "ben");
  await h.typeInto("Passwort", "Leser-Passw0rt!");
  await choose("Team-Rolle", "leser");
  await h.click("Benutzer hinzufügen");
  await until("two users", async () => (await count('[data-testid="team-user"]')) === 2);

  await h.closeToasts();
  await h.click("anna entfernen");
  await h.press(await app.driver.findElement(By.css('[data-testid="confirm-dialog-confirm"]')));
  await s.toast("Der letzte Chef kann nicht entfernt werden.");
  assert.equal((await seed("list_team_users", {})).length, 2);

  await h.typeInto("Name der Berechtigungsrolle", "Prüfer");
  await h.typeInto("Berechtigungen (JSON)", '{"tickets": ["read"]}');
  await h.click("Berechtigungsrolle anlegen");
  await until("the role", async () => (await count('[data-testid="vault-role"]')) === 1);
  const [role] = await seed("get_roles", {});
  const ben = (await seed("list_team_users", {})).find((u) => u.username === "ben");
  await choose("Benutzer", ben.id);
  await h.press(await within("role-assign", "Zuweisen"));
  await s.toast("ben hat jetzt die Berechtigungsrolle Prüfer; die Team-Rolle bleibt Leser");
  assert.equal(role.permissions, '{"tickets": ["read"]}');
  // The assignment shows in the team list beside the team role it leaves as it was.
  const benRoles = '[data-testid="team-user"][data-username="ben"] [data-testid="team-user-roles"]';
  await until("ben's roles in the list", async () => (await text(benRoles)) === "Team-Rolle: Leser · Berechtigungsrollen: Prüfer");

  // A team role changes in one step after its question: ben is added again
  // with the new role and password, and keeps his permission role.
  await h.closeToasts();
  await h.click("Team-Rolle von ben ändern");
  await until("the question", async () => (await count('[data-testid="team-role-change"]')) === 1);
  await choose("Neue Team-Rolle", "mitarbeiter");
  await h.typeInto("Neues Passwort", "Mitarbeiter-Passw0rt!");
  await h.press(await within("team-role-change", "Team-Rolle ändern"));
  await s.toast("ben hat jetzt die Team-Rolle Mitarbeiter");
  await until("ben's new team role in the list", async () => (await text(benRoles)) === "Team-Rolle: Mitarbeiter · Berechtigungsrollen: Prüfer");
  const changed = (await seed("list_team_users", {})).find((u) => u.username === "ben");
  assert.equal(changed.role, "mitarbeiter");
  assert.deepEqual(changed.permission_roles.map((r) => r.name), ["Prüfer"]);
  await app.screenshot("vault-team.png");

  await h.closeToasts();
  await h.click("ben entfernen");
  await h.press(await app.driver.findElement(By.css('[data-testid="confirm-dialog-confirm"]')));
  await until("one user", async () => (await count('[data-testid="team-user"]')) === 1);
});

test("an investigation checklist is run through and scored", { skip }, async () => {
  await s.openComplianceTab("Untersuchungen", "investigations");
  await h.click("Checkliste anlegen");
  await h.typeInto("Name", "Phishing");
  const items = await h.field("Prüfpunkte");
  await items.sendKeys("Header prüfen", Key.ENTER, "Absender sperren", Key.ENTER, "Nutzer informieren");
  await h.click("Speichern");
  await until("the checklist", async () => (await count('[data-testid="investigation-checklist"][data-name="Phishing"]')) === 1);
  assert.ok((await text('[data-testid="investigation-checklist"]')).includes("3 Prüfpunkte"));

  await h.click("Durchlauf erfassen");
  for (const item of ["Header prüfen", "Absender sperren"]) {
    await h.press(await app.driver.findElement(By.xpath(`//*[@data-testid="investigation-run"]//label[normalize-space(.)="${item}"]/input`)));
  }
  await h.click("Erfassen");
  await until("the run", async () => (await count('[data-testid="investigation-validation"]')) === 1);
  await h.click("Bewertung berechnen");
  await until("the score", async () => (await text('[data-testid="investigation-score"]')) === "66 % (2 von 3)");
  assert.ok((await text('[data-testid="investigation-validation"]')).includes("Teilweise"));
  await app.screenshot("investigations.png");
});

test("Neu berechnen shows the month's SLA figures", { skip }, async () => {
  await s.openComplianceTab("SLA-Überwachung", "sla-metrics");
  await until("no figures yet", async () => (await count('[data-testid="sla-metrics-none"]')) === 1);
  await h.click("Neu berechnen");
  await s.toast("Kennzahlen neu berechnet");
  await until("the month's ticket", async () => (await text('[data-testid="sla-total"]')) === "1");
  assert.equal(await text('[data-testid="incident-count"]'), "1");
  const d = new Date();
  const period = `${d.getUTCFullYear()}-${String(d.getUTCMonth() + 1).padStart(2, "0")}`;
  assert.equal((await seed("get_sla_metrics", {}))[0].period, period);
  await app.screenshot("sla-metrics.png");
});

test("the system tab shows the database figures", { skip }, async () => {
  // "System" names both the section and its tab: the tab is pressed by its key.
  await s.openSettings();
  await h.openSection("system");
  await h.press(await app.driver.findElement(By.css('[data-tab="system"]')));
  await until("the figures", async () => (await count('[data-testid="db-stats"]')) === 1);
  const stats = await seed("get_db_stats", {});
  await until("the entries", async () => (await text('[data-testid="db-entries"]')) === String(stats.total_entries));
  assert.equal(await text('[data-testid="db-hint"]'), stats.fragmentation_hint);
});

test("the mapping step fetches the missing model from the hub", { skip }, async (t) => {
  const before = await seed("import_check_models", {});
  if (!before.minilm_path.startsWith(app.dataDir) || before.minilm_available) {
    t.skip("a models folder beside the program is used instead of the data directory's");
    return;
  }
  const file = path.join(app.home, "zugaenge.csv");
  fs.writeFileSync(file, "Titel,Benutzername,Passwort,URL,Kunde\nZugang 1,user1,geheim1,https://h1.example.org,Acme\n");
  await app.driver.findElement(By.css("main")).click();
  await app.driver.actions().keyDown(Key.CONTROL).sendKeys("i").keyUp(Key.CONTROL).perform();
  await until("the drop step", async () => (await app.script(`return document.querySelector("[data-import-step]")?.dataset.importStep`)) === "drop");
  await h.answerDialog(file);
  await h.press(await app.driver.findElement(By.css('[data-testid="import-drop-zone"]')));
  await until("the summary", () => h.hasButton("Anpassen"));
  await h.click("Anpassen");
  await until("the model box", async () => (await app.script(`return document.querySelector('[data-testid="import-models"]')?.dataset.available ?? null`)) === "false");
  assert.ok((await text('[data-testid="import-models"]')).includes(before.minilm_path));
  await h.click("Modell herunterladen");
  await s.toast("Modell heruntergeladen: Es wird bei der nächsten Analyse verwendet.");
  await until("the model there", async () => (await app.script(`return document.querySelector('[data-testid="import-models"]').dataset.available`)) === "true");
  assert.deepEqual(fs.readFileSync(before.minilm_path), MODEL_BYTES);
  assert.ok(hubRequests.includes(MODEL_PATH), JSON.stringify(hubRequests));
  await app.screenshot("import-model-downloaded.png");
});
