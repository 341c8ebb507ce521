// Server mode in the real window against the fake team server on 127.0.0.1:
// the page's commands as REST requests through the back end's proxy, token
// renewal, the conflict toast, file transfers, the proxy's pin to the
// signed-in server, and no server module loaded in local mode.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, test } from "node:test";
import { By } from "selenium-webdriver";
import { openTenantWorkspace, setUpUnlockedVault, until } from "../page.mjs";
import { openTeamWindow } from "../team-window.mjs";

const EMAIL = "admin@example.org";
const KEY = "cd".repeat(32);

const w = await openTeamWindow("server-transport", { servers: 2 });
const { app, h, inPage } = w;
const [fake, other] = w.fakes;
const dir = fs.mkdtempSync(path.join(os.tmpdir(), "brisel-server-files-"));
after(() => fs.rmSync(dir, { recursive: true, force: true }));
// The requests of the page's commands; the live channel's sign-in also reads
// the sync state, at a moment of its own (late on a loaded machine).
const log = async () => (await fake.log()).filter((l) => l.path !== "/api/sync/state");
const resources = () => app.script("return performance.getEntriesByType('resource').map((e) => e.name)");
// What the page has loaded: the resource-timing entries and the module
// preloads that the bundler's loader adds before each on-demand chunk.
const loaded = () =>
  app.script(`return [...performance.getEntriesByType('resource').map((e) => e.name),
    ...[...document.querySelectorAll('link[rel="modulepreload"], script[src]')].map((l) => l.href || l.src)]`);

test("local mode loads no server module", async () => {
  // A local session that has sent its commands.
  await setUpUnlockedVault(app, "Kl4r-Wass3r!Berg-2026");
  await h.waitScreen("main");
  assert.ok(!(await app.invoke("create_tenant", { input: { name: "Lokal" } })).err);
  await app.script("return window.__briselTest.tenants.getState().fetchTenants()");
  const names = await loaded();
  assert.deepEqual(names.filter((n) => /http-client|server-files/.test(n)), []);
});

test("server mode through the proxy pinned to the signed-in server", async (t) => {
  await fake.control("users", { email: EMAIL, auth_key_hex: KEY });
  const [acme] = await fake.control("seed", { collection: "tenants", rows: [{ name: "Acme" }, { name: "Beta" }] });
  // The stored connection, read when the page starts.
  await w.enterServerMode();
  assert.equal(await app.script("return window.__briselTest.connection.getState().isServerMode()"), true);

  // The session: the sign-in through the proxy, which pins the server.
  const session = await inPage(
    `const text = await t.api.serverFetch(a[0] + "/api/auth/login", "POST", { body: JSON.stringify({ email: a[1], auth_key_hex: a[2] }) });
     const s = JSON.parse(text);
     const c = t.connection.getState();
     c.setTokens(s.access_token, s.refresh_token);
     c.setAuthInfo({ userId: s.user.id, orgId: s.user.org_id, role: s.user.role, email: s.user.email,
       displayName: s.user.display_name, authSalt: s.auth_salt, fieldKeySalt: s.field_key_salt });
     c.setFieldKey("00".repeat(32));
     t.auth.setState({ isFirstRun: false, isLoading: false, isLocked: false });
     return s.access_token;`,
    fake.url, EMAIL, KEY,
  );
  assert.ok(session.ok, session.err);

  await t.test("the tenant list comes from the server with the bearer token", async () => {
    await h.waitScreen("main");
    await until("the tenants", async () =>
      JSON.stringify(await app.script("return [...document.querySelectorAll('[data-tenant]')].map((e) => e.getAttribute('data-tenant'))")) ===
      '["Acme","Beta"]');
    const reads = (await log()).filter((l) => l.method === "GET" && l.path === "/api/tenants");
    assert.ok(reads.length >= 1);
    assert.equal(reads[0].authorization, `Bearer ${session.ok}`);
  });

  await t.test("an expired token is renewed once", async () => {
    await fake.control("clear-log");
    await fake.control("expire-tokens");
    const r = await inPage("return (await t.api.getTenants()).length");
    assert.deepEqual(r, { ok: 2 });
    const paths = (await log()).map((l) => `${l.method} ${l.path}`);
    assert.deepEqual(paths, ["GET /api/tenants", "POST /api/auth/refresh", "GET /api/tenants"]);
  });

  await t.test("a conflict shows the conflict toast", async () => {
    await h.closeToasts();
    await fake.control("fail", { method: "PUT", prefix: "/api/tenants/", count: 1, status: 409, body: "Version conflict" });
    const r = await inPage("return t.api.updateTenant(a[0], { name: 'Acme 2' })", acme.id);
    assert.equal(r.err, "E_HTTP_409: Version conflict");
    const text = await app.script("return window.__briselTest.i18n.t('errors.conflict')");
    await until("the conflict toast", async () => (await h.toasts()).includes(text));
  });

  await t.test("an unmapped command sends nothing", async () => {
    await fake.control("clear-log");
    const r = await inPage("return t.api.getKbArticles(null)");
    assert.equal(r.err, "Command 'get_kb_articles' not available in server mode");
    assert.deepEqual(await log(), []);
  });

  await t.test("a document goes up and comes down through the proxy", async () => {
    const bytes = Buffer.from(Array.from({ length: 70_000 }, (_, i) => (i * 131 + (i >> 8)) & 0xff));
    const file = path.join(dir, "Bericht.pdf");
    fs.writeFileSync(file, bytes);
    await openTenantWorkspace(app, acme.id);
    await h.openSection("documents");
    await until("the panel", () => app.driver.findElement(By.css('[data-testid="documents-panel"]')));
    await fake.control("clear-log");
    await h.answerDialog([file]);
    await h.click("Datei hochladen");
    await until("the upload", async () => (await log()).some((l) => l.path.endsWith("/upload")));
    const entries = await log();
    const created = entries.find((l) => l.method === "POST" && l.path === `/api/tenants/${acme.id}/documents`);
    assert.deepEqual(JSON.parse(created.body), { tenant_id: acme.id, title: "Bericht.pdf" });
    const upload = entries.find((l) => l.path.endsWith("/upload"));
    assert.deepEqual(upload.parts, [{ name: "file", filename: "Bericht.pdf", content_type: "application/pdf", size: bytes.length }]);
    assert.equal(upload.authorization, `Bearer ${await app.script("return window.__briselTest.connection.getState().accessToken")}`);
    const id = decodeURIComponent(upload.path.split("/")[3]);
    const down = await inPage(
      `// The download is offered as an object address; the Blob behind it holds the bytes.
       let offered = null;
       const create = URL.createObjectURL;
       URL.createObjectURL = (blob) => { offered = blob; return create.call(URL, blob); };
       try { await t.api.openDocumentFile(a[0], "Bericht.pdf"); } finally { URL.createObjectURL = create; }
       const buf = new Uint8Array(await offered.arrayBuffer());
       let s = ""; for (const b of buf) s += String.fromCharCode(b);
       return { type: offered.type, data: btoa(s) };`,
      id,
    );
    assert.ok(down.ok, down.err);
    assert.deepEqual(down.ok, { type: "application/pdf", data: bytes.toString("base64") });
    assert.ok((await log()).some((l) => l.method === "GET" && l.path === `/api/documents/${id}/download`));
  });

  await t.test("the server modules load in server mode, so their absence above means something", async () => {
    const names = await loaded();
    assert.ok(names.some((n) => n.includes("/http-client-")), JSON.stringify(names));
    assert.ok(names.some((n) => n.includes("/server-files-")), JSON.stringify(names));
  });

  await t.test("other addresses reach the page as the proxy's refusals", async () => {
    const cases = [
      [other.url, `E_VALIDATION: origin ${other.url} is not the connected server ${fake.url}`],
      ["http://example.com", "E_VALIDATION: plain HTTP to public hosts is blocked — use HTTPS"],
    ];
    for (const [address, text] of cases) {
      const before = (await resources()).length;
      const r = await inPage(
        `const c = t.connection.getState(); const keep = c.serverUrl; c.setServerUrl(a[0]);
         try { return await t.api.getTenants(); } finally { t.connection.getState().setServerUrl(keep); }`,
        address,
      );
      assert.equal(r.err, text, address);
      // No request of the page's own follows the refusal.
      const after = (await resources()).slice(before);
      assert.deepEqual(after.filter((n) => n.startsWith(address)), [], address);
    }
    assert.deepEqual(await other.log(), []);
  });
});
