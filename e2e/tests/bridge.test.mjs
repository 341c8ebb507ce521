import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { openApp, sleep } from "../harness.mjs";

let app;
before(async () => {
  app = await openApp("bridge");
});
after(async () => {
  await app?.close();
});

test("commands answer through the bridge, failures as plain strings", async () => {
  const mode = await app.invoke("get_app_mode");
  assert.ok(mode.ok, JSON.stringify(mode));
  assert.equal(mode.ok.data_path, `${app.dataDir}`);
  // WebDriver's own transport may reorder members, so the order is read in the page.
  const keys = await app.asyncScript(`
    const done = arguments[0];
    window.__BRISEL__.invoke("get_app_mode").then((v) => done(Object.keys(v)), (e) => done(["ERR " + e]));`);
  assert.deepEqual(keys, ["mode", "data_path"]);

  assert.deepEqual(await app.invoke("no_such"), { err: "Command no_such not found", type: "string" });
  for (const name of ["Get_app_mode", "get_app_mode ", ""]) {
    assert.deepEqual(await app.invoke(name), { err: `Command ${name} not found`, type: "string" });
  }
});

test("missing arguments reject with the reader's text", async (t) => {
  const r = await app.invoke("get_setting", {});
  if (r.err === "Command get_setting not found") {
    t.skip("get_setting is not built yet");
    return;
  }
  assert.equal(r.type, "string");
  assert.ok(r.err.startsWith("invalid args `key` for command `get_setting`: "), r.err);
});

test("host services need a grant of the permission tables", async () => {
  for (const cmd of ["plugin:process|exit", "plugin:window|set_title", "plugin:window|close", "plugin:fs|remove", "plugin:shell|execute"]) {
    assert.deepEqual(await app.invoke(cmd, {}), { err: `Command ${cmd} not allowed by ACL`, type: "string" }, cmd);
  }
  assert.deepEqual(await app.invoke("plugin:app|version"), { ok: "2610.1.0" });
  assert.deepEqual(await app.invoke("plugin:app|name"), { ok: "BRISEL" });
  assert.deepEqual(await app.invoke("plugin:app|identifier"), { ok: "com.brisel.app" });
  // Granted, but no command of the service: it reaches nothing.
  assert.deepEqual(await app.invoke("plugin:fs|scope-app-index"), { err: "Command plugin:fs|scope-app-index not found", type: "string" });
});

test("answers keep their member order and large values arrive whole", async () => {
  const value = { z: 1, a: [3, 2, 1], m: { y: "ü", b: null } };
  const r = await app.asyncScript(`
    const [v, done] = arguments;
    window.__BRISEL__.invoke("test_echo", { value: v }).then((x) => done(JSON.stringify(x)), (e) => done("ERR " + e));`, value);
  assert.equal(r, JSON.stringify(value));
  const big = await app.asyncScript(`
    const done = arguments[0];
    window.__BRISEL__.invoke("test_big_answer", { bytes: 10000000 }).then((x) => done(x.data.length), (e) => done("ERR " + e));`);
  assert.equal(big, 10000000);
});

test("an asynchronous command answers after a synchronous one sent later, without blocking it", async () => {
  const order = await app.asyncScript(`
    const done = arguments[0];
    const order = [];
    const b = window.__BRISEL__;
    const slow = b.invoke("test_sleep_async", { ms: 1500 }).then(() => order.push("async"));
    const quick = b.invoke("test_sleep", { ms: 50 }).then(() => order.push("sync"));
    Promise.all([slow, quick]).then(() => done(order), (e) => done(["ERR " + e]));`);
  assert.deepEqual(order, ["sync", "async"]);
});

test("synchronous commands run one at a time in arrival order while the page keeps painting", async () => {
  const r = await app.asyncScript(`
    const done = arguments[0];
    const b = window.__BRISEL__;
    const order = [];
    let frames = 0;
    let painting = true;
    const tick = () => { frames++; if (painting) requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
    const t0 = performance.now();
    const first = b.invoke("test_sleep", { ms: 800 }).then(() => order.push(["first", performance.now() - t0]));
    const second = b.invoke("test_sleep", { ms: 10 }).then(() => order.push(["second", performance.now() - t0]));
    Promise.all([first, second]).then(() => { painting = false; done({ order, frames }); }, (e) => done("ERR " + e));`);
  assert.deepEqual(r.order.map((o) => o[0]), ["first", "second"]);
  // The second waited for the first: they never overlap.
  assert.ok(r.order[1][1] >= 800, JSON.stringify(r.order));
  assert.ok(r.frames > 10, `only ${r.frames} frames painted during the commands`);
});

test("a page reload while a reply is pending does not crash", async () => {
  await app.script(`window.__BRISEL__.invoke("test_sleep", { ms: 1000 }); window.__BRISEL__.invoke("test_sleep_async", { ms: 1000 }); location.reload();`);
  await sleep(300);
  await app.waitForPage();
  await sleep(1200);
  const mode = await app.invoke("get_app_mode");
  assert.ok(mode.ok, JSON.stringify(mode));
});

test("arguments nested more than 512 levels are refused at the bridge, and the window lives on", async () => {
  const replies = await app.asyncScript(`
    const done = arguments[0];
    const channel = window.webkit.messageHandlers.brisel;
    const message = (levels) =>
      '{"cmd":"get_app_mode","args":{"deep":' + "[".repeat(levels - 1) + "]".repeat(levels - 1) + "}}";
    (async () => {
      const out = [];
      for (const levels of [512, 513, 1000000]) {
        // The host's answer is the message of the reply's rejection.
        const reply = await channel.postMessage(message(levels)).then(() => "resolved", (e) => e.message);
        out.push(reply.slice(0, 1) === "o" ? "ok" : reply.slice(1));
      }
      return out;
    })().then(done, (e) => done(["ERR " + e]));`);
  const tooDeep = "E_VALIDATION: JSON nested too deeply (more than 512 levels)";
  assert.deepEqual(replies, ["ok", tooDeep, tooDeep]);
  assert.ok((await app.invoke("get_app_mode")).ok);
});

test("an answer that comes after WebKit dropped its idle script context arrives whole, and the window lives on", async () => {
  // WebKit keeps the context it reads script messages and replies in for ten
  // idle seconds; a command alone in the window for longer outlives it, and
  // the next message finds a new one.
  // A failure queued behind the sleep on the command thread answers late too.
  const late = await app.asyncScript(`
    const done = arguments[0];
    const b = window.__BRISEL__;
    const slow = b.invoke("test_sleep", { ms: 11000 });
    const failing = b.invoke("get_setting", {}).then(() => "resolved", (e) => e);
    Promise.all([slow, failing]).then(([s, f]) => done({ slept: s.slept, failure: f }), (e) => done({ err: String(e) }));`);
  assert.equal(late.slept, 11000, JSON.stringify(late));
  assert.match(late.failure, /^invalid args `key` for command `get_setting`: /);
  const value = { a: "ä€𝄞", b: [1, 2, null], c: "\u0000" };
  assert.deepEqual((await app.invoke("test_echo", { value })).ok, value);
  const big = await app.asyncScript(`
    const done = arguments[0];
    window.__BRISEL__.invoke("test_big_answer", { bytes: 1000000 }).then((x) => done(x.data.length), (e) => done("ERR " + e));`);
  assert.equal(big, 1000000);
});
