// An encrypted export written in the export dialog and opened again in the
// page: "Export öffnen" with the file from the open dialog and its password,
// the sections with their counts, the warning, and the plain JSON written to
// the path of the save dialog; then the same from the lock screen, where a
// wrong password is refused. One vault for the file.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, test } from "node:test";
import { By, Key } from "selenium-webdriver";
import { openApp } from "../harness.mjs";
import { pageHelpers, seeder, setUpUnlockedVault, until } from "../page.mjs";

const STRONG = "Kl4r-Wass3r!Berg-2026";
const TENANT = "Huber GmbH";
const EXPORT_PASSWORD = "Zwoelf-Zeic!";

const app = await openApp("export-open");
after(async () => {
  await app?.close();
});
const h = pageHelpers(app);
await until("the page's test hooks", () => app.script("return !!window.__briselTest"));

const lacks = (await h.lacks("check_first_run")) || (await h.lacks("decrypt_export_file", { path: "", password: "" }));
const skip = lacks && "the vault or export commands are not in this build";
const seed = seeder(app);

const chosen = path.join(app.home, "chosen");
if (!lacks) {
  fs.mkdirSync(chosen, { recursive: true });
  await setUpUnlockedVault(app, STRONG);
  const tenant = await seed("create_tenant", { input: { name: TENANT } });
  for (const name of ["Server A", "Server B"]) {
    await seed("create_credential", { input: { tenant_id: tenant.id, name, type: "server", password: "Geheim-123!" } });
  }
  await seed("create_license", { input: { tenant_id: tenant.id, software_name: "Office", cost: 0 } });
  await app.script("return window.__briselTest.tenants.getState().fetchTenants()");
}

const exportsDir = () => path.join(app.dataDir, "exports");
const written = () => (fs.existsSync(exportsDir()) ? fs.readdirSync(exportsDir()).filter((f) => f.endsWith(".briselexp")) : []);
const present = (testId) => app.script(`return !!document.querySelector('[data-testid="${testId}"]')`);
const counts = () =>
  app.script(`return Object.fromEntries([...document.querySelectorAll('[data-testid="open-export-sections"] tbody tr')]
    .map((tr) => [tr.dataset.section, Number(tr.lastElementChild.textContent)]))`);

async function openExportDialog() {
  const row = await until("the tenant row", () => app.driver.findElement(By.css(`[data-tenant="${TENANT}"]`)));
  await app.driver.actions().contextClick(row).perform();
  await h.press(await until("the menu entry", () => app.driver.findElement(By.xpath(`//*[@role="menuitem"][normalize-space(.)="Exportieren"]`))));
  await until("the export dialog", () => present("export-dialog"));
}

/** Chooses `file` in "Export öffnen" and opens it with `password`. */
async function openFile(file, password) {
  await until("the open dialog", () => present("open-export-dialog"));
  await h.answerDialog(file);
  await h.click("Datei wählen…");
  await until("the chosen file", async () => (await app.script(`return document.querySelector('[data-testid="open-export-path"]').textContent`)) === file);
  await h.typeInto("Export-Passwort", password);
  await h.click("Entschlüsseln");
}

let file;
test("an encrypted export written in the dialog opens again with its sections and saves as plain JSON", { skip }, async () => {
  await openExportDialog();
  await h.press(await app.driver.findElement(By.xpath(`//label[contains(., "Verschlüsselte Export-Datei (.briselexp)")]/input`)));
  await h.typeInto("Export-Passwort (min. 12 Zeichen)", EXPORT_PASSWORD);
  await h.typeInto("Passwort wiederholen", EXPORT_PASSWORD);
  await h.click("Verschlüsselt exportieren");
  const name = await until("the written file", async () => written()[0]);
  file = path.join(exportsDir(), name);
  // However the dialog answers the write, it is left with Escape and opened anew.
  await h.closeToasts();
  if (await present("export-dialog")) await app.driver.actions().sendKeys(Key.ESCAPE).perform();
  await until("the dialog closed", async () => !(await present("export-dialog")));

  await openExportDialog();
  await h.click("Export öffnen");
  await openFile(file, EXPORT_PASSWORD);
  await until("the sections", () => present("open-export-sections"));
  const shown = await counts();
  assert.equal(shown.tenants, 1);
  assert.equal(shown.credentials, 2);
  assert.equal(shown.licenses, 1);
  const dialogText = await app.script(`return document.querySelector('[data-testid="open-export-dialog"]').textContent`);
  assert.ok(dialogText.includes("Zugangsdaten") && dialogText.includes("Mandanten"), dialogText);
  assert.ok(dialogText.includes("Die gespeicherte Datei ist nicht verschlüsselt"), dialogText);
  await app.screenshot("export-open-sections.png");

  const plain = path.join(chosen, "klartext.json");
  await h.answerDialog(plain);
  await h.click("Als JSON speichern");
  await until("the toast", async () => (await h.toasts()).includes("Entschlüsselte Datei gespeichert"));
  const doc = JSON.parse(fs.readFileSync(plain, "utf8"));
  assert.equal(doc.tenants[0].name, TENANT);
  assert.deepEqual(doc.credentials.map((c) => c.name).sort(), ["Server A", "Server B"]);
  await h.closeToasts();
  await app.driver.actions().sendKeys(Key.ESCAPE).perform();
  await until("the open dialog closed", async () => !(await present("open-export-dialog")));
});

test("the lock screen opens the export too; a wrong password is refused", { skip }, async () => {
  assert.ok(file, "the file of the test before");
  await app.driver.actions().sendKeys(Key.ESCAPE).perform();
  await h.lockPage();
  await h.click("Verschlüsselten Export öffnen");
  await openFile(file, "Falsches-Passwort");
  await until("the refusal", async () => (await h.toasts()).some((t) => t.startsWith("Export konnte nicht geöffnet werden: ")));
  assert.equal(await present("open-export-sections"), false);
  await h.typeInto("Export-Passwort", EXPORT_PASSWORD);
  await h.click("Entschlüsseln");
  await until("the sections", () => present("open-export-sections"));
  assert.equal((await counts()).credentials, 2);
  assert.equal(await h.screen(), "lock");
  await app.screenshot("export-open-locked.png");
});
