// The export dialog in the real window: opened from the tenant list's context
// menu, it writes the export in each format to the path the save dialog
// answers, writes the encrypted export file through the back end (its copy
// saved where the user chooses, its folder shown), and writes
// and opens the tenant's HTML report. The written files are read back here.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, test } from "node:test";
import { By } from "selenium-webdriver";
import { openApp } from "../harness.mjs";
import { pageHelpers, seeder, setUpUnlockedVault, until } from "../page.mjs";

const STRONG = "Kl4r-Wass3r!Berg-2026";
const TENANT = "A/B GmbH";

const app = await openApp("export");
after(async () => {
  await app?.close();
});
const h = pageHelpers(app);
const seed = seeder(app);

await until("the page's test hooks", () => app.script("return !!window.__briselTest"));
const skip = (await h.lacks("export_data", { options: {} })) && "the export commands are not in this build";

const out = path.join(app.home, "exports-chosen");
if (!skip) {
  fs.mkdirSync(out, { recursive: true });
  await setUpUnlockedVault(app, STRONG);
  const tenant = await seed("create_tenant", { input: { name: TENANT, contact_email: "it@ab.example" } });
  await seed("create_credential", { input: { tenant_id: tenant.id, name: "<b>Router</b>", host: "gw01", password: "Geheim-123!" } });
  await seed("create_license", { input: { tenant_id: tenant.id, software_name: "Office", cost: 0 } });
  await app.script("return window.__briselTest.tenants.getState().fetchTenants()");
}

const dialogOpen = () => app.script(`return !!document.querySelector('[data-testid="export-dialog"]')`);

async function openExport() {
  const row = await until("the tenant row", () => app.driver.findElement(By.css(`[data-tenant="${TENANT}"]`)));
  await app.driver.actions().contextClick(row).perform();
  await h.press(await until("the menu entry", () => app.driver.findElement(By.xpath(`//*[@role="menuitem"][normalize-space(.)="Exportieren"]`))));
  await until("the export dialog", dialogOpen);
}

const closedWithToast = async (text) => {
  await until(`the toast ${text}`, async () => (await h.toasts()).includes(text));
  await until("the dialog closed", async () => !(await dialogOpen()));
  await h.closeToasts();
};

test("a cancelled save dialog writes nothing and keeps the dialog open", { skip }, async () => {
  await openExport();
  const title = await app.script(`return document.querySelector('[data-testid="export-dialog"] h2').textContent`);
  assert.equal(title, `Export – ${TENANT}`);
  const contents = await app.script(`return document.querySelector('[data-testid="export-contents"]').textContent`);
  assert.ok(contents.includes("Risikobewertungen, Backup-Lösungen, Infrastruktur-Verbindungen"), contents);
  await h.answerDialog(null);
  await h.click("JSON");
  await until("the button back", () => h.enabled("JSON"));
  assert.ok(await dialogOpen());
  assert.deepEqual(fs.readdirSync(out), []);
  await h.click("Abbrechen");
  await until("the dialog closed", async () => !(await dialogOpen()));
});

// Each format through the dialog to the answered path, then the bytes read back.
const formats = [
  ["JSON", "a.json", (bytes) => {
    const doc = JSON.parse(bytes.toString("utf8"));
    assert.equal(doc.tenants[0].name, TENANT);
    assert.equal(doc.credentials[0].password, "****");
    assert.ok(bytes.toString("utf8").startsWith('{\n  "'), "two-space indentation");
  }],
  ["CSV", "a.csv", (bytes) => {
    const text = bytes.toString("utf8");
    assert.ok(text.startsWith("# tenants\n"), text.slice(0, 40));
    assert.ok(text.includes("# credentials\n") && text.includes("****"));
  }],
  ["Excel", "a.xlsx", (bytes) => assert.equal(bytes.subarray(0, 2).toString("latin1"), "PK")],
  ["PDF", "a.pdf", (bytes) => assert.equal(bytes.subarray(0, 4).toString("latin1"), "%PDF")],
];

for (const [button, file, check] of formats) {
  test(`the ${button} export is written to the answered path`, { skip }, async () => {
    const target = path.join(out, file);
    await openExport();
    await h.answerDialog(target);
    await h.click(button);
    await closedWithToast("Export erstellt");
    check(fs.readFileSync(target));
    if (button === "JSON") await app.screenshot("export-json-done.png");
  });
}

test("the encrypted export waits for 12 equal characters, then writes the file", { skip }, async () => {
  await openExport();
  await h.press(await app.driver.findElement(By.xpath(`//label[contains(., "Verschlüsselte Export-Datei (.briselexp)")]/input`)));
  const problem = () => app.script(`return document.querySelector('[data-testid="export-password-problem"]')?.textContent ?? null`);
  const password = "Zwoelf-Zeic!";
  await h.typeInto("Export-Passwort (min. 12 Zeichen)", password.slice(0, 11));
  assert.equal(await problem(), "Mindestens 12 Zeichen.");
  assert.equal(await h.enabled("Verschlüsselt exportieren"), false);
  await h.typeInto("Export-Passwort (min. 12 Zeichen)", password);
  await h.typeInto("Passwort wiederholen", `${password.slice(0, 11)}?`);
  assert.equal(await problem(), "Passwörter stimmen nicht überein.");
  assert.equal(await h.enabled("Verschlüsselt exportieren"), false);
  await app.screenshot("export-encrypted-mismatch.png");
  await h.typeInto("Passwort wiederholen", password);
  assert.equal(await problem(), null);
  await h.click("Verschlüsselt exportieren");
  // The dialog names the file and offers a copy and its folder.
  const name = await until("the written file", () =>
    app.script(`return document.querySelector('[data-testid="export-written-name"]')?.textContent ?? null`));
  assert.match(name, /^brisel-export-\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}\.briselexp$/);
  const written = path.join(app.dataDir, "exports", name);
  assert.equal(fs.statSync(written).mode & 0o777, 0o600);
  await app.screenshot("export-encrypted-written.png");

  const copy = path.join(out, "kopie.briselexp");
  await h.answerDialog(copy);
  await h.click("Speichern unter…");
  await until("the copy toast", async () => (await h.toasts()).includes("Kopie gespeichert"));
  assert.deepEqual(fs.readFileSync(copy), fs.readFileSync(written));
  assert.ok(fs.existsSync(written), "the file in the exports folder is kept");

  await app.invoke("test_take_opened");
  await h.click("Ordner öffnen");
  const opened = await until("the folder shown", async () => ((await app.invoke("test_take_opened")).ok ?? []).at(0));
  assert.equal(opened.command, "reveal_item_in_dir");
  assert.equal(decodeURIComponent(new URL(opened.uri).pathname), path.join(app.dataDir, "exports"));
  await h.closeToasts();
  await h.click("Abbrechen");
  await until("the dialog closed", async () => !(await dialogOpen()));
  const doc = await seed("decrypt_export_file", { path: copy, password });
  assert.equal(doc.tenants[0].name, TENANT);
});

// The report keeps the offered name in the chosen folder; the second run has no risk dashboard.
const reports = [
  ["with the risk dashboard", null, true],
  ["with get_risk_dashboard failing", "E_DB: the dashboard is down", false],
];

for (const [name, failure, hasRisk] of reports) {
  test(`the report ${name} is offered as A_B_GmbH-report.html, written and opened`, { skip }, async () => {
    const folder = path.join(out, hasRisk ? "report-a" : "report-b");
    fs.mkdirSync(folder);
    if (failure) await seed("test_fail_command", { cmd: "get_risk_dashboard", error: failure });
    try {
      await app.invoke("test_take_opened");
      await openExport();
      await h.answerDialog({ folder });
      await h.click("PDF Report");
      const target = path.join(folder, "A_B_GmbH-report.html");
      const opened = await until("the open", async () => ((await app.invoke("test_take_opened")).ok ?? []).at(0));
      assert.equal(opened.command, "open_path");
      assert.equal(decodeURIComponent(new URL(opened.uri).pathname), target);
      await until("the dialog closed", async () => !(await dialogOpen()));
      const html = fs.readFileSync(target, "utf8");
      assert.equal(html.includes("Risikoanalyse"), hasRisk);
      assert.ok(html.includes("<title>BRISEL Report: A/B GmbH</title>"));
      assert.ok(html.includes("&lt;b&gt;Router&lt;/b&gt;") && !/<script/i.test(html));
      assert.ok(html.includes("it@ab.example"));
      assert.ok(html.includes("<tr><td>Office</td><td>-</td><td>-</td><td>-</td>"), "a licence costing 0 shows -");
    } finally {
      if (failure) await seed("test_fail_command", { cmd: "get_risk_dashboard", error: null });
    }
  });
}
