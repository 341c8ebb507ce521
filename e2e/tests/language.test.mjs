// The window in English, as a person who reads only English meets it: English
// chosen on the welcome page holds through the first run (its recovery key
// file and its first tenant too), the workspace, the lock screen and a new
// start of the program on the same data folder; the document names the
// language it shows.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, test } from "node:test";
import { By } from "selenium-webdriver";
import { openApp, sleep } from "../harness.mjs";
import { openTenantWorkspace, pageHelpers, until } from "../page.mjs";

const STRONG = "Kl4r-Wass3r!Berg-2026";

let app = await openApp("language");
after(async () => {
  await app?.close();
});
let h = pageHelpers(app);
await until("the page's test hooks", () => app.script("return !!window.__briselTest"));

const lacks = (await h.lacks("check_first_run")) || (await h.lacks("setup_master_password", { password: "" }));
const skip = lacks && "the vault commands are not in this build";

const documentLanguage = () => app.script("return document.documentElement.lang");
const shown = (text) => app.script(`return document.body.innerText.includes(${JSON.stringify(text)})`);
const recoveryFile = path.join(app.home, "brisel-recovery-key.html");

/** The workspace of the first tenant in English: its heading, its section tabs and the page's language. */
async function englishWorkspace(h) {
  const [tenant] = (await app.invoke("get_tenants")).ok;
  assert.equal(tenant.name, "My first tenant");
  await openTenantWorkspace(app, tenant.id);
  const tabs = await h.texts('[role="tablist"] [data-section]');
  assert.ok(tabs.some((t) => t.startsWith("Credentials")), tabs.join(" | "));
  assert.ok(tabs.some((t) => t.startsWith("Licences")), tabs.join(" | "));
  assert.ok(!tabs.some((t) => /Zugänge|Lizenzen|Verträge/.test(t)), tabs.join(" | "));
  assert.equal(await documentLanguage(), "en");
}

test("English chosen on the welcome page holds through the first run into the workspace", { skip }, async () => {
  await h.waitScreen("first-run");
  assert.equal(await documentLanguage(), "de");
  await h.click("Sprache");
  await until("the English welcome", () => shown("Welcome to BRISEL"));
  assert.equal(await documentLanguage(), "en");
  await app.screenshot("language-welcome-en.png");

  await h.click("Let's go");
  await h.typeInto("Enter password", STRONG);
  await h.typeInto("Repeat password", STRONG);
  await until("Next enabled", () => h.enabled("Next"));
  await h.click("Next");
  await until("the recovery key", () => h.present('[data-testid="recovery-key"]'));
  await h.answerDialog(recoveryFile);
  await h.click("Download Recovery Key");
  await until("the downloaded mark", () => h.hasButton("Downloaded ✓"));
  const saved = fs.readFileSync(recoveryFile, "utf8");
  assert.ok(saved.includes('<html lang="en">'), saved);
  assert.ok(saved.includes("IMPORTANT: Keep it safe!") && saved.includes("Created: "), saved);
  assert.doesNotMatch(saved, /WICHTIG|Erstellt|Strg/);
  await h.press(await app.driver.findElement(By.xpath(`//label[contains(., "I have noted the Recovery Key")]/input`)));
  await h.click("Next");
  await h.click("Create first tenant");
  await h.waitScreen("main");

  assert.equal((await app.invoke("get_setting", { key: "language" })).ok, "en");
  await englishWorkspace(h);
  await app.screenshot("language-workspace-en.png");
});

test("the lock screen is English, also after the program is quit and started again", { skip }, async () => {
  await h.lockPage();
  assert.ok(await h.field("Master password"));
  assert.ok(await h.button("Unlock"));
  assert.equal(await documentLanguage(), "en");

  const home = app.home;
  await app.close({ keepHome: true });
  app = null;
  await sleep(1000);
  app = await openApp("language", { home });
  h = pageHelpers(app);
  await until("the page's test hooks", () => app.script("return !!window.__briselTest"));
  await h.waitScreen("lock");
  await until("the English lock screen", async () => (await app.driver.findElements(By.css('[aria-label="Master password"]'))).length === 1);
  assert.ok(await h.button("Unlock"));
  assert.equal(await shown("Entsperren"), false);
  assert.equal(await documentLanguage(), "en");
  await app.screenshot("language-lock-after-restart.png");

  await h.typeInto("Master password", STRONG);
  await h.click("Unlock");
  await h.waitScreen("main");
  await englishWorkspace(h);

  // The feed words the lock the back end stored in German.
  await h.click("Recent activity");
  await until("the feed", () => h.present('[data-testid="activity-feed"]'));
  const rows = await until("the lock entry", async () => {
    const texts = await h.texts('[data-activity-action="lock"]');
    return texts.length > 0 ? texts : null;
  });
  assert.ok(rows.every((r) => r.startsWith("Vault locked") && !r.includes("Gesperrt")), rows.join(" | "));
  await app.screenshot("language-activity-en.png");
});
