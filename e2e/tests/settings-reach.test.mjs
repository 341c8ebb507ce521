// The settings in the real window at its size of 1100 × 750: every
// "Compliance & ISO" tab lies inside the window and opens its panel, no toast
// lies over a register's or its dialog's buttons, and a look at server mode
// followed by the way back to local mode shows the local tenants again.
import assert from "node:assert/strict";
import { test } from "node:test";
import { By } from "selenium-webdriver";
import { until } from "../page.mjs";
import { openRegisterWindow } from "../settings-page.mjs";

const { app, h, s, call, skip } = await openRegisterWindow(
  "settings-reach",
  "get_vulnerabilities",
  "the register commands are not in this build",
);

const TENANT = "Werkstatt Ost";
if (!skip) {
  await call("create_tenant", { input: { name: TENANT } });
  await app.script("return window.__briselTest.tenants.getState().fetchTenants()");
}

/** The tabs of the open section: key, label, whether the whole button lies inside the window. */
const sectionTabs = () =>
  app.script(`
    const row = document.querySelectorAll('[role="tablist"]')[1];
    return [...row.querySelectorAll('[role="tab"]')].map((b) => {
      const r = b.getBoundingClientRect();
      return { key: b.getAttribute("data-tab"), label: b.textContent,
        inside: r.left >= 0 && r.top >= 0 && r.right <= window.innerWidth && r.bottom <= window.innerHeight && r.width > 0 };
    });`);

test("every Compliance & ISO tab lies inside the window and opens its panel", { skip }, async () => {
  assert.deepEqual(await app.script("return [window.innerWidth, window.innerHeight]"), [1100, 750]);
  await s.openSettings();
  await h.openSection("compliance");
  const tabs = await sectionTabs();
  assert.ok(tabs.length >= 15, JSON.stringify(tabs));
  assert.deepEqual(tabs.filter((t) => !t.inside).map((t) => t.label), [], "no tab beyond the window's edge");
  await app.screenshot("settings-reach-tabs.png");
  for (const { key, label } of tabs) {
    await h.press(await app.driver.findElement(By.css(`[role="tablist"] [data-tab="${key}"]`)));
    await until(`the panel of ${label}`, () =>
      app.script(`return document.querySelector('[role="tabpanel"]')?.getAttribute("data-panel") === ${JSON.stringify(key)}`));
  }
});

// Pushes toasts that stay, as a run of failures would leave them, and waits until they are drawn.
const pushToasts = async (n) => {
  await app.script(`for (let i = 0; i < ${n}; i++) window.__briselTest.toasts.getState().push("warning", "Speichern fehlgeschlagen: " + i)`);
  await until("the toasts drawn", () =>
    app.script(`const all = [...document.querySelectorAll("[data-toast-type]")];
      return all.length >= ${n} && all.every((t) => t.getAnimations().every((a) => a.playState === "finished"));`));
};

const REGISTERS = [
  ["Schwachstellen", "vulnerability-management", "Schwachstelle hinzufügen"],
  ["Änderungsmanagement", "change-management", "Änderungsantrag erstellen"],
  ["DR-Tests", "dr-test-tracking", "DR-Test planen"],
  ["Compliance-Reports", "compliance-reports", "Report generieren"],
];

test("no toast lies over a register's buttons or over its dialog's buttons", { skip }, async () => {
  for (const [tab, testId, add] of REGISTERS) {
    await h.closeToasts();
    await s.openComplianceTab(tab, testId);
    await pushToasts(3);
    assert.deepEqual(await h.toastCovers(), [], `${tab}: the view's buttons`);
    await h.click(add);
    await until(`the dialog of ${tab}`, () => app.script(`return !!document.querySelector('[role="dialog"]')`));
    await pushToasts(5);
    await app.script(`const p = document.querySelector('[role="dialog"]'); p.scrollTop = p.scrollHeight;`);
    assert.deepEqual(await h.toastCovers(), [], `${tab}: the dialog's buttons`);
    if (tab === "Schwachstellen") await app.screenshot("settings-reach-toasts-dialog.png");
    // Nor does the dialog move when its toasts go.
    const panelTop = () => app.script(`return document.querySelector('[role="dialog"]').getBoundingClientRect().top`);
    const panel = await panelTop();
    await h.closeToasts();
    assert.equal(await panelTop(), panel, `${tab}: the dialog stays`);
    await h.press(await app.driver.findElement(By.xpath('//*[@role="dialog"]//button[normalize-space(.)="Abbrechen"]')));
    await until("the dialog closed", () => app.script(`return !document.querySelector('[role="dialog"]')`));
  }
});

test("a look at server mode and back to local mode shows the local tenants again", { skip }, async () => {
  const sidebar = () => app.script(`return document.querySelector('[data-testid="tenant-list"]')?.textContent ?? ""`);
  await until("the tenant in the sidebar", async () => (await sidebar()).includes(TENANT));
  await s.openSettings();
  await h.openSection("system");
  await s.openTab("Server-Verbindung", "server-tab");
  await h.press(await app.driver.findElement(By.css('[data-mode-card="server"]')));
  await until("server mode", () => app.script(`return document.querySelector('[data-mode-card="server"]').getAttribute("aria-checked") === "true"`));
  await h.press(await app.driver.findElement(By.css('[data-mode-card="local"]')));
  await until("the local tenants again", async () => (await sidebar()).includes(TENANT));
  assert.ok(!(await sidebar()).includes("Noch keine Mandanten"));
  await app.screenshot("settings-reach-local-again.png");
});
