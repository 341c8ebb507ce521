// Helpers of the settings tests: opening a tab, the download folder of the
// window's HOME, the desktop clipboard under Xvfb, and the window of a
// register walk on its one vault.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { By, Key } from "selenium-webdriver";
import { openVaultWindow, until } from "./page.mjs";

/** An environment in which the host finds no configured download folder: it uses ~/Downloads. */
export function plainDownloadEnv() {
  const config = fs.mkdtempSync(path.join(os.tmpdir(), "brisel-e2e-xdg-"));
  return { env: { XDG_DOWNLOAD_DIR: "", XDG_CONFIG_HOME: config }, cleanup: () => fs.rmSync(config, { recursive: true, force: true }) };
}

export function settingsHelpers(app, h) {
  const s = {};
  s.downloads = () => path.join(app.home, "Downloads");
  /** The file's text once the host has written it completely. */
  s.downloaded = (name) =>
    until(`the download ${name}`, async () => {
      const file = path.join(s.downloads(), name);
      return fs.existsSync(file) && fs.statSync(file).size > 0 ? fs.readFileSync(file, "utf8") : null;
    });
  s.clipboard = () =>
    execFileSync("xclip", ["-selection", "clipboard", "-o"], { env: { DISPLAY: process.env.DISPLAY }, timeout: 5000 }).toString();
  s.view = () => app.script(`return document.querySelector('[data-screen="main"]')?.getAttribute("data-view") ?? null`);
  s.ctrl = (key) => app.driver.actions().keyDown(Key.CONTROL).sendKeys(key).keyUp(Key.CONTROL).perform();
  s.openSettings = async () => {
    if ((await s.view()) !== "settings") {
      await app.driver.findElement(By.css("main")).click();
      await s.ctrl(",");
    }
    await until("the settings view", async () => !!(await app.script(`return document.querySelector('[data-testid="settings-view"]')`)));
  };
  s.tab = (label) => app.driver.findElement(By.xpath(`//button[@role="tab"][normalize-space(.)=${JSON.stringify(label)}]`));
  s.openTab = async (label, testId) => {
    await s.openSettings();
    await h.press(await s.tab(label));
    if (testId) await until(`the panel ${testId}`, async () => !!(await app.script(`return document.querySelector('[data-testid="${testId}"]')`)));
  };
  /** Opens "Compliance & ISO" afresh (the general section in between) and its tab `label`, so the tab reads its data again. */
  s.openComplianceTab = async (label, testId) => {
    await s.openSettings();
    await h.openSection("general");
    await h.openSection("compliance");
    await s.openTab(label, testId);
  };
  s.selectedTab = () => app.script(`return document.querySelectorAll('[role="tablist"]')[1]?.querySelector('[aria-selected="true"]')?.textContent ?? null`);
  s.toast = (text) => until(`the toast ${JSON.stringify(text)}`, async () => (await h.toasts()).includes(text));
  s.within = (testId, css) => app.driver.findElement(By.css(`[data-testid="${testId}"] ${css}`));
  s.text = (testId) => app.script(`return document.querySelector('[data-testid="${testId}"]')?.textContent ?? null`);
  return s;
}

/**
 * The window `name` of a register walk (openVaultWindow) with the settings'
 * helpers; `skip` is `reason` where the build lacks the command `probe`.
 */
export async function openRegisterWindow(name, probe, reason) {
  const { app, h, seed, skip } = await openVaultWindow(name, { probes: [[probe]], reason });
  return { app, h, s: settingsHelpers(app, h), call: seed, skip };
}
