// The import wizard in the real window against the real import pipeline: a
// confident CSV goes straight to the summary and closes itself after the
// countdown (the page clock is driven by the test), an unsure one opens the
// review, a duplicate keeps the result open, undo puts the records into the
// trash, a failing analysis stays on the drop step, a synthetic drop starts
// the analysis, a workbook of two sheets imports both, and the English page
// shows English texts.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, test } from "node:test";
import { By, Key } from "selenium-webdriver";
import { openApp } from "../harness.mjs";
import { pageHelpers, setUpUnlockedVault, until } from "../page.mjs";

const STRONG = "Kl4r-Wass3r!Berg-2026";

const app = await openApp("import-wizard");
after(async () => {
  await app?.close();
});
const h = pageHelpers(app);
const { enabled } = h;
// Steps draw their buttons once the back end has answered.
const click = async (text) => {
  await until(`the button ${text}`, () => h.hasButton(text));
  await h.click(text);
};

await until("the page's test hooks", () => app.script("return !!window.__briselTest"));
const skip = (await h.lacks("import_analyze_file", { path: "" })) && "the import commands are not in this build";

const csv = (name, lines) => {
  const file = path.join(app.home, name);
  fs.writeFileSync(file, `${lines.join("\n")}\n`);
  return file;
};
const confident = (name, rows) => csv(name, ["Titel,Benutzername,Passwort,URL,Kunde", ...rows]);
const FIVE = [1, 2, 3, 4, 5].map((n) => `Zugang ${n},user${n},geheim${n},https://h${n}.example.org,Acme`);

const step = () => app.script(`return document.querySelector("[data-import-step]")?.getAttribute("data-import-step") ?? null`);
const waitStep = (name) => until(`import step ${name}`, async () => (await step()) === name);
const textShown = (text) =>
  app.script(`return document.querySelector("[data-import-step]")?.innerText.includes(arguments[0]) ?? false`, text);
const waitText = (text) => until(`"${text}"`, () => textShown(text));
const testid = (id) => app.driver.findElement(By.css(`[data-testid="${id}"]`));
const advance = (ms) => app.script(`window.__briselTest.idleClock.advance(${ms})`);

// The sidebar has its own "Neuer Mandant"; the review's name box is found by its test id.
async function typeName(text, id = "import-new-name") {
  const el = await testid(id);
  await app.script(
    `const el = arguments[0];
     Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, "");
     el.dispatchEvent(new Event("input", { bubbles: true }));`,
    el,
  );
  if (text) await el.sendKeys(text);
}

// Where the rows go that name no customer: a new customer of that name.
async function restToNew(name) {
  await h.press(await app.driver.findElement(By.xpath(`//label[normalize-space(.)="einen neuen Mandanten"]/input`)));
  await typeName(name, "import-rest-name");
}

const customersShown = () =>
  app.script(`return [...document.querySelectorAll('[data-testid="import-customer"]')].map((c) => c.innerText.trim())`);
const checkedAssignment = () =>
  app.script(`return document.querySelector('input[name="import-assign"]:checked')?.parentElement.innerText.trim() ?? null`);

// How the review shows customers: matched by name when the vault has them, else to be created.
async function customersExpected(names) {
  const there = new Set((await app.invoke("get_tenants")).ok.map((t) => t.name));
  return names.map((n) => `${n} (${there.has(n) ? "vorhanden" : "wird erstellt"})`);
}

// Each credential of a tenant with its opened notes.
async function credentialsOf(tenantName) {
  const tenant = (await app.invoke("get_tenants")).ok.find((t) => t.name === tenantName);
  assert.ok(tenant, tenantName);
  const out = {};
  for (const c of (await app.invoke("get_credentials", { tenantId: tenant.id })).ok) {
    out[c.name] = (await app.invoke("decrypt_notes", { id: c.id })).ok;
  }
  return out;
}

async function openImport() {
  await app.driver.findElement(By.css("main")).click();
  await app.driver.actions().keyDown(Key.CONTROL).sendKeys("i").keyUp(Key.CONTROL).perform();
  await waitStep("drop");
}

async function chooseFile(file) {
  await h.answerDialog(file);
  await h.press(await testid("import-drop-zone"));
}

test("setup", { skip }, async () => {
  await setUpUnlockedVault(app, STRONG);
});

test("a confident file goes to the summary, imports five rows and closes after the countdown", { skip }, async () => {
  await openImport();
  await app.screenshot("import-drop.png");
  await chooseFile(confident("fuenf.csv", FIVE));
  await waitStep("summary");
  await waitText("Vollautomatisch erkannt");
  await waitText("Einträge bereit zum Import");
  const cards = await app.script(
    `return [...document.querySelectorAll('[data-testid="import-summary-card"]')].map((c) => c.getAttribute("data-kind"))`,
  );
  assert.deepEqual(cards, ["credentials"]);
  await app.screenshot("import-summary.png");

  await click("Anpassen");
  await waitStep("preview");
  // The assignment starts from the client column, and the password column is masked.
  await waitText("Automatisch aus Spalte");
  assert.equal(await app.script(`return document.querySelector('input[name="import-assign"]:checked')?.parentElement.innerText.trim()`), "Automatisch aus Spalte");
  assert.ok(await textShown("••••••"));
  assert.equal(await textShown("geheim1"), false);
  // Rows without a customer in the column go where the person says, asked before the import.
  await waitText("Einträge ohne Mandant in der Spalte gehen an:");
  assert.equal(await enabled("5 Einträge importieren"), false);
  await restToNew("Ohne Kunde");
  await until("the import enabled", () => enabled("5 Einträge importieren"));
  await click("5 Einträge importieren");
  await waitStep("summary");

  await click("5 Einträge jetzt importieren");
  await waitStep("result");
  await waitText("Einträge erfolgreich importiert");
  await waitText("Schließt in 3s...");
  await app.screenshot("import-result.png");
  await advance(1000);
  await waitText("Schließt in 2s...");
  await advance(1000);
  await waitText("Schließt in 1s...");
  await advance(1000);
  await until("the dashboard", () => app.script(`return document.querySelector("[data-screen]").getAttribute("data-view") === "empty"`));
  const tenants = (await app.invoke("get_tenants")).ok.map((t) => t.name);
  assert.ok(tenants.includes("Acme"), JSON.stringify(tenants));
});

test("an unsure file opens the review; a changed target turns green; a blank new name blocks the import", { skip }, async () => {
  await openImport();
  await chooseFile(csv("unsicher.csv", ["Spalte A,Passwort,Blubb", "x,geheim,y", "z,pw2,w"]));
  await waitStep("preview");
  await waitText("Die automatische Erkennung ist unsicher. Bitte prüfe die Zuordnungen unten.");
  await app.screenshot("import-review.png");

  const band = (header) =>
    app.script(`return document.querySelector('[data-testid="import-mapping-row"][data-header="${header}"]')?.getAttribute("data-band")`);
  assert.equal(await band("Blubb"), "low");
  const select = await h.field("Blubb");
  await select.findElement(By.css('option[value="Notes"]')).click();
  await until("Blubb confident", async () => (await band("Blubb")) === "high");
  assert.equal(
    await app.script(`return document.querySelector('[data-testid="import-mapping-row"][data-header="Blubb"] [data-testid="import-mapping-dot"]').title`),
    "100%",
  );
  assert.ok(await textShown("••••••"));

  await h.press(await app.driver.findElement(By.xpath(`//label[normalize-space(.)="Neuer Mandant"]/input`)));
  await until("the blocked import", async () => (await enabled("2 Einträge importieren")) === false);
  await typeName("   ");
  assert.equal(await enabled("2 Einträge importieren"), false);
  await typeName("Neukunde");
  await until("the import enabled", () => enabled("2 Einträge importieren"));
  await click("Zurück");
  await waitStep("drop");
});

test("a saved mapping is used by the next file with the same headers", { skip }, async () => {
  await chooseFile(csv("gespeichert.csv", ["Spalte A,Passwort,Blubb", "x,geheim,y"]));
  await waitStep("preview");
  await h.field("Spalte A").then((s) => s.findElement(By.css('option[value="Title"]')).click());
  await h.field("Blubb").then((s) => s.findElement(By.css('option[value="Notes"]')).click());
  await h.press(await testid("import-save-mapping"));
  await h.press(await app.driver.findElement(By.xpath(`//label[normalize-space(.)="Neuer Mandant"]/input`)));
  await typeName("Gespeichert GmbH");
  await click("1 Eintrag importieren");
  await waitStep("summary");
  await click("Anpassen");
  await click("Zurück");
  await waitStep("drop");
  const saved = await app.invoke("import_load_mapping", { format: "csv", headers: ["Spalte A", "Passwort", "Blubb"] });
  assert.deepEqual(saved.ok.map((m) => m.target_field), ["Title", "Password", "Notes"]);

  // The next file of the same headers starts from the saved mapping.
  // Saved targets are certain, so this file may take the automatic path to the summary.
  await chooseFile(csv("wieder.csv", ["Spalte A,Passwort,Blubb", "q,geheim2,r"]));
  await until("past the analysis", async () => ["summary", "preview"].includes(await step()) && !(await app.script(
    `return !!document.querySelector('[data-testid="import-analyzing"]')`)));
  if ((await step()) === "summary") {
    await click("Anpassen");
  }
  await until("the saved mapping", async () =>
    (await app.script(`return document.querySelector('[aria-label="Spalte A"]')?.value ?? null`)) === "Title");
  assert.equal(await app.script(`return document.querySelector('[aria-label="Blubb"]').value`), "Notes");
  await click("Zurück");
  await waitStep("drop");
});

test("a duplicate keeps the result open, undo moves the records to the trash, the history lists the imports", { skip }, async () => {
  await chooseFile(confident("doppelt.csv", [FIVE[0], "Zugang 9,user9,geheim9,https://h9.example.org,Acme"]));
  await waitStep("summary");
  await click("2 Einträge jetzt importieren");
  await waitStep("result");
  await waitText("1 Duplikat erkannt und übersprungen");
  await h.press(await app.driver.findElement(By.xpath(`//summary[normalize-space(.)="1 übersprungenen Eintrag anzeigen"]`)));
  await waitText("Zeile");
  assert.equal(await textShown("Schließt in"), false);
  await app.screenshot("import-result-duplicate.png");

  const before = (await app.invoke("get_trash")).ok.length;
  await click("Rückgängig");
  await waitStep("drop");
  await until("the undone record in the trash", async () => (await app.invoke("get_trash")).ok.length > before);
  await waitText("Letzte Imports");
  assert.ok(await textShown("fuenf.csv"));
  assert.ok(await textShown("CSV"));
});

test("a failing analysis shows the back end's text on the drop step; an unsupported name sends nothing", { skip }, async () => {
  const empty = csv("leer.csv", []);
  fs.writeFileSync(empty, "");
  await chooseFile(empty);
  const shown = await until("the red box", () =>
    app.script(`return document.querySelector('[data-testid="import-error"]')?.innerText ?? null`),
  );
  const direct = await app.invoke("import_analyze_file", { path: empty });
  assert.equal(shown, direct.err);
  assert.equal(await step(), "drop");

  await chooseFile(path.join(app.home, "README"));
  await waitText("Nicht unterstütztes Dateiformat: ?");
  assert.equal(await step(), "drop");
});

test("a synthetic drop starts the analysis", { skip }, async () => {
  await h.dropFiles([confident("gezogen.csv", FIVE.slice(0, 2))]);
  await waitStep("summary");
  await waitText("Vollautomatisch erkannt");
  await click("Anpassen");
  await click("Zurück");
  await waitStep("drop");
});

test("a workbook of two sheets reaches the summary with both sheets and imports", { skip }, async () => {
  const book = path.join(app.home, "kunden.xlsx");
  fs.copyFileSync(new URL("../../tests/import/spreadsheet/fixtures/kunden.xlsx", import.meta.url), book);
  await chooseFile(book);
  await waitStep("summary");
  await until("the summary total", async () =>
    (await app.script(`return document.querySelector('[data-testid="import-summary-total"]')?.innerText ?? null`)) === "5");
  await click("Anpassen");
  await waitStep("preview");
  const tabs = await until("both sheet tabs", async () => {
    const names = await app.script(`return [...document.querySelectorAll('[role="tab"]')].map((t) => t.innerText.trim())`);
    return names.length === 2 ? names : null;
  });
  assert.deepEqual(tabs, ["Zugänge (3)", "Server (2)"]);
  assert.ok(await textShown("kunden.xlsx (XLSX)"));
  await restToNew("Ohne Kunde");
  await until("the import enabled", () => enabled("5 Einträge importieren"));
  await click("5 Einträge importieren");
  await waitStep("summary");
  await click("5 Einträge jetzt importieren");
  await waitStep("result");
  await waitText("Einträge erfolgreich importiert");
  const tenants = (await app.invoke("get_tenants")).ok;
  const initech = tenants.find((t) => t.name === "Initech");
  assert.ok(initech, JSON.stringify(tenants.map((t) => t.name)));
  await h.press(await testid("import-close"));
  await openImport();
});

test("English: the main path shows English texts", { skip }, async () => {
  await app.script("return window.__briselTest.i18n.changeLanguage('en')");
  await chooseFile(confident("english.csv", ["Mail,en1,pw1,https://e.example.org,Globex"]));
  await waitStep("summary");
  await waitText("Fully auto-detected");
  await waitText("entries ready to import");
  await click("Import 1 entry now");
  await waitStep("result");
  await waitText("entries imported successfully");
  const text = await app.script(`return document.querySelector("[data-import-step]").innerText`);
  assert.doesNotMatch(text, /import\.|Einträge|Schließ/);
  await app.screenshot("import-english.png");
  await waitText("Closes in 3s...");
  await h.press(await testid("import-close"));
  await until("the dashboard", () => app.script(`return document.querySelector("[data-screen]").getAttribute("data-view") === "empty"`));
  await app.script("return window.__briselTest.i18n.changeLanguage('de')");
});

test("a KeePass XML export reaches the summary as credentials, its passwords masked in the samples, and imports", { skip }, async () => {
  const entry = (title, user, password, url) =>
    `<Entry><String><Key>Title</Key><Value>${title}</Value></String><String><Key>UserName</Key><Value>${user}</Value></String>` +
    `<String><Key>Password</Key><Value ProtectInMemory="True">${password}</Value></String>` +
    `<String><Key>URL</Key><Value>${url}</Value></String></Entry>`;
  const file = path.join(app.home, "keepass-export.xml");
  fs.writeFileSync(
    file,
    `<?xml version="1.0" encoding="utf-8" standalone="yes"?>\n<KeePassFile><Meta><Generator>KeePass</Generator></Meta><Root>` +
      `<Group><Name>Datenbank</Name>${entry("Webmail", "max", "KeePass-Geheim-1", "https://mail.keepass.example")}` +
      `<Group><Name>Server</Name>${entry("srv01", "root", "KeePass-Geheim-2", "ssh://srv01.keepass.example")}</Group>` +
      `</Group></Root></KeePassFile>\n`,
  );
  await openImport();
  await chooseFile(file);
  await until("past the analysis", async () => ["summary", "preview"].includes(await step()) && !(await app.script(
    `return !!document.querySelector('[data-testid="import-analyzing"]')`)));
  if ((await step()) === "summary") {
    await click("Anpassen");
  }
  await waitStep("preview");
  const samples = await until("the sample table", () =>
    app.script(`return document.querySelector('[data-testid="import-samples"]')?.innerText ?? null`),
  );
  assert.match(samples, /Webmail/);
  assert.match(samples, /Datenbank\/Server/);
  assert.match(samples, /••••••/);
  assert.doesNotMatch(samples, /KeePass-Geheim/);
  await app.screenshot("import-keepass-review.png");

  await h.press(await app.driver.findElement(By.xpath(`//label[normalize-space(.)="Neuer Mandant"]/input`)));
  await typeName("KeePass Kunde");
  await click("2 Einträge importieren");
  await waitStep("summary");
  const cards = await app.script(
    `return [...document.querySelectorAll('[data-testid="import-summary-card"]')].map((c) => c.getAttribute("data-kind"))`,
  );
  assert.deepEqual(cards, ["credentials"]);
  await click("2 Einträge jetzt importieren");
  await waitStep("result");
  await waitText("Einträge erfolgreich importiert");
  const tenant = (await app.invoke("get_tenants")).ok.find((t) => t.name === "KeePass Kunde");
  assert.ok(tenant);
  const names = (await app.invoke("get_credentials", { tenantId: tenant.id })).ok.map((c) => c.name).sort();
  assert.deepEqual(names, ["Webmail", "srv01"]);
  await h.press(await testid("import-close"));
});

test("a password database's groups are offered as customers: the proposed level confirmed, the entries under their customers with their notes", { skip }, async () => {
  const file = path.join(app.home, "keepass-kunden.xml");
  fs.copyFileSync(new URL("../../tests/data/import/keepass-kunden.xml", import.meta.url), file);
  await openImport();
  await chooseFile(file);
  await waitStep("preview");
  await waitText("Mandanten aus den Gruppen");
  assert.equal(await checkedAssignment(), "Mandanten aus den Gruppen (Spalte „Group“)");
  const level = await app.script(
    `const s = document.querySelector('[data-testid="import-folder-level"]');
     return { value: s.value, shown: s.options[s.selectedIndex].text, count: s.options.length }`,
  );
  assert.deepEqual(level, { value: "3", shown: "Ebene 3: Müller GmbH, Bäckerei Schmidt", count: 3 });
  assert.deepEqual(await customersShown(), await customersExpected(["Müller GmbH", "Bäckerei Schmidt"]));
  await waitText("1 Eintrag ohne Mandant geht an:");
  assert.equal(await enabled("5 Einträge importieren"), false);
  await restToNew("Eigene Zugänge");
  await app.screenshot("import-keepass-groups.png");
  await click("5 Einträge importieren");
  await waitStep("summary");
  await click("5 Einträge jetzt importieren");
  await waitStep("result");
  await waitText("Einträge erfolgreich importiert");

  const mueller = await credentialsOf("Müller GmbH");
  assert.equal(mueller["Firewall Sophos"], "Sophos XG, Wartung Di\tund Do\nGroup: Passwords/Kunden/Müller GmbH");
  assert.equal(mueller["NAS Keller"], "Synology DS920+ 😀 im Keller\nGroup: Passwords/Kunden/Müller GmbH");
  const schmidt = await credentialsOf("Bäckerei Schmidt");
  assert.equal(schmidt["Kasse"], "PIN 0042 für Menü\nZweite Zeile\nGroup: Passwords/Kunden/Bäckerei Schmidt");
  assert.equal(schmidt["WLAN Laden"], "Zeile 1; Zeile 2\nGroup: Passwords/Kunden/Bäckerei Schmidt");
  assert.deepEqual(await credentialsOf("Eigene Zugänge"), { "Privat Mail": "Nur für den Chef: <&>\"\nGroup: Passwords" });
  await h.press(await testid("import-close"));
});

test("a workbook with one sheet per customer is imported that way, the existing customer matched by name", { skip }, async () => {
  const book = path.join(app.home, "kunden-je-blatt.xlsx");
  fs.copyFileSync(new URL("../../tests/data/import/kunden-je-blatt.xlsx", import.meta.url), book);
  // The customer is there already (the database's import made it, or it is made here).
  if (!(await app.invoke("get_tenants")).ok.some((t) => t.name === "Müller GmbH")) {
    const created = await app.invoke("create_tenant", { input: { name: "Müller GmbH" } });
    assert.ok(created.ok, created.err);
  }
  await app.script("return window.__briselTest.tenants.getState().fetchTenants()");
  await openImport();
  await chooseFile(book);
  await waitStep("preview");
  await waitText("Ein Mandant je Tabellenblatt");
  assert.equal(await checkedAssignment(), "Ein Mandant je Tabellenblatt");
  const shown = await until("the sheets' customers", async () => {
    const c = await customersShown();
    return c.length === 2 ? c : null;
  });
  assert.deepEqual(shown, await customersExpected(["Müller GmbH", "Bäckerei Schmidt"]));
  assert.equal(shown[0], "Müller GmbH (vorhanden)");
  // The notes column stays notes.
  assert.equal(await app.script(`return document.querySelector('[aria-label="Notizen"]').value`), "Notes");
  await app.screenshot("import-sheet-customers.png");
  await click("5 Einträge importieren");
  await waitStep("summary");
  await click("5 Einträge jetzt importieren");
  await waitStep("result");
  await waitText("Einträge erfolgreich importiert");
  const names = (await app.invoke("get_tenants")).ok.map((t) => t.name);
  assert.equal(names.filter((n) => n === "Müller GmbH").length, 1, JSON.stringify(names));
  const mueller = await credentialsOf("Müller GmbH");
  assert.equal(mueller["Firewall"], "Sophos XG, Wartung Di");
  assert.equal(mueller["NAS"], "Synology DS920+");
  assert.equal(mueller["Kasse Büro"], "PIN 0042 für Menü");
  const schmidt = await credentialsOf("Bäckerei Schmidt");
  assert.equal(schmidt["Kassensystem"], "Kassensystem im Laden");
  assert.equal(schmidt["WLAN"], "Zeile 1; Zeile 2");
  await h.press(await testid("import-close"));
});
