// Stored files through the real window's bridge: an attachment is uploaded,
// listed, previewed, opened (the automation build records what the opener
// would start instead of starting a program) and deleted with its copy.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { openApp } from "../harness.mjs";

const STRONG = "Kl4r-Wass3r!Berg-2026";
// A 1×1 PNG.
const PNG = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==",
  "base64",
);

let app;
before(async () => {
  app = await openApp("files");
  assert.ok(!(await app.invoke("setup_master_password", { password: STRONG })).err);
});
after(async () => {
  await app?.close();
});

test("an attachment is uploaded, previewed, opened through the recorder and deleted with its copy", async () => {
  const source = path.join(app.home, "Netzplan 1.png");
  fs.writeFileSync(source, PNG);
  const up = await app.invoke("upload_attachment", { entityType: "credential", entityId: "c1", sourcePath: source });
  assert.ok(up.ok, JSON.stringify(up));
  assert.equal(up.ok.file_name, "Netzplan 1.png");
  assert.equal(up.ok.mime_type, "image/png");
  const copy = path.join(app.dataDir, up.ok.file_path);
  assert.deepEqual(fs.readFileSync(copy), PNG);

  const listed = await app.invoke("get_attachments", { entityType: "credential", entityId: "c1" });
  assert.deepEqual(listed.ok.map((a) => a.id), [up.ok.id]);
  const preview = await app.invoke("get_attachment_preview", { id: up.ok.id });
  assert.deepEqual(preview.ok, { id: up.ok.id, mime_type: "image/png", data_base64: PNG.toString("base64") });

  assert.deepEqual(await app.invoke("open_attachment", { id: up.ok.id }), { ok: copy });
  const opened = await app.invoke("test_take_opened");
  assert.deepEqual(opened.ok, [{ command: "open_file", uri: `file://${encodeURI(copy)}` }]);

  assert.deepEqual(await app.invoke("delete_attachment", { id: up.ok.id }), { ok: null });
  assert.equal(fs.existsSync(copy), false);
  assert.deepEqual((await app.invoke("get_attachments", { entityType: "credential", entityId: "c1" })).ok, []);
});
