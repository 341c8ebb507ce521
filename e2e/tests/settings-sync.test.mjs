// The device-sync panel of the "Sync & Geräte" tab in the real window: a peer
// of the test's own on 127.0.0.2 answers the preview, then the window's own
// server takes the fixed port and serves one connection from the window
// itself. The port is fixed, so every step lives in this one file, in order.
import assert from "node:assert/strict";
import net from "node:net";
import { after, test } from "node:test";
import { openApp } from "../harness.mjs";
import { pageHelpers, setUpUnlockedVault, until } from "../page.mjs";
import { settingsHelpers } from "../settings-page.mjs";

const STRONG = "Kl4r-Wass3r!Berg-2026";
const PORT = 9847;
const FOOTER =
  "Beide Geräte müssen im selben Netzwerk sein. Die Übertragung ist nicht verschlüsselt — nur in vertrauenswürdigen Netzen verwenden.";

const frame = (value) => {
  const body = Buffer.from(JSON.stringify(value));
  const head = Buffer.alloc(4);
  head.writeUInt32BE(body.length);
  return Buffer.concat([head, body]);
};

/** A peer on `host`:9847 that reads one manifest frame per connection and answers `preview`. */
function startPeer(host, preview) {
  const manifests = [];
  const server = net.createServer((socket) => {
    let got = Buffer.alloc(0);
    socket.on("data", (d) => {
      got = Buffer.concat([got, d]);
      if (got.length >= 4 && got.length >= 4 + got.readUInt32BE(0)) {
        manifests.push(JSON.parse(got.subarray(4, 4 + got.readUInt32BE(0)).toString()));
        socket.end(frame(preview));
      }
    });
    socket.on("error", () => {});
  });
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(PORT, host, () =>
      resolve({ manifests, stop: () => new Promise((done) => server.close(() => done())) }));
  });
}

const PREVIEW = {
  incoming: [{ entity_type: "tenant", entity_name: "Müller GmbH", action: "create", timestamp: "2026-12-01T10:00:00Z" }],
  outgoing: [{ entity_type: "credential", entity_name: "VPN-Zugang", action: "update", timestamp: "2026-12-02T10:00:00Z" }],
  conflicts: [{ entity_type: "contract", entity_name: "Wartungsvertrag", local_updated: "2026-12-03", remote_updated: "2026-12-04" }],
};

const app = await openApp("settings-sync");
let peer = null;
after(async () => {
  await peer?.stop();
  await app?.close();
});
const h = pageHelpers(app);
const s = settingsHelpers(app, h);

await until("the page's test hooks", () => app.script("return !!window.__briselTest"));
const skip = (await h.lacks("get_sync_status")) && "the device-sync commands are not in this build";
if (!skip) await setUpUnlockedVault(app, STRONG);

const ADDRESS = "IP-Adresse (z.B. 192.168.1.42)";
const toggle = () => s.within("device-sync", '[data-testid="sync-server-toggle"]');
const toggleText = async () => (await toggle()).getText();
const preview = () => s.text("sync-preview");
const connectTo = async (ip) => {
  await h.typeInto(ADDRESS, ip);
  await h.click("Verbinden");
};

test("a peer's preview shows its three kinds of entry; Jetzt synchronisieren shows the answer", { skip }, async () => {
  peer = await startPeer("127.0.0.2", PREVIEW);
  await s.openTab("Sync & Geräte", "device-sync");
  assert.equal(await s.text("sync-footer"), FOOTER);
  assert.equal(await toggleText(), "Aus");
  await connectTo("  127.0.0.2 ");
  await s.toast("Verbunden – Vorschau bereit");
  await until("the preview", async () => (await preview())?.includes("Konflikt"));
  const lines = await app.script(
    `return Array.from(document.querySelectorAll('[data-testid="sync-preview"] li')).map((li) => li.textContent)`);
  assert.deepEqual(lines, ["← Müller GmbH (create)", "→ VPN-Zugang (update)", "Wartungsvertrag (Konflikt)"]);
  assert.equal(peer.manifests.length, 1);
  assert.equal(typeof peer.manifests[0].device_id, "string");
  await app.screenshot("settings-sync-preview.png");

  await h.click("Jetzt synchronisieren");
  await s.toast("0 Änderungen synchronisiert");
  await until("the preview gone", async () => (await preview()) === null);
  assert.equal(peer.manifests.length, 2);
  await peer.stop();
  peer = null;
});

test("a closed port and a taken port give the back end's texts as error toasts", { skip }, async () => {
  await h.closeToasts();
  await s.openTab("Sync & Geräte", "device-sync");
  await connectTo("127.0.0.2");
  await until("the refusal", async () =>
    (await h.toasts()).some((t) => t.startsWith("E_IO: connection failed:") && t.endsWith("Is the sync server running on the other device?")));
  assert.equal(await preview(), null);

  // Held on every address, the port cannot be bound by the window's server.
  const holder = net.createServer();
  await new Promise((resolve) => holder.listen(PORT, "0.0.0.0", resolve));
  try {
    await h.closeToasts();
    await h.press(await toggle());
    await until("the refusal", async () => (await h.toasts()).some((t) => t.startsWith(`E_IO: port ${PORT} in use:`)));
    assert.equal(await toggleText(), "Aus");
  } finally {
    await new Promise((resolve) => holder.close(resolve));
  }
});

test("the own server: Aktiv with its address; it serves the window once and reads Aus when shown again", { skip }, async () => {
  await h.closeToasts();
  await s.openTab("Sync & Geräte", "device-sync");
  await h.press(await toggle());
  await s.toast("Sync-Server gestartet – warte auf Verbindung");
  await until("Aktiv", async () => (await toggleText()) === "Aktiv");
  const reachable = await s.text("sync-reachable");
  assert.equal(reachable, `Erreichbar unter 127.0.0.1:${PORT}Anderes Gerät kann sich jetzt verbinden.`);
  await app.screenshot("settings-sync-server.png");

  await connectTo("127.0.0.1");
  await s.toast("Verbunden – Vorschau bereit");
  await until("the empty preview", async () => (await preview()) === "Sync-VorschauBeide Geräte sind synchron – keine Änderungen.");
  assert.equal(await h.hasButton("Jetzt synchronisieren"), false);

  // Shown again, the status is read anew: the server has served its one peer.
  await s.openTab("Sicherheit", "security-tab");
  await s.openTab("Sync & Geräte", "device-sync");
  await until("Aus", async () => (await toggleText()) === "Aus");

  // Started again and stopped by the button.
  await h.press(await toggle());
  await until("Aktiv", async () => (await toggleText()) === "Aktiv");
  await h.press(await toggle());
  await s.toast("Sync-Server gestoppt");
  await until("Aus", async () => (await toggleText()) === "Aus");
  assert.equal(await s.text("sync-reachable"), null);
  assert.equal((await app.invoke("get_sync_status")).ok.is_server_running, false);
});
