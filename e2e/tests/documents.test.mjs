// The documents panel of the tenant workspace in the real window: a document
// written inline, files uploaded through the host's open dialog, a stored file
// handed to the opener, an edit and a delete into the trash; an upload that
// fails at its second file keeps the first.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, test } from "node:test";
import { By } from "selenium-webdriver";
import { openApp } from "../harness.mjs";
import { openTenantWorkspace, pageHelpers, setUpUnlockedVault, until } from "../page.mjs";

const STRONG = "Kl4r-Wass3r!Berg-2026";

const app = await openApp("documents");
const dir = fs.mkdtempSync(path.join(os.tmpdir(), "brisel-docs-"));
after(async () => {
  await app?.close();
  fs.rmSync(dir, { recursive: true, force: true });
});
const h = pageHelpers(app);
await until("the page's test hooks", () => app.script("return !!window.__briselTest"));

const lacks = (await h.lacks("check_first_run")) || (await h.lacks("get_tenants")) || (await h.lacks("get_documents", { tenantId: "x" }));
const skip = lacks && "the vault, tenant or document commands are not in this build";

if (!lacks) await setUpUnlockedVault(app, STRONG);

const seed = async (cmd, args) => {
  const r = await app.invoke(cmd, args);
  assert.ok(!r.err, `${cmd}: ${r.err}`);
  return r.ok;
};
const openTenant = async (id) => {
  await openTenantWorkspace(app, id);
  await h.openSection("documents");
  await until("the panel", () => app.driver.findElement(By.css('[data-testid="documents-panel"]')));
};
const titles = () => app.script(`return [...document.querySelectorAll("[data-document]")].map((e) => e.getAttribute("data-document")).sort()`);
const waitToast = (text) => until(`the toast ${text}`, async () => (await h.toasts()).includes(text));
// The row's hover buttons, pressed like a user once the row is hovered. The
// list is drawn anew after each change, and a row drawn under a resting
// pointer only counts as hovered once the pointer moves, so each try moves
// the pointer within the row again.
const rowButton = async (title, label) => {
  let button;
  let nudge = 0;
  await until(`the button ${label} shown`, async () => {
    const row = await app.driver.findElement(By.css(`[data-document=${JSON.stringify(title)}]`));
    nudge = 1 - nudge;
    await app.driver.actions().move({ origin: row, x: nudge }).perform();
    button = await row.findElement(By.css(`[aria-label=${JSON.stringify(label)}]`));
    return app.script("return getComputedStyle(arguments[0].parentElement).opacity === '1'", button);
  });
  return button;
};

test("create, upload two files, open one, edit and delete", { skip }, async () => {
  const tenant = await seed("create_tenant", { input: { name: "Akten AG" } });
  await openTenant(tenant.id);
  assert.equal(await app.script(`return document.querySelector('[data-testid="documents-empty"]').textContent`),
    "Noch keine Einträge. Klicke + um den ersten anzulegen.");

  await h.click("Dokument anlegen");
  await h.typeInto("Titel", "  Netzplan ");
  await h.typeInto("Inhalt / Notizen (optional)", "Router im Keller");
  await h.click("Speichern");
  await waitToast("Gespeichert");
  await until("the document", async () => JSON.stringify(await titles()) === '["Netzplan"]');

  const one = path.join(dir, "vertrag.txt");
  const two = path.join(dir, "angebot.txt");
  fs.writeFileSync(one, "Vertrag");
  fs.writeFileSync(two, "x".repeat(1024));
  await h.answerDialog([one, two]);
  await h.click("Datei hochladen");
  await waitToast("Datei(en) hochgeladen");
  await until("three documents", async () => (await titles()).length === 3);
  const details = await app.script(`return document.querySelector('[data-document="angebot.txt"] [data-document-details]').textContent`);
  assert.match(details, /1\.0 KB/);
  await app.screenshot("documents-list.png");

  await app.invoke("test_take_opened");
  await h.press(await rowButton("vertrag.txt", "Datei öffnen"));
  const opened = await until("the open", async () => ((await app.invoke("test_take_opened")).ok ?? []).at(0));
  assert.equal(opened.command, "open_file");
  assert.match(opened.uri, /^file:\/\/.*vertrag\.txt$/);

  await h.press(await rowButton("Netzplan", "Bearbeiten"));
  await until("the edit dialog", () => app.driver.findElement(By.css('[data-testid="document-edit"]')));
  assert.equal(await h.value("Inhalt / Notizen"), "Router im Keller");
  await h.typeInto("Titel", "Netzplan 2026");
  await h.typeInto("Inhalt / Notizen", "Router im Serverraum");
  await h.typeInto("Tags (kommagetrennt)", "netz, plan");
  await app.screenshot("documents-edit.png");
  await h.click("Speichern");
  await until("the dialog closed", async () => (await app.driver.findElements(By.css('[data-testid="document-edit"]'))).length === 0);
  await until("the new title", async () => (await titles()).includes("Netzplan 2026"));
  const docs = await seed("get_documents", { tenantId: tenant.id });
  const edited = docs.find((d) => d.title === "Netzplan 2026");
  assert.equal(edited.content, "Router im Serverraum");
  assert.equal(edited.tags, "netz, plan");

  await h.closeToasts();
  await h.press(await rowButton("Netzplan 2026", "Löschen"));
  assert.match(await app.script(`return document.querySelector('[role="dialog"]').textContent`),
    /Diesen Eintrag wirklich löschen\? Er wird 30 Tage im Papierkorb aufbewahrt\./);
  await h.press(await app.driver.findElement(By.css('[data-testid="confirm-dialog-confirm"]')));
  await waitToast("Gelöscht (30 Tage im Papierkorb)");
  await until("two documents left", async () => JSON.stringify(await titles()) === '["angebot.txt","vertrag.txt"]');
  const trash = await seed("get_trash", {});
  assert.ok(trash.some((e) => e.entity_type === "document"), "the document is in the trash");
  await h.closeToasts();
});

test("an upload that fails at its second file keeps the first and shows the error", { skip }, async () => {
  const tenant = await seed("create_tenant", { input: { name: "Fehler KG" } });
  await openTenant(tenant.id);
  const good = path.join(dir, "gut.txt");
  fs.writeFileSync(good, "gut");
  const missing = path.join(dir, "fehlt.txt");
  await h.answerDialog([good, missing]);
  await h.click("Datei hochladen");
  await until("the error toast", async () => (await h.toasts()).some((t) => t.startsWith("Fehler: ")));
  await until("the first file", async () => JSON.stringify(await titles()) === '["gut.txt"]');
  await app.screenshot("documents-upload-failed.png");
  await h.closeToasts();
});
