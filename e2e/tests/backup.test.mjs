// Backups in the real window: the automatic backup when the main layout
// appears (once a day) and Ctrl+B. The first run's backup is checked in
// main-road.test.mjs, which walks the first run.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, test } from "node:test";
import { By, Key } from "selenium-webdriver";
import { openApp, sleep } from "../harness.mjs";
import { pageHelpers, until } from "../page.mjs";

const STRONG = "Kl4r-Wass3r!Berg-2026";

const app = await openApp("backup");
after(async () => {
  await app?.close();
});
const h = pageHelpers(app);

await until("the page's test hooks", () => app.script("return !!window.__briselTest"));

const lacks = (await h.lacks("setup_master_password", { password: "" })) || (await h.lacks("check_auto_backup"));
const skip = lacks && "the vault or backup commands are not in this build";

const backups = path.join(app.dataDir, "backups");
// The reasons of the manifests in the vault's backups folder.
const reasons = () =>
  fs.existsSync(backups)
    ? fs.readdirSync(backups).filter((n) => n.endsWith(".manifest.json")).sort()
        .map((n) => JSON.parse(fs.readFileSync(path.join(backups, n), "utf8")).reason)
    : [];

if (!lacks) {
  assert.ok(!(await app.invoke("setup_master_password", { password: STRONG })).err);
  assert.ok((await app.invoke("generate_recovery_key", { masterPassword: STRONG })).ok?.key);
  await app.script("return window.__briselTest.auth.getState().checkFirstRun()");
  await h.waitScreen("lock");
}

test("the main layout's start check makes the day's automatic backup, once", { skip }, async () => {
  assert.deepEqual(reasons(), []);
  await h.unlockWith(STRONG);
  await until("the automatic-backup toast", async () => (await h.toasts()).includes("Automatisches Backup erstellt"));
  await app.screenshot("backup-auto-toast.png");
  assert.deepEqual(reasons(), ["auto"]);

  // The next start on the same day: no backup, no toast.
  await h.closeToasts();
  await h.lockPage();
  await h.unlockWith(STRONG);
  await sleep(1500);
  assert.ok(!(await h.toasts()).includes("Automatisches Backup erstellt"));
  assert.deepEqual(reasons(), ["auto"]);
});

test("Ctrl+B makes a manual backup in the vault's folder", { skip }, async () => {
  await h.waitScreen("main");
  await sleep(1100); // not in the second of the automatic one: that file name is taken
  await h.closeToasts();
  await app.driver.findElement(By.css("main")).click();
  await app.driver.actions().keyDown(Key.CONTROL).sendKeys("b").keyUp(Key.CONTROL).perform();
  await until("the backup toast", async () => (await h.lastToast()) === "Backup erstellt");
  await app.screenshot("backup-ctrl-b.png");
  assert.deepEqual(reasons().sort(), ["auto", "manual"]);
  const list = (await app.invoke("list_backups")).ok;
  assert.equal(list.length, 2);
  assert.ok(list.every((b) => b.verified === true && /^[0-9a-f]{64}$/.test(b.checksum_sha256)), JSON.stringify(list));
});
