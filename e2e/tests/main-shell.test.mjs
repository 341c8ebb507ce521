// The open vault in the real window: the vault switcher, the shell's
// keyboard shortcuts, idle lock and sidebar, and the tenant list with its
// dialogs. The vault is set up through the commands; the first run itself is
// walked through in main-road.test.mjs.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import zlib from "node:zlib";
import { after, test } from "node:test";
import { By, Key, Origin } from "selenium-webdriver";
import { openApp, sleep } from "../harness.mjs";
import { currentStep, freshCode, pageHelpers, totp, until } from "../page.mjs";

const STRONG = "Kl4r-Wass3r!Berg-2026";

const app = await openApp("main-shell");
after(async () => {
  await app?.close();
});
const h = pageHelpers(app);
const { waitScreen, field, button, click, typeInto } = h;

await until("the page's test hooks", () => app.script("return !!window.__briselTest"));

const lacksVault = (await h.lacks("check_first_run")) || (await h.lacks("setup_master_password", { password: "" }));
const skipVault = lacksVault && "the vault commands are not in this build";

if (!lacksVault) {
  assert.ok(!(await app.invoke("setup_master_password", { password: STRONG })).err);
  assert.ok((await app.invoke("generate_recovery_key", { masterPassword: STRONG })).ok?.key);
  await app.script("return window.__briselTest.auth.getState().checkFirstRun()");
  await waitScreen("lock");
  await h.unlockWith(STRONG);
}

const lacksVaults = lacksVault || (await h.lacks("list_vaults"));
const lacksTenants = lacksVault || (await h.lacks("get_tenants"));
const lacksTotp = lacksVault || (await h.lacks("setup_totp", { label: "" }));

const view = () => app.script(`return document.querySelector('[data-screen="main"]')?.getAttribute("data-view") ?? null`);
const tenantRow = (name) => app.driver.findElement(By.css(`[data-tenant="${name}"]`));
const tenantNames = () => app.script(`return Array.from(document.querySelectorAll("[data-tenant]")).map((r) => r.getAttribute("data-tenant"))`);
const fetchTenants = () => app.script("return window.__briselTest.tenants.getState().fetchTenants()");

async function vaultRow(name) {
  return app.driver.findElement(By.xpath(`//li[@data-vault][.//span[normalize-space(.)=${JSON.stringify(name)}]]`));
}
const activeVault = () => app.script(`return document.querySelector('[data-testid="active-vault"]')?.textContent ?? null`);
const openVaultList = async () => h.press(await app.driver.findElement(By.css('[data-testid="vault-switcher"] button[aria-expanded]')));

async function switchTo(name, password) {
  const row = await vaultRow(name);
  await h.press(await row.findElement(By.xpath(`.//span[normalize-space(.)=${JSON.stringify(name)}]`)));
  await typeInto("Passwort", password);
  await click("OK");
}

test("vault switcher: create, switch with the wrong and the right password and with a second factor, no delete on default or active",
  { skip: skipVault || (lacksVaults && "the vault-list commands are not in this build") || (lacksTenants && "the tenant commands are not in this build") },
  async () => {
    await waitScreen("main");
    // A tenant of the first vault, open in the main area.
    assert.ok((await app.invoke("create_tenant", { input: { name: "Stammkunde" } })).ok);
    await fetchTenants();
    await h.press(await until("the tenant", () => tenantRow("Stammkunde")));
    await until("its workspace", async () => (await view()) === "tenant");

    const first = await until("the active vault", activeVault);
    await openVaultList();
    await click("Neuer Tresor");
    await typeInto("Name (z.B. Privat)", "Privat");
    await typeInto("Passwort für neuen Tresor", `${STRONG}-2`);
    await click("Bestätigen");
    await until("the new vault in the list", () => vaultRow("Privat"));
    assert.equal(await h.lastToast(), 'Tresor "Privat" erstellt');
    const deletes = async (name) => (await (await vaultRow(name)).findElements(By.css('button[aria-label="Löschen"]'))).length;
    assert.equal(await deletes(first), 0, "neither the default nor the active vault can be deleted");
    assert.equal(await deletes("Privat"), 1);
    await app.screenshot("vault-switcher.png");

    await switchTo("Privat", "falsch-falsch");
    await until("the refusal", async () => (await h.lastToast()) === "Authentifizierungsfehler");
    await until("the emptied field", async () => (await h.value("Passwort")) === "");
    assert.equal(await activeVault(), first);
    // The refusal is an error toast: it stays until the user closes it.
    await h.closeToasts();

    await typeInto("Passwort", `${STRONG}-2`);
    await click("OK");
    await until("the switch", async () => (await activeVault()) === "Privat");
    assert.equal(await h.lastToast(), "Tresor gewechselt");
    await waitScreen("main");
    // Nothing of the previous vault stays on screen.
    await until("the empty list of the new vault", async () => (await tenantNames()).length === 0);
    assert.equal(await app.script(`return document.querySelector("main [data-view]")?.getAttribute("data-view")`), "empty");
    await app.screenshot("vault-switched.png");

    // A second factor for this vault: the next switch to it asks for the code.
    let secondFactor = null;
    if (!lacksTotp) {
      const setup = await app.invoke("setup_totp", { label: "e2e" });
      const step = currentStep();
      const confirmed = await app.invoke("confirm_totp_setup", { id: setup.ok?.id, code: totp(setup.ok?.secret ?? "", step) });
      assert.equal(confirmed.ok?.verified, true, JSON.stringify(confirmed));
      secondFactor = { secret: setup.ok.secret, step };
    }

    await openVaultList();
    assert.equal(await deletes("Privat"), 0, "the active vault has no delete button");
    await switchTo(first, STRONG);
    await until("the switch back", async () => (await activeVault()) === first);
    await until("the first vault's tenants", async () => JSON.stringify(await tenantNames()) === '["Stammkunde"]');

    if (secondFactor) {
      await h.press(await tenantRow("Stammkunde"));
      await until("its workspace", async () => (await view()) === "tenant");
      await h.closeToasts();
      await openVaultList();
      await switchTo("Privat", `${STRONG}-2`);
      await until("the second-factor window", () => app.driver.findElement(By.css('[data-testid="vault-2fa"]')));
      await app.screenshot("vault-switch-second-factor.png");
      await typeInto("TOTP Code", freshCode(secondFactor.secret, secondFactor.step));
      await click("Bestätigen");
      await until("the switch with the code", async () => (await activeVault()) === "Privat");
      assert.equal(await h.lastToast(), "Tresor gewechselt");
      await until("nothing of the first vault", async () => (await tenantNames()).length === 0);
      assert.equal(await app.script(`return document.querySelector("main [data-view]")?.getAttribute("data-view")`), "empty");
      await openVaultList();
      await switchTo(first, STRONG);
      await until("the switch back", async () => (await activeVault()) === first);
      await until("the first vault's tenants", async () => JSON.stringify(await tenantNames()) === '["Stammkunde"]');
    }
    const stamm = (await app.invoke("get_tenants")).ok.find((t) => t.name === "Stammkunde");
    await app.invoke("delete_tenant", { id: stamm.id });
    await fetchTenants();
  },
);

const ctrl = (key, shift = false) => {
  let a = app.driver.actions().keyDown(Key.CONTROL);
  if (shift) a = a.keyDown(Key.SHIFT);
  a = a.sendKeys(key);
  if (shift) a = a.keyUp(Key.SHIFT);
  return a.keyUp(Key.CONTROL).perform();
};

test("shell: Ctrl+I, Ctrl+comma, Ctrl+Shift+K, Ctrl+N and Ctrl+L", { skip: skipVault }, async () => {
  await waitScreen("main");
  await app.driver.findElement(By.css("main")).click();
  await ctrl("i");
  await until("the import view", async () => (await view()) === "import");
  await ctrl(",");
  await until("the settings view", async () => (await view()) === "settings");
  await ctrl("k", true);
  assert.equal(await app.script("return document.activeElement?.getAttribute('aria-label')"), "Globale Suche");
  await app.screenshot("main-layout.png");
  await app.driver.findElement(By.css("main")).click();
  await ctrl("n");
  await until("the create form", async () => !!(await app.driver.findElement(By.xpath(`//h2[normalize-space(.)="Neuer Mandant"]`))));
  await click("Abbrechen");
  await ctrl("l");
  await waitScreen("lock");
  await h.unlockWith(STRONG);
  assert.equal(await view(), "empty", "each appearance of the main layout starts on the dashboard");
});

test("shell: no input for 15 minutes locks; a mouse move at minute 14 restarts the full time", { skip: skipVault }, async () => {
  await waitScreen("main");
  const advance = (minutes) => app.script(`window.__briselTest.idleClock.advance(${minutes * 60000})`);
  // Every input the idle lock listens to, stamped on its clock. WebKit also
  // sends mouse moves of its own when the page changes under the pointer
  // (as the views' timers re-render them), at moments no test can choose; each
  // rightly restarts the idle time, so the lock is awaited 15 minutes after
  // the last input the page saw, not after the test's own move.
  await app.script(`window.__inputs = [];
    window.__noteInput = () => window.__inputs.push(window.__briselTest.idleClock.now());
    for (const name of ["mousemove", "mousedown", "keydown", "scroll", "touchstart"])
      window.addEventListener(name, window.__noteInput, { capture: true, passive: true });`);
  try {
    await advance(14);
    await app.driver.actions().move({ x: 300, y: 300, origin: Origin.VIEWPORT }).move({ x: 310, y: 305, origin: Origin.VIEWPORT }).perform();
    // The move reaches the page after perform() returns.
    await until("the page saw the mouse move", () => app.script("return window.__inputs.length > 0"));
    await advance(14);
    await sleep(300);
    assert.equal(await h.screen(), "main", "14 minutes after the move the page is still open");
    // One script, so no input can come between reading the last one and the advance.
    await app.script(`const clock = window.__briselTest.idleClock;
      clock.advance(Math.max(...window.__inputs) + 15 * 60000 - clock.now());`);
    await waitScreen("lock");
  } finally {
    await app.script(`for (const name of ["mousemove", "mousedown", "keydown", "scroll", "touchstart"])
      window.removeEventListener(name, window.__noteInput, { capture: true });`);
  }
  await h.unlockWith(STRONG);
});

test("shell: the sidebar width stays within 180 and 500 and comes back after a lock", { skip: skipVault }, async () => {
  await waitScreen("main");
  const width = () => app.script(`return document.querySelector('[data-testid="sidebar"]')?.getAttribute("data-width")`);
  // Press on the handle, then go to an absolute point of the window and let go.
  const dragTo = async (x) => {
    const handle = await app.driver.findElement(By.css('[data-testid="sidebar-handle"]'));
    await app.driver.actions().move({ origin: handle }).press().move({ x, y: 300, origin: Origin.VIEWPORT, duration: 50 }).release().perform();
  };
  // Right after an unlock the first press can reach the handle before the
  // page listens for it, so the drag is repeated until the width follows.
  const dragUntil = (what, x, want) => until(what, async () => {
    await dragTo(await x());
    return (await width()) === want;
  });
  await dragUntil("the minimum width", async () => 2, "180");
  await until("the stored minimum", async () => (await app.invoke("get_setting", { key: "sidebar_width" })).ok === "180");
  await dragUntil("the maximum width", async () => (await app.script("return window.innerWidth")) - 2, "500");
  await until("the stored maximum", async () => (await app.invoke("get_setting", { key: "sidebar_width" })).ok === "500");
  await h.lockPage();
  await h.unlockWith(STRONG);
  await until("the restored width", async () => (await width()) === "500");
});

async function menuEntry(tenant, label) {
  await app.driver.actions().contextClick(await tenantRow(tenant)).perform();
  await app.driver.actions().clear();
  await h.press(await app.driver.findElement(By.xpath(`//*[@role="menuitem" or self::button][normalize-space(.)=${JSON.stringify(label)}]`)));
}

// A one-pixel PNG for the logo upload.
function tinyPng(file) {
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(zlib.crc32(body));
    return Buffer.concat([len, body, crc]);
  };
  const ihdr = Buffer.from([0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0]);
  const pixels = zlib.deflateSync(Buffer.from([0, 0x6b, 0x8f, 0x71]));
  fs.writeFileSync(file, Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr), chunk("IDAT", pixels), chunk("IEND", Buffer.alloc(0)),
  ]));
}

test("tenants: create with a custom field, edit with a logo, favourite, merge, delete into the trash, filter",
  { skip: skipVault || (lacksTenants && "the tenant commands are not in this build") },
  async () => {
    await waitScreen("main");
    await click("Neu");
    await typeInto("Name", "Meier AG");
    await click("+ Weiteren Kontakt hinzufügen");
    await typeInto("Bezeichnung 1", "Buchhaltung");
    await typeInto("Wert 1", "Frau Roth");
    await app.screenshot("tenant-create.png");
    await click("Speichern");
    await until("the new tenant", () => tenantRow("Meier AG"));
    assert.ok((await h.toasts()).includes("Mandant angelegt"));
    const created = (await app.invoke("get_tenants")).ok.find((x) => x.name === "Meier AG");
    assert.deepEqual(JSON.parse(created.custom_fields), { Buchhaltung: "Frau Roth" });

    await menuEntry("Meier AG", "Bearbeiten");
    await until("the loaded form", async () => (await h.value("Name")) === "Meier AG");
    assert.equal(await h.value("Wert 1"), "Frau Roth");
    // The logo takes effect at once and is shown through the host's logo address.
    const png = path.join(app.home, "meier.png");
    tinyPng(png);
    await h.answerDialog(png);
    await click("Hochladen");
    const loaded = await until("the logo preview", () =>
      app.script(`const img = document.querySelector('[data-testid="logo-section"] img'); return img && img.complete && img.naturalWidth > 0 ? img.getAttribute("src") : null;`));
    assert.match(loaded, /^\/logos\/[^/]+\.png/);
    await typeInto("Name", "Meier & Co");
    await app.screenshot("tenant-edit.png");
    await click("Speichern");
    await until("the renamed tenant", () => tenantRow("Meier & Co"));
    await until("the logo in the list", () => app.script(`return document.querySelector('[data-tenant="Meier & Co"] img')?.naturalWidth > 0`));

    await h.press(await (await tenantRow("Meier & Co")).findElement(By.css('button[aria-label="Favorit"]')));
    await until("the favourite", async () => (await app.invoke("get_tenants")).ok.find((x) => x.id === created.id)?.is_favorite === true);

    assert.ok((await app.invoke("create_tenant", { input: { name: "Huber GmbH" } })).ok);
    await fetchTenants();
    await until("the second tenant", () => tenantRow("Huber GmbH"));
    await menuEntry("Huber GmbH", "Zusammenführen mit...");
    const dialog = await app.driver.findElement(By.css('[data-testid="merge-dialog"]'));
    assert.ok((await dialog.getText()).includes('Alle Daten von "Huber GmbH" werden zum Zielmandanten verschoben. "Huber GmbH" wird danach gelöscht.'));
    const select = await dialog.findElement(By.css("select"));
    const offered = await select.findElements(By.css("option"));
    assert.deepEqual(await Promise.all(offered.map((o) => o.getText())), ["Zielmandant wählen...", "Meier & Co"]);
    await offered[1].click();
    await app.screenshot("tenant-merge.png");
    await click("Zusammenführen");
    await until("the merged list", async () => JSON.stringify(await tenantNames()) === JSON.stringify(["Meier & Co"]));

    await menuEntry("Meier & Co", "Löschen");
    const message = await until("the confirmation", () =>
      app.script(`return document.querySelector('[role="alertdialog"], [role="dialog"]')?.textContent ?? null`),
    );
    assert.ok(message.includes('"Meier & Co" wirklich löschen? Der Eintrag wird 30 Tage im Papierkorb aufbewahrt.'), message);
    await app.screenshot("tenant-delete.png");
    const confirm = await app.driver.findElements(By.xpath(`//button[normalize-space(.)="Löschen"]`));
    await h.press(confirm[confirm.length - 1]);
    await until("the empty list", async () => (await tenantNames()).length === 0);
    assert.ok((await h.toasts()).includes("Mandant gelöscht (30 Tage im Papierkorb)"));
    assert.ok((await app.invoke("get_trash")).ok?.some((e) => JSON.stringify(e).includes("Meier & Co")), "the tenant is in the trash");

    for (const name of ["Alpha", "Beta", "Gamma", "Delta", "Meier AG"]) {
      assert.ok((await app.invoke("create_tenant", { input: { name } })).ok);
    }
    await fetchTenants();
    await until("five tenants", async () => (await tenantNames()).length === 5);
    assert.equal((await app.driver.findElements(By.css('[aria-label="Filtern..."]'))).length, 0, "no filter for five tenants");
    assert.ok((await app.invoke("create_tenant", { input: { name: "Omega" } })).ok);
    await fetchTenants();
    await until("six tenants", async () => (await tenantNames()).length === 6);
    await typeInto("Filtern...", "me");
    // Case is ignored: "me" finds "Meier AG" and "Omega".
    await until("the filtered list", async () => JSON.stringify(await tenantNames()) === '["Meier AG","Omega"]');
    await app.screenshot("tenant-filter.png");
  },
);
