// Credentials, licences and contracts in the real window: the dialogs, the
// reveal and copy of secrets with the clipboard emptied on the page's clock,
// one-time codes, launching connections, versions, deleting, attachments.
// The system clipboard is read with xclip on the test's display.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import zlib from "node:zlib";
import { after, test } from "node:test";
import { By } from "selenium-webdriver";
import { openApp } from "../harness.mjs";
import { openTenantWorkspace, pageHelpers, seeder, setUpUnlockedVault, totp, until } from "../page.mjs";

const STRONG = "Kl4r-Wass3r!Berg-2026";
const OTP_SECRET = "JBSWY3DPEHPK3PXP";

const app = await openApp("credentials");
after(async () => {
  await app?.close();
});
const h = pageHelpers(app);
await until("the page's test hooks", () => app.script("return !!window.__briselTest"));

const lacks = (await h.lacks("check_first_run")) || (await h.lacks("get_credentials", { tenantId: "x" }));
const skip = lacks && "the vault or credential commands are not in this build";

if (!lacks) await setUpUnlockedVault(app, STRONG);

function clipboard() {
  try {
    return execFileSync("xclip", ["-selection", "clipboard", "-o"], { timeout: 3000, stdio: ["ignore", "pipe", "ignore"] }).toString();
  } catch {
    return ""; // nothing owns the clipboard
  }
}
const seed = seeder(app);
const advance = (ms) => app.script(`window.__briselTest.idleClock.advance(${ms})`);
const openTenant = (id) => openTenantWorkspace(app, id);
const card = (name) => until(`the card ${name}`, () => app.driver.findElement(By.css(`[data-credential="${name}"]`)), 15000);
const inCard = async (name, label) => (await card(name)).findElement(By.css(`[aria-label="${label}"]`));
const cardText = (name, testid) =>
  app.script(`return document.querySelector('[data-credential="${name}"] [data-testid="${testid}"]')?.textContent ?? null`);
const hover = async (el) => {
  await app.script(`arguments[0].scrollIntoView({ block: "center" })`, el);
  await app.driver.actions().move({ origin: el }).perform();
};
const lastToastIs = (text) => until(`the toast ${text}`, async () => (await h.toasts()).includes(text));

let tenant;
if (!lacks) tenant = await seed("create_tenant", { input: { name: "Huber GmbH" } });

test("create through the dialog: required name, generated password, strength word", { skip }, async () => {
  await openTenant(tenant.id);
  await h.click("Hinzufügen");
  await until("the dialog", () => app.driver.findElement(By.css('[data-testid="credential-dialog"]')));
  await h.click("Speichern");
  await until("the required mark", async () => (await app.script(`return document.querySelector('[data-testid="credential-dialog"]').textContent`)).includes("Pflichtfeld"));
  assert.ok((await app.script(`return document.querySelector('[data-testid="credential-dialog"] [role="alert"]').textContent`)) === "Bitte fülle die mit * markierten Pflichtfelder aus.");
  await h.typeInto("Bezeichnung", "WordPress Admin");
  await h.typeInto("Benutzername", "admin");
  await h.click("Passwort generieren");
  await until("20 characters", async () => (await h.value("Passwort")).length === 20);
  // The field's eye shows the generated password and hides it again.
  const dialog = '[data-testid="credential-dialog"]';
  const passwordType = () => app.script(`return document.querySelector('${dialog} input[aria-label="Passwort"]').type`);
  assert.equal(await passwordType(), "password");
  await h.press(await app.driver.findElement(By.css(`${dialog} button[aria-label="Anzeigen"]`)));
  await until("the password shown", async () => (await passwordType()) === "text");
  await h.press(await app.driver.findElement(By.css(`${dialog} button[aria-label="Verbergen"]`)));
  await until("the password hidden", async () => (await passwordType()) === "password");
  await until("the strength word", async () => /sehr stark|stark|mittel/.test((await app.script(`return document.querySelector('[data-testid="dialog-strength"]')?.textContent ?? ""`))));
  await app.screenshot("credential-dialog.png");
  await h.click("Speichern");
  await lastToastIs("Zugang erstellt");
  await until("the card", () => card("WordPress Admin"));
});

test("copy and reveal: clipboard emptied 30 s after the last copy, also after leaving; field access and security events", { skip }, async () => {
  const a = await seed("create_credential", { input: { tenant_id: tenant.id, name: "Server A", type: "server", host: "srv01", password: "Geheim-A-123!" } });
  const b = await seed("create_credential", { input: { tenant_id: tenant.id, name: "Server B", type: "server", host: "srv02", password: "Geheim-B-456!" } });
  await openTenant(tenant.id);
  await until("both cards", () => card("Server B"));
  const events0 = (await seed("get_security_events", {})).length;

  await h.press(await inCard("Server A", "Kopieren"));
  await lastToastIs("Passwort kopiert (wird in 30s geleert)");
  await until("the password on the clipboard", async () => clipboard() === "Geheim-A-123!");
  await advance(20_000);
  await h.closeToasts(); // the copy's toast may lie over the next card's buttons
  await h.press(await inCard("Server B", "Kopieren"));
  await until("the second password", async () => clipboard() === "Geheim-B-456!");
  await advance(15_000); // 35 s after the first copy, 15 s after the second
  assert.equal(clipboard(), "Geheim-B-456!", "the second copy moved the clearing");
  await advance(15_000);
  await until("the emptied clipboard", async () => clipboard() === "");

  // Leaving the tenant within the 30 s still empties it.
  await h.closeToasts();
  await h.press(await inCard("Server A", "Kopieren"));
  await until("the password again", async () => clipboard() === "Geheim-A-123!");
  await app.script(`window.__briselTest.tenants.getState().selectTenant(null)`);
  await advance(30_000);
  await until("emptied after leaving", async () => clipboard() === "");

  // Reveal, masked again after 5 s.
  await openTenant(tenant.id);
  await h.closeToasts();
  await h.press(await inCard("Server A", "Anzeigen"));
  await until("the revealed password", async () => (await cardText("Server A", "password")) === "Geheim-A-123!");
  await app.screenshot("credential-revealed.png");
  await advance(5_000);
  await until("the mask", async () => (await cardText("Server A", "password")) === "••••••••");

  const rows = await seed("get_field_access_log", { entityType: "credential", entityId: a.id });
  assert.equal(rows.length, 3, "two copies and one reveal");
  assert.equal((await seed("get_field_access_log", { entityType: "credential", entityId: b.id })).length, 1);
  assert.equal((await seed("get_security_events", {})).length - events0, 4, "one chained event per password access");

  // The access trail: one row per access, a reveal told from a copy, the kind in words, the tab counting its rows.
  await openTenant(tenant.id);
  await h.openSection("audit");
  const trail = await until("the trail", async () => {
    const r = await app.script(`return [...document.querySelectorAll('[data-activity-action]')].map((e) => [e.getAttribute("data-activity-action"), e.textContent])`);
    return r.length > 0 ? r : null;
  });
  const ofA = trail.filter(([, text]) => text.includes("Server A"));
  // Entries of the same second may come in either order.
  const accesses = ofA.filter(([action]) => action !== "created");
  assert.deepEqual(accesses.map(([action]) => action).sort(), ["copied", "copied", "revealed"]);
  assert.ok(ofA.every(([, text]) => text.includes("Zugang") && !text.includes("credential")), JSON.stringify(ofA));
  for (const [action, text] of accesses) assert.ok(text.startsWith(action === "revealed" ? "angezeigt" : "kopiert"), text);
  assert.ok(!trail.some(([action]) => action === "CREDENTIAL_READ"));
  assert.equal(await app.script(`return document.querySelector('[data-badge="audit"]').textContent`), String(trail.length));
});

test("one-time codes: the code of the stored secret, the warning count, renewal at 0, copy of an expired code", { skip }, async () => {
  await seed("create_credential", { input: { tenant_id: tenant.id, name: "Mit 2FA", otp_secret: OTP_SECRET } });
  await openTenant(tenant.id);
  const row = async () => (await card("Mit 2FA")).findElement(By.css('[data-testid="otp-code"]'));
  await h.press(await row());
  await until("the code", async () => /^\d{3} \d{3}$/.test(await (await row()).getText()));
  const shown = (await (await row()).getText()).replace(" ", "");
  assert.ok([totp(OTP_SECRET), totp(OTP_SECRET, Math.floor(Date.now() / 30000) - 1)].includes(shown), shown);
  const left = async () => (await card("Mit 2FA")).findElement(By.css('[data-testid="otp-left"]'));
  const seconds = parseInt(await (await left()).getText(), 10);
  if (seconds > 5) await advance((seconds - 5) * 1000);
  await until("the warning colour", async () => (await (await left()).getAttribute("data-warning")) === "true");
  await advance(6_000);
  // At 0 a new code is fetched; its count comes from the back end's clock (1 to 30 s).
  await until("a renewed count", async () => parseInt(await (await left()).getText(), 10) > 0);
  // Hide it, let it expire, copy: a fresh code is fetched first.
  await h.press(await row());
  await advance(60_000);
  await h.press(await inCard("Mit 2FA", "2FA-Code kopieren"));
  await lastToastIs("2FA-Code kopiert — wird in 30s gelöscht");
  await until("a current code on the clipboard", async () => clipboard() === totp(OTP_SECRET) || clipboard() === totp(OTP_SECRET, Math.floor(Date.now() / 30000) - 1));
});

test("edit: empty password kept, emptied URL cleared, 2FA removed, notes loaded; versions restore the old name", { skip }, async () => {
  const c = await seed("create_credential", {
    input: { tenant_id: tenant.id, name: "Portal", type: "web", url: "https://portal.example", password: "Alt-Pass-1!", notes: "Geheime Notiz", otp_secret: OTP_SECRET },
  });
  await openTenant(tenant.id);
  await hover(await card("Portal"));
  await app.driver.actions().doubleClick(await (await card("Portal")).findElement(By.css("header"))).perform();
  await until("the notes", async () => (await h.value("Notizen")) === "Geheime Notiz");
  await h.typeInto("Bezeichnung", "Portal neu");
  await h.typeInto("URL", "");
  await h.press(await app.driver.findElement(By.css('[aria-label="2FA-Schlüssel entfernen"]')));
  await h.click("Speichern");
  await lastToastIs("Zugang aktualisiert");
  await until("the renamed card", () => card("Portal neu"));
  const list = await seed("get_credentials", { tenantId: tenant.id });
  const after = list.find((x) => x.id === c.id);
  assert.equal(after.url ?? "", "", "the emptied URL is cleared");
  assert.equal(after.has_otp, false);
  assert.equal(await seed("decrypt_password", { id: c.id }), "Alt-Pass-1!");
  assert.equal((await (await card("Portal neu")).findElements(By.css('[data-testid="otp-row"]'))).length, 0);

  await hover(await card("Portal neu"));
  await h.contextMenu(() => card("Portal neu"));
  await h.press(await h.menuItem("Versionen"));
  await until("the versions", () => app.script(`return document.querySelectorAll("[data-version]").length > 0`));
  await app.screenshot("credential-versions.png");
  const version = await app.script(`return document.querySelector("[data-version]").getAttribute("data-version")`);
  await h.click("Wiederherstellen");
  await lastToastIs(`Version ${version} wiederhergestellt`);
  await until("the old name", () => card("Portal"));
});

test("launch: ssh URL and rdp file to the opener, no buttons without host, a refused opener", { skip: skip || ((await h.lacks("build_connection_target", { protocol: "ssh", host: "" })) && "build_connection_target is not in this build") }, async () => {
  await seed("create_credential", { input: { tenant_id: tenant.id, name: "SSH-Box", type: "server", host: "srv01", port: 2222, username: "admin" } });
  await seed("create_credential", { input: { tenant_id: tenant.id, name: "RDP-Box", type: "server", host: "srv02" } });
  await seed("create_credential", { input: { tenant_id: tenant.id, name: "Ohne Host", type: "web" } });
  await openTenant(tenant.id);
  await app.invoke("test_take_opened");
  const launch = async (name, proto) => {
    const el = await inCard(name, `Verbinden via ${proto}`);
    await hover(await card(name));
    await h.press(el);
  };
  await launch("SSH-Box", "SSH");
  let opened = await until("the ssh open", async () => ((await app.invoke("test_take_opened")).ok ?? []).at(0));
  assert.deepEqual(opened, { command: "open_url", uri: "ssh://admin@srv01:2222" });
  await launch("RDP-Box", "RDP");
  opened = await until("the rdp open", async () => ((await app.invoke("test_take_opened")).ok ?? []).at(0));
  assert.equal(opened.command, "open_path");
  const file = decodeURIComponent(new URL(opened.uri).pathname);
  assert.equal(path.dirname(file), app.tmpdir);
  assert.match(path.basename(file), /^brisel-connect-[0-9a-f-]{36}\.rdp$/);
  assert.match(fs.readFileSync(file, "utf8"), /3389/);
  assert.equal((await (await card("Ohne Host")).findElements(By.css('[aria-label^="Verbinden via"]'))).length, 0);

  await app.invoke("test_refuse_opener", { refuse: true });
  await launch("SSH-Box", "SSH");
  await lastToastIs("SSH-Verbindung konnte nicht geöffnet werden — ist ein passendes Programm installiert?");
  await app.invoke("test_refuse_opener", { refuse: false });
  await h.closeToasts();
});

test("delete: the trash question and notice, the entry in the trash; a held record stays", { skip }, async () => {
  const c = await seed("create_credential", { input: { tenant_id: tenant.id, name: "Weg damit" } });
  await openTenant(tenant.id);
  await hover(await card("Weg damit"));
  await h.press(await inCard("Weg damit", "Löschen"));
  assert.equal(await app.script(`return document.querySelector('[role="dialog"] p').textContent`), "Diesen Eintrag wirklich löschen? Er wird 30 Tage im Papierkorb aufbewahrt.");
  await h.press(await app.driver.findElement(By.css('[data-testid="confirm-dialog-confirm"]')));
  await lastToastIs("Gelöscht (30 Tage im Papierkorb)");
  await until("the card gone", async () => (await app.driver.findElements(By.css('[data-credential="Weg damit"]'))).length === 0);
  assert.ok((await seed("get_trash", {})).some((e) => e.entity_id === c.id));

  if (await h.lacks("create_legal_hold", {})) return;
  const held = await seed("create_credential", { input: { tenant_id: tenant.id, name: "Gehalten" } });
  const hold = await app.invoke("create_legal_hold", { input: { name: "Prüfung", tenant_id: tenant.id, entity_type: "credential", entity_id: held.id, reason: "Prüfung" } });
  if (hold.err) return; // the hold's argument form is not this build's
  await openTenant(tenant.id);
  await hover(await card("Gehalten"));
  await h.press(await inCard("Gehalten", "Löschen"));
  await h.press(await app.driver.findElement(By.css('[data-testid="confirm-dialog-confirm"]')));
  await lastToastIs("Löschen fehlgeschlagen");
  assert.ok(await card("Gehalten"));
  await h.closeToasts();
});

// A 1×1 PNG for the thumbnail.
function png(file) {
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(zlib.crc32(body) >>> 0);
    return Buffer.concat([len, body, crc]);
  };
  const ihdr = Buffer.from([0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0]);
  const idat = zlib.deflateSync(Buffer.from([0, 200, 30, 30]));
  fs.writeFileSync(file, Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk("IHDR", ihdr), chunk("IDAT", idat), chunk("IEND", Buffer.alloc(0))]));
}

test("licences and contracts: cards, key reveal and copy; attachments of a contract", { skip: skip || ((await h.lacks("get_licenses", { tenantId: "x" })) && "the licence commands are not in this build") }, async () => {
  const lic = await seed("create_license", { input: { tenant_id: tenant.id, software_name: "Office", license_key: "AAAA-BBBB-CCCC", cost: 12.5, cost_interval: "monthly", expires_at: "2020-01-01" } });
  const con = await seed("create_contract", { input: { tenant_id: tenant.id, title: "Hosting", provider: "Hetzner", type: "Hosting", start_date: "2024-01-01", duration_months: 12, cancellation_months: 3, auto_renew: true, cost: 100, cost_interval: "yearly" } });
  await openTenant(tenant.id);
  await h.openSection("licenses");
  const licence = await until("the licence card", () => app.driver.findElement(By.css('[data-license="Office"]')));
  assert.match(await licence.getText(), /12\.50 €\/Mo/);
  assert.match(await licence.getText(), /d überfällig/);
  await h.press(await licence.findElement(By.css('[aria-label="Anzeigen"]')));
  await until("the key", async () => (await (await licence.findElement(By.css('[data-testid="license-key"]'))).getText()) === "AAAA-BBBB-CCCC");
  await advance(10_000);
  await until("the key masked", async () => (await (await licence.findElement(By.css('[data-testid="license-key"]'))).getText()) === "••••-••••-••••");
  await h.press(await licence.findElement(By.css('[aria-label="Kopieren"]')));
  await until("the key on the clipboard", async () => clipboard() === "AAAA-BBBB-CCCC");
  assert.ok((await seed("get_field_access_log", { entityType: "license", entityId: lic.id })).length >= 2);

  await h.openSection("contracts");
  const contract = await until("the contract card", () => app.driver.findElement(By.css('[data-contract="Hosting"]')));
  const text = await contract.getText();
  for (const part of ["Hetzner · Hosting · auto", "Ab 01.01.2024", "12 Monate", "3 Mon. Frist", "100.00 €/Jahr"]) assert.ok(text.includes(part), `${part} in ${text}`);
  await app.screenshot("contract-card.png");
  void con;

  if (await h.lacks("get_attachments", { entityType: "contract", entityId: "x" })) return;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "brisel-att-"));
  const one = path.join(dir, "bild.png");
  const two = path.join(dir, "notiz.txt");
  png(one);
  fs.writeFileSync(two, "Hallo");
  // The copy notices, held by the stopped clock, take their row above the footer.
  await app.script(`arguments[0].scrollIntoView({ block: "nearest" })`, contract);
  await h.contextMenu(() => app.driver.findElement(By.css('[data-contract="Hosting"]')));
  await h.press(await h.menuItem("Anhang hinzufügen"));
  await until("the panel", () => app.driver.findElement(By.css('[data-testid="attachment-panel"]')));
  await h.answerDialog([one, two]);
  await h.click("Hochladen");
  await until("two rows", () => app.script(`return document.querySelectorAll("[data-attachment]").length === 2`));
  await until("the thumbnail", () => app.script(`return !!document.querySelector('[data-attachment="bild.png"] img')`));
  await app.screenshot("attachments.png");
  await app.invoke("test_take_opened");
  await h.press(await app.driver.findElement(By.css('[data-attachment="notiz.txt"] [aria-label="Herunterladen"]')));
  const opened = await until("the open", async () => ((await app.invoke("test_take_opened")).ok ?? []).at(0));
  // The back end's opener hands the stored copy over as a file URI.
  assert.equal(opened.command, "open_file");
  assert.match(opened.uri, /^file:\/\/.*\/attachments\//);
  await h.press(await app.driver.findElement(By.css('[data-attachment="notiz.txt"] [aria-label="Löschen"]')));
  await until("one row", () => app.script(`return document.querySelectorAll("[data-attachment]").length === 1`));

  // A drop inside the panel uploads, one outside uploads nothing.
  const rect = await app.script(`const r = document.querySelector('[data-testid="attachment-panel"]').getBoundingClientRect(); return { x: r.left + 5, y: r.top + 5, ratio: window.devicePixelRatio || 1 }`);
  await seed("test_drop_files", { paths: [two], x: 1, y: 1 });
  await new Promise((r) => setTimeout(r, 500));
  assert.equal(await app.script(`return document.querySelectorAll("[data-attachment]").length`), 1);
  await seed("test_drop_files", { paths: [two], x: Math.round(rect.x * rect.ratio), y: Math.round(rect.y * rect.ratio) });
  await until("the dropped file", () => app.script(`return document.querySelectorAll("[data-attachment]").length === 2`));
});
