import assert from "node:assert/strict";
import fs from "node:fs";
import { after, before, test } from "node:test";
import { DIST, ORIGIN, openApp } from "../harness.mjs";

let app;
before(async () => {
  app = await openApp("window");
});
after(async () => {
  await app?.close();
});

// First in the file: the paths the app scheme served are those of the
// window's start alone.
test("the start asks the app scheme for each of its files once", async () => {
  await app.driver.wait(
    async () => app.script("return !!document.querySelector('[data-screen]:not([data-screen=splash])')"),
    10000,
  );
  const served = (await app.invoke("test_take_served")).ok;
  const page = fs.readFileSync(`${DIST}/index.html`, "utf8");
  const named = [...page.matchAll(/ (?:src|href)="(\/[^/"][^"]*)"/g)].map((m) => m[1]);
  const scripts = named.filter((p) => p.endsWith(".js"));
  assert.ok(scripts.length >= 2, `the page names its entry and preloaded modules: ${named}`);
  for (const p of scripts) assert.ok(served.includes(p), `${p} served (${served})`);
  const twice = served.filter((p, i) => served.indexOf(p) !== i);
  assert.deepEqual(twice, [], `served more than once, in order: ${served}`);
  // The log is taken, not kept.
  assert.deepEqual((await app.invoke("test_take_served")).ok, []);
});

test("the window shows the page from the app scheme", async () => {
  assert.equal(await app.driver.getTitle(), "BRISEL");
  assert.ok((await app.driver.getCurrentUrl()).startsWith(`${ORIGIN}/`));
  // The page started, and the bridge reaches the back end from it.
  await app.driver.wait(async () => app.script("return document.querySelector('[data-screen]') !== null"), 10000);
  const mode = await app.asyncScript(`
    const done = arguments[0];
    window.__BRISEL__.invoke("get_app_mode", {}).then((m) => done(m.data_path), (e) => done("failed: " + e));`);
  assert.match(mode, /brisel-data/);
  await app.screenshot("window-start.png");
});

test("the window is 1100 by 750 and titled BRISEL", async () => {
  const size = await app.invoke("plugin:window|inner_size");
  const scale = (await app.invoke("plugin:window|scale_factor")).ok;
  assert.deepEqual(size.ok, { width: 1100 * scale, height: 750 * scale });
  assert.deepEqual(await app.invoke("plugin:window|title"), { ok: "BRISEL" });
  assert.deepEqual(await app.invoke("plugin:window|is_resizable"), { ok: true });
  assert.deepEqual(await app.invoke("plugin:window|is_maximized"), { ok: false });
});

test("the page carries the policy with one hash per built script", async () => {
  const header = await app.asyncScript(`
    const done = arguments[0];
    fetch("/").then((r) => done(r.headers.get("content-security-policy")), (e) => done("fetch failed: " + e));`);
  // Every built script, the service worker at the root included.
  const scripts = [
    ...fs.readdirSync(`${DIST}/assets`).filter((f) => f.endsWith(".js")).map((f) => `/assets/${f}`),
    ...fs.readdirSync(DIST).filter((f) => f.endsWith(".js")).map((f) => `/${f}`),
  ];
  const scriptSrc = header.split("; ").find((d) => d.startsWith("script-src "));
  const sources = scriptSrc.split(" ").slice(1);
  assert.deepEqual(sources.slice(0, 2), ["'self'", "'wasm-unsafe-eval'"]);
  const hashes = sources.slice(2);
  assert.equal(hashes.length, scripts.length);
  // Each hash is the digest of a script as served.
  const served = await app.asyncScript(
    `
    const [names, done] = arguments;
    Promise.all(names.map(async (n) => {
      const bytes = await (await fetch(n)).arrayBuffer();
      const d = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes));
      return "'sha256-" + btoa(String.fromCharCode(...d)) + "'";
    })).then(done, (e) => done(String(e)));`,
    scripts,
  );
  assert.deepEqual([...served].sort(), [...hashes].sort());
  assert.match(header, /frame-ancestors 'none'/);
  assert.match(header, /default-src 'self'/);
});

test("paths without an asset answer the page, scripts come without a policy", async () => {
  const r = await app.asyncScript(`
    const done = arguments[0];
    (async () => {
      const out = {};
      for (const p of ["/tickets", "/icon-192.png", "/icon-512.png", "/"]) {
        const res = await fetch(p);
        const text = await res.text();
        out[p] = { csp: !!res.headers.get("content-security-policy"), page: text.includes('<div id="root">'), type: res.headers.get("content-type") };
      }
      const js = [...document.scripts].find((s) => s.src)?.src;
      const res = await fetch(js);
      out.script = { csp: res.headers.get("content-security-policy"), type: res.headers.get("content-type") };
      return out;
    })().then(done, (e) => done(String(e)));`);
  for (const p of ["/tickets", "/icon-192.png", "/icon-512.png", "/"]) {
    assert.deepEqual(r[p], { csp: true, page: true, type: "text/html; charset=utf-8" }, p);
  }
  assert.equal(r.script.csp, null);
  assert.equal(r.script.type, "text/javascript; charset=utf-8");
});
