import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import zlib from "node:zlib";
import { after, before, test } from "node:test";
import { ORIGIN, openApp, sleep } from "../harness.mjs";

let app;
before(async () => {
  app = await openApp("security");
});
after(async () => {
  await app?.close();
});

// A 2 x 2 PNG, built here so the test needs no binary fixture.
function tinyPng() {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([len, body, sum]);
  };
  const ihdr = Buffer.from([0, 0, 0, 2, 0, 0, 0, 2, 8, 2, 0, 0, 0]);
  const raw = Buffer.from([0, 255, 0, 0, 0, 255, 0, 0, 0, 0, 255, 255, 255, 255]);
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk("IHDR", ihdr), chunk("IDAT", zlib.deflateSync(raw)), chunk("IEND", Buffer.alloc(0))]);
}

test("an inline script and eval are blocked, WebAssembly runs", async () => {
  const r = await app.asyncScript(`
    const done = arguments[0];
    const violations = [];
    document.addEventListener("securitypolicyviolation", (e) => violations.push(e.violatedDirective));
    const s = document.createElement("script");
    s.textContent = "window.__inlineRan = true;";
    document.body.appendChild(s);
    let evalResult;
    try { evalResult = eval("1 + 1"); } catch (e) { evalResult = e.name; }
    let fnResult;
    try { fnResult = new Function("return 2")(); } catch (e) { fnResult = e.name; }
    // (module (func (export "add") (param i32 i32) (result i32) local.get 0 local.get 1 i32.add))
    const wasm = new Uint8Array([0,97,115,109,1,0,0,0,1,7,1,96,2,127,127,1,127,3,2,1,0,7,7,1,3,97,100,100,0,0,10,9,1,7,0,32,0,32,1,106,11]);
    WebAssembly.instantiate(wasm).then(
      (m) => m.instance.exports.add(20, 22),
      (e) => "wasm failed: " + e,
    ).then((wasmResult) => setTimeout(() => done({ inline: window.__inlineRan === true, evalResult, fnResult, wasmResult, violations }), 200));`);
  assert.equal(r.inline, false);
  assert.equal(r.evalResult, "EvalError");
  assert.equal(r.fnResult, "EvalError");
  assert.equal(r.wasmResult, 42);
  assert.ok(r.violations.some((d) => d.startsWith("script-src")), JSON.stringify(r.violations));
});

test("a navigation to another origin is refused", async () => {
  await app.script(`location.href = "https://example.org/";`);
  await sleep(1500);
  assert.ok((await app.driver.getCurrentUrl()).startsWith(`${ORIGIN}/`));
  await app.script(`location.href = "file:///etc/passwd";`);
  await sleep(800);
  assert.ok((await app.driver.getCurrentUrl()).startsWith(`${ORIGIN}/`));
  // The bridge still answers: the page was never replaced.
  assert.ok((await app.invoke("get_app_mode")).ok);
});

test("a page that is not the application's own reaches no command", async () => {
  await app.driver.get("about:blank");
  const r = await app.asyncScript(`
    const done = arguments[0];
    const channel = window.webkit.messageHandlers.brisel;
    channel.postMessage(JSON.stringify({ cmd: "get_app_mode", args: {} })).then(() => done("resolved"), (e) => done(e.message));`);
  assert.equal(r, "eCommand get_app_mode not allowed by ACL");
  await app.driver.get(`${ORIGIN}/`);
  await app.waitForPage();
  assert.ok((await app.invoke("get_app_mode")).ok);
});

test("frames of another origin are refused by the policy", async () => {
  const r = await app.asyncScript(`
    const done = arguments[0];
    const violations = [];
    document.addEventListener("securitypolicyviolation", (e) => violations.push(e.violatedDirective + " " + e.blockedURI));
    const f = document.createElement("iframe");
    f.src = "https://example.org/";
    document.body.appendChild(f);
    setTimeout(() => { f.remove(); done(violations); }, 800);`);
  assert.ok(r.some((v) => v.startsWith("frame-src") || v.startsWith("default-src")), JSON.stringify(r));
});

test("local storage and IndexedDB work under the app scheme", async () => {
  const r = await app.asyncScript(`
    const done = arguments[0];
    localStorage.setItem("brisel-test", "1");
    const open = indexedDB.open("brisel-e2e", 1);
    open.onupgradeneeded = () => open.result.createObjectStore("s");
    open.onerror = () => done({ ls: localStorage.getItem("brisel-test"), idb: "error " + open.error });
    open.onsuccess = () => {
      const tx = open.result.transaction("s", "readwrite");
      tx.objectStore("s").put("v", "k");
      tx.oncomplete = () => done({ ls: localStorage.getItem("brisel-test"), idb: "ok", sw: "serviceWorker" in navigator });
      tx.onerror = () => done({ ls: localStorage.getItem("brisel-test"), idb: "tx error" });
    };`);
  assert.equal(r.ls, "1");
  assert.equal(r.idb, "ok");
  // Web data of the view lives under the data directory.
  assert.ok(fs.existsSync(path.join(app.dataDir, "webview")));
});

test("tenant logos come from the data directory's logos folder, plain names only", async () => {
  fs.mkdirSync(path.join(app.dataDir, "logos"), { recursive: true });
  fs.writeFileSync(path.join(app.dataDir, "logos", "tenant 1.png"), tinyPng());
  fs.writeFileSync(path.join(app.dataDir, "secret.png"), tinyPng());
  const r = await app.asyncScript(`
    const done = arguments[0];
    const load = (src) => new Promise((resolve) => {
      const img = new Image();
      img.onload = () => resolve(img.naturalWidth);
      img.onerror = () => resolve("error");
      img.src = src;
    });
    Promise.all([load("/logos/tenant%201.png"), load("/logos/..%2Fsecret.png"), load("/logos/missing.png")]).then(done);`);
  assert.deepEqual(r, [2, "error", "error"]);
});
