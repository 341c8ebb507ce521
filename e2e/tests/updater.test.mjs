// The update notice in the real window, against a loopback HTTPS fake of the
// update endpoint: the header badge, UpdateDialog, the manual update (backup,
// verified download, the install refused on this platform) and the automatic
// path of the start-up check. Keys and signatures are made with minisign.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, test } from "node:test";
import { By } from "selenium-webdriver";
import { openApp, sleep } from "../harness.mjs";
import { pageHelpers, until } from "../page.mjs";
import { startUpdateServer } from "../update-server.mjs";

const STRONG = "Kl4r-Wass3r!Berg-2026";
const work = fs.mkdtempSync(path.join(os.tmpdir(), "brisel-e2e-updater-"));
const run = (cmd, args) => execFileSync(cmd, args, { cwd: work, stdio: "pipe" });

// The release file and its signature.
const file = Buffer.alloc(2 * 1024 * 1024 + 17, 7);
fs.writeFileSync(path.join(work, "brisel.AppImage"), file);
run("minisign", ["-G", "-W", "-f", "-p", "release.pub", "-s", "release.key"]);
run("minisign", ["-S", "-s", "release.key", "-m", "brisel.AppImage", "-x", "brisel.AppImage.minisig", "-t", "BRISEL 2611.0.0"]);
const signature = fs.readFileSync(path.join(work, "brisel.AppImage.minisig"), "utf8");
const pubkey = fs.readFileSync(path.join(work, "release.pub")).toString("base64");

const hits = { manifest: 0, file: 0 };
const server = await startUpdateServer((req, res) => {
  if (req.url === "/brisel/update.json") {
    hits.manifest++;
    const arch = os.arch() === "arm64" ? "aarch64" : "x86_64";
    res.setHeader("Content-Type", "application/json");
    res.end(JSON.stringify({
      version: "2611.0.0",
      notes: "Neu: Updates\nBehoben: Fehler",
      pub_date: "2026-12-01T10:00:00Z",
      platforms: { [`linux-${arch}`]: { url: server.url("/files/brisel.AppImage"), signature } },
    }));
  } else if (req.url === "/files/brisel.AppImage") {
    hits.file++;
    // A short pause, so the button's downloading state can be seen.
    setTimeout(() => {
      res.setHeader("Content-Length", String(file.length));
      res.end(file);
    }, 1500);
  } else {
    res.statusCode = 404;
    res.end();
  }
});

const app = await openApp("updater", {
  env: {
    ...server.env,
    BRISEL_TEST_UPDATER_PUBKEY: pubkey,
  },
});
after(async () => {
  await app?.close();
  await server.stop();
  fs.rmSync(work, { recursive: true, force: true });
});
const h = pageHelpers(app);
await until("the page's test hooks", () => app.script("return !!window.__briselTest"));

const lacksVault = await h.lacks("setup_master_password", { password: "" });
const lacksBackup = lacksVault || (await h.lacks("create_backup", { reason: "" }));
if (!lacksVault) {
  assert.ok(!(await app.invoke("setup_master_password", { password: STRONG })).err);
  assert.ok((await app.invoke("generate_recovery_key", { masterPassword: STRONG })).ok?.key);
  await app.script("return window.__briselTest.auth.getState().checkFirstRun()");
  await h.waitScreen("lock");
  await h.unlockWith(STRONG);
}
const verified = path.join(app.dataDir, "updates", "brisel.AppImage");
const refusal = `E_FORBIDDEN: installing updates is not supported on this platform — the verified update is at ${verified}`;
const text = (sel) => app.script(`return document.querySelector(${JSON.stringify(sel)})?.textContent ?? null`);
const backups = async () => ((await app.invoke("list_backups")).ok ?? []).filter((b) => b.reason === "pre_update").length;

test("the badge opens the dialog; the manual update backs up, verifies the download and shows the refusal", { skip: lacksVault && "the vault commands are not in this build" }, async () => {
  const badge = await until("the update badge", async () => (await app.driver.findElements(By.css('[data-testid="update-badge"]')))[0]);
  assert.equal(await badge.getText(), "Update");
  await app.screenshot("updater-badge.png");
  await h.press(badge);
  await until("the dialog", () => text('[data-testid="update-dialog"]'));
  const dialog = await text('[data-testid="update-dialog"]');
  for (const part of ["Update verfügbar", "Aktuelle Version", "v2610.1.0", "Neue Version", "v2611.0.0", "Änderungen",
    "Vor dem Update wird automatisch ein Backup erstellt.", "Später", "Jetzt aktualisieren"]) {
    assert.ok(dialog.includes(part), `${part} in ${dialog}`);
  }
  assert.equal(await text('[data-testid="update-notes"]'), "Neu: Updates\nBehoben: Fehler");
  const notesHeight = await app.script(`return document.querySelector('[data-testid="update-notes"]').getBoundingClientRect().height`);
  assert.ok(notesHeight > 30 && notesHeight <= 160, `two lines, at most 160 px: ${notesHeight}`);
  await app.screenshot("updater-dialog.png");

  const before = lacksBackup ? 0 : await backups();
  await h.click("Jetzt aktualisieren");
  await until("the downloading state", async () => (await text('[data-testid="update-now"]')) === "Wird heruntergeladen...");
  assert.equal(await (await app.driver.findElement(By.css('[data-testid="update-now"]'))).isEnabled(), false);
  await until("the refusal toast", async () => (await h.toasts()).includes(`Update-Fehler: ${refusal}`));
  await app.screenshot("updater-refused.png");
  assert.ok(await text('[data-testid="update-dialog"]'), "the dialog stays open");
  assert.equal(await text('[data-testid="update-now"]'), "Jetzt aktualisieren");
  assert.deepEqual(fs.readFileSync(verified), file);
  assert.deepEqual(fs.readdirSync(path.dirname(verified)), ["brisel.AppImage"]);
  // The listing can lag behind the finished backup on a loaded machine.
  if (!lacksBackup) await until("the pre-update backup", async () => (await backups()) === before + 1);
  await h.click("Später");
  await h.closeToasts();
});

test("with the start-up switches on, Linux attempts no install and shows nothing; the log says why", { skip: lacksVault && "the vault commands are not in this build" }, async () => {
  await app.script("return window.__briselTest.settings.setState({ checkUpdatesOnStart: true, autoInstallUpdates: true })");
  const filesBefore = hits.file;
  const manifestsBefore = hits.manifest;
  const before = lacksBackup ? 0 : await backups();
  await h.lockPage();
  await h.unlockWith(STRONG);
  await until("the start-up check", async () => hits.manifest > manifestsBefore);
  const log = path.join(app.dataDir, "logs", "brisel.log");
  await until("the log's reason", async () =>
    fs.existsSync(log) && /auto update install.*not supported on this platform/.test(fs.readFileSync(log, "utf8")));
  assert.ok(await app.driver.findElement(By.css('[data-testid="update-badge"]')));
  await sleep(500);
  assert.equal(hits.file, filesBefore, "no download for an install that is refused anyway");
  assert.deepEqual((await h.toasts()).filter((t) => t.startsWith("Update")), []);
  if (!lacksBackup) assert.equal(await backups(), before);
  await app.screenshot("updater-auto.png");
});
