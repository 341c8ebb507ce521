import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { openApp } from "../harness.mjs";

let app;
before(async () => {
  app = await openApp("services");
});
after(async () => {
  await app?.close();
});

test("a file chosen in the save dialog can be written, read and opened; nothing else", async () => {
  const target = path.join(app.home, "Bericht.txt");
  const other = path.join(app.home, "anderes.txt");
  fs.writeFileSync(other, "unchanged");
  assert.deepEqual(await app.invoke("test_queue_dialog_answers", { answers: [target] }), { ok: null });
  assert.deepEqual(await app.invoke("plugin:dialog|save", { title: "Speichern", defaultPath: "Bericht.txt" }), { ok: target });

  assert.deepEqual(await app.invoke("plugin:fs|write_text_file", { path: target, contents: "Grüße\n" }), { ok: null });
  assert.equal(fs.readFileSync(target, "utf8"), "Grüße\n");
  assert.deepEqual(await app.invoke("plugin:fs|read_text_file", { path: target }), { ok: "Grüße\n" });
  assert.deepEqual(await app.invoke("plugin:opener|open_path", { path: target }), { ok: null });
  const opened = await app.invoke("test_take_opened");
  assert.deepEqual(opened.ok, [{ command: "open_path", uri: `file://${encodeURI(target)}` }]);

  for (const p of [other, path.join(app.home, "sub", "..", "anderes.txt"), "/etc/hostname", "relative.txt"]) {
    const w = await app.invoke("plugin:fs|write_text_file", { path: p, contents: "x" });
    assert.ok(w.err?.startsWith("E_FORBIDDEN: path not allowed: "), `${p}: ${JSON.stringify(w)}`);
    const r = await app.invoke("plugin:fs|read_text_file", { path: p });
    assert.ok(r.err?.startsWith("E_FORBIDDEN: path not allowed: "), `${p}: ${JSON.stringify(r)}`);
  }
  assert.equal(fs.readFileSync(other, "utf8"), "unchanged");
  const o = await app.invoke("plugin:opener|open_path", { path: other });
  assert.ok(o.err?.startsWith("E_FORBIDDEN: path not allowed: "), JSON.stringify(o));
});

test("a file written from the save dialog is 0600 and never written through a link", async () => {
  // The recovery key and exports take this road: an existing 0644 file is
  // replaced by a 0600 one.
  const key = path.join(app.home, "Wiederherstellungsschluessel.txt");
  fs.writeFileSync(key, "alt");
  fs.chmodSync(key, 0o644);
  const victim = path.join(app.home, "victim.txt");
  fs.writeFileSync(victim, "unchanged");
  const link = path.join(app.home, "link.txt");
  fs.symlinkSync(victim, link);
  await app.invoke("test_queue_dialog_answers", { answers: [key, link] });
  assert.deepEqual(await app.invoke("plugin:dialog|save", { title: "Speichern" }), { ok: key });
  assert.deepEqual(await app.invoke("plugin:fs|write_text_file", { path: key, contents: "NEU" }), { ok: null });
  assert.equal(fs.readFileSync(key, "utf8"), "NEU");
  assert.equal(fs.statSync(key).mode & 0o777, 0o600);

  assert.deepEqual(await app.invoke("plugin:dialog|save", { title: "Speichern" }), { ok: link });
  const w = await app.invoke("plugin:fs|write_text_file", { path: link, contents: "x" });
  assert.ok(w.err?.includes("refused: it is a symbolic link"), JSON.stringify(w));
  assert.equal(fs.readFileSync(victim, "utf8"), "unchanged");
  assert.ok(fs.lstatSync(link).isSymbolicLink());
});

test("the open dialog admits reading of the chosen file, not writing", async () => {
  const chosen = path.join(app.home, "import.csv");
  fs.writeFileSync(chosen, "a;b\n1;2\n");
  await app.invoke("test_queue_dialog_answers", { answers: [[chosen], null] });
  assert.deepEqual(await app.invoke("plugin:dialog|open", { multiple: true }), { ok: [chosen] });
  assert.deepEqual(await app.invoke("plugin:dialog|open", {}), { ok: null });
  assert.deepEqual(await app.invoke("plugin:fs|exists", { path: chosen }), { ok: true });
  assert.deepEqual(await app.invoke("plugin:fs|read_file", { path: chosen }), { ok: Buffer.from("a;b\n1;2\n").toString("base64") });
  const lines = await app.invoke("plugin:fs|read_text_file_lines", { path: chosen });
  const got = [];
  for (;;) {
    const next = await app.invoke("plugin:fs|read_text_file_lines_next", { rid: lines.ok });
    if (next.ok.line === null) break;
    got.push(next.ok.line);
  }
  assert.deepEqual(got, ["a;b", "1;2"]);
  const w = await app.invoke("plugin:fs|write_text_file", { path: chosen, contents: "x" });
  assert.ok(w.err?.startsWith("E_FORBIDDEN"), JSON.stringify(w));
});

test("message dialogs answer from the queue", async () => {
  await app.invoke("test_queue_dialog_answers", { answers: ["Cancel"] });
  assert.deepEqual(await app.invoke("plugin:dialog|message", { message: "Wirklich?", buttons: "OkCancel" }), { ok: "Cancel" });
  const bad = await app.invoke("plugin:dialog|message", {});
  assert.ok(bad.err?.startsWith("invalid args `message` for command `plugin:dialog|message`: "), JSON.stringify(bad));
});

test("the opener admits mailto, tel and web URLs only; connection files in the temporary folder open", async () => {
  for (const url of ["mailto:support@example.com", "tel:+4930123456", "https://example.org/"]) {
    assert.deepEqual(await app.invoke("plugin:opener|open_url", { url }), { ok: null }, url);
  }
  for (const url of ["file:///etc/passwd", "javascript:alert(1)", "smb://server/share"]) {
    const r = await app.invoke("plugin:opener|open_url", { url });
    assert.equal(r.err, `E_FORBIDDEN: url not allowed: ${url}`);
  }
  const rdp = path.join(app.tmpdir, `brisel-connect-e2e-${process.pid}.rdp`);
  const txt = path.join(app.tmpdir, `brisel-connect-e2e-${process.pid}.txt`);
  fs.writeFileSync(rdp, "full address:s:host\n");
  fs.writeFileSync(txt, "x");
  try {
    assert.deepEqual(await app.invoke("plugin:opener|open_path", { path: rdp }), { ok: null });
    assert.ok((await app.invoke("plugin:opener|open_path", { path: txt })).err?.startsWith("E_FORBIDDEN"));
  } finally {
    fs.rmSync(rdp, { force: true });
    fs.rmSync(txt, { force: true });
  }
  const opened = (await app.invoke("test_take_opened")).ok.map((o) => o.uri);
  assert.deepEqual(opened, ["mailto:support@example.com", "tel:+4930123456", "https://example.org/", `file://${rdp}`]);
});

test("the page's HTTP requests admit HTTPS only", async () => {
  const plain = await app.invoke("plugin:http|fetch", { clientConfig: { method: "GET", url: "http://127.0.0.1:9/" } });
  assert.equal(plain.err, "E_FORBIDDEN: url not allowed on the configured scope: http://127.0.0.1:9/");
  const secure = await app.invoke("plugin:http|fetch", { clientConfig: { method: "GET", url: "https://127.0.0.1:9/" } });
  assert.equal(typeof secure.ok, "number");
  // Nothing listens there: the exchange fails as a network error, not a crash.
  const sent = await app.invoke("plugin:http|fetch_send", { rid: secure.ok });
  assert.ok(sent.err?.startsWith("E_NETWORK: "), JSON.stringify(sent));
});

test("path, window and event queries", async () => {
  assert.deepEqual(await app.invoke("plugin:path|join", { paths: ["/a", "b", "c.txt"] }), { ok: "/a/b/c.txt" });
  assert.deepEqual(await app.invoke("plugin:path|basename", { path: "/a/b/c.txt", ext: ".txt" }), { ok: "c" });
  assert.deepEqual(await app.invoke("plugin:path|extname", { path: "/a/b/c.txt" }), { ok: "txt" });
  assert.deepEqual(await app.invoke("plugin:path|resolve_directory", { directory: "appData" }), { ok: app.dataDir });
  assert.deepEqual(await app.invoke("plugin:window|get_all_windows"), { ok: ["main"] });
  const got = await app.asyncScript(`
    const done = arguments[0];
    window.__BRISEL__.listen("brisel:test", (e) => done(e.payload)).then(
      () => window.__BRISEL__.invoke("plugin:event|emit", { event: "brisel:test", payload: { n: 7 } }),
      (e) => done("ERR " + e));`);
  assert.deepEqual(got, { n: 7 });
});
