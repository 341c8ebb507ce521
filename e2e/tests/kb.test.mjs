// The knowledge-base panel of the tenant workspace in the real window: an
// article is written, changed, its older version restored and it goes into
// the trash; a focus request (as the global search sends it) opens an article.
import assert from "node:assert/strict";
import { after, test } from "node:test";
import { By } from "selenium-webdriver";
import { openApp } from "../harness.mjs";
import { openTenantWorkspace, pageHelpers, setUpUnlockedVault, until } from "../page.mjs";

const STRONG = "Kl4r-Wass3r!Berg-2026";

const app = await openApp("kb");
after(async () => {
  await app?.close();
});
const h = pageHelpers(app);
await until("the page's test hooks", () => app.script("return !!window.__briselTest"));

const lacks = (await h.lacks("check_first_run")) || (await h.lacks("get_tenants")) || (await h.lacks("get_kb_articles"));
const skip = lacks && "the vault, tenant or knowledge-base commands are not in this build";

if (!lacks) await setUpUnlockedVault(app, STRONG);

const seed = async (cmd, args) => {
  const r = await app.invoke(cmd, args);
  assert.ok(!r.err, `${cmd}: ${r.err}`);
  return r.ok;
};
const openTenant = (id) => openTenantWorkspace(app, id);
const TITLE = "Titel, z.B. Neuen Arbeitsplatz einrichten";
const CONTENT = "Anleitung / Doku — Inhalt wird verschlüsselt gespeichert";
const articles = () => app.script(`return [...document.querySelectorAll("[data-kb-article]")].map((e) => e.getAttribute("data-kb-article"))`);
const waitToast = (text) => until(`the toast ${text}`, async () => (await h.toasts()).includes(text));

test("write, change, restore a version and delete an article", { skip }, async () => {
  const tenant = await seed("create_tenant", { input: { name: "Wissen GmbH" } });
  await openTenant(tenant.id);
  await h.openSection("kb");
  await until("the empty list", () => app.driver.findElement(By.css('[data-testid="kb-empty"]')));

  await h.click("Neuer Artikel");
  assert.equal(await h.enabled("Speichern"), false, "no save without a title");
  await h.typeInto(TITLE, "VPN einrichten");
  await h.typeInto(CONTENT, "Erst den Client installieren.");
  await h.typeInto("Tags (tag1, tag2)", "netz, vpn");
  await h.click("Speichern");
  await waitToast("Artikel gespeichert");
  await until("the article in the list", async () => JSON.stringify(await articles()) === '["VPN einrichten"]');
  assert.deepEqual(await app.script(`return [...document.querySelectorAll("[data-kb-tag]")].map((e) => e.textContent)`), ["netz", "vpn"]);
  await app.screenshot("kb-list.png");

  await h.press(await app.driver.findElement(By.css('[data-kb-article="VPN einrichten"]')));
  await until("the editor", async () => (await h.value(TITLE)) === "VPN einrichten");
  await h.typeInto(TITLE, "VPN einrichten (neu)");
  await h.typeInto(CONTENT, "Client 2.0 installieren.");
  await h.click("Speichern");
  await until("the changed article", async () => JSON.stringify(await articles()) === '["VPN einrichten (neu)"]');
  assert.match(await app.script(`return document.querySelector("[data-kb-article]").textContent`), /v2 · \d{2}\.\d{2}\.\d{4}/);

  await h.press(await app.driver.findElement(By.css("[data-kb-article]")));
  await until("the editor", async () => (await h.value(CONTENT)) === "Client 2.0 installieren.");
  await h.click("Versionen");
  await until("version 1 listed", () => app.driver.findElement(By.css('[data-kb-version="1"]')));
  await app.screenshot("kb-versions.png");
  await h.press(await app.driver.findElement(By.css('[data-kb-version="1"] button')));
  await waitToast("Version 1 wiederhergestellt");
  assert.equal(await h.value(TITLE), "VPN einrichten");
  assert.equal(await h.value(CONTENT), "Erst den Client installieren.");
  await app.screenshot("kb-restored.png");
  const stored = await seed("get_kb_articles", { tenantId: tenant.id });
  assert.equal(stored[0].version, 3);

  await h.click("Löschen");
  await h.press(await app.driver.findElement(By.css('[data-testid="confirm-dialog-confirm"]')));
  await waitToast("Artikel in den Papierkorb verschoben");
  await until("the empty list again", () => app.driver.findElement(By.css('[data-testid="kb-empty"]')));
  const trash = await seed("get_trash", {});
  assert.ok(trash.some((e) => e.entity_type === "kb_article"), "the article is in the trash");
  await h.closeToasts();
});

test("a focus request opens the article it names", { skip }, async () => {
  const tenant = await seed("create_tenant", { input: { name: "Fokus AG" } });
  const article = await seed("create_kb_article", { input: { tenant_id: tenant.id, title: "Drucker", content: "Treiber 5" } });
  await openTenant(tenant.id);
  await app.script(
    `window.__briselTest.focus.getState().focusEntity({ tenantId: ${JSON.stringify(tenant.id)}, section: "kb", entityId: ${JSON.stringify(article.id)}, action: "highlight" })`,
  );
  await until("the article in the editor", async () => (await app.driver.findElements(By.css('[data-testid="kb-editor"]'))).length === 1);
  assert.equal(await h.value(TITLE), "Drucker");
  assert.equal(await h.value(CONTENT), "Treiber 5");
  await until("the request handled", () => app.script("return window.__briselTest.focus.getState().pendingFocus === null"));
  await app.screenshot("kb-focus.png");
});
