// Measures the replay of the server mode's offline queue in the real window
// against the fake team server on 127.0.0.1: 500 queued writes sent through
// the back end's proxy, as a ratio to 500 direct proxy writes of the same
// size in the same run, with the shares of IndexedDB (one read-write
// transaction per record) and of opening the seals.
// Run: node bench/bench_offline_replay.mjs (its window gets a virtual display of its own)
// (needs a build with -DBRISEL_AUTOMATION=ON and e2e/node_modules).
import { openApp } from "../e2e/harness.mjs";
import { until } from "../e2e/page.mjs";
import { startFakeTeamServer } from "../e2e/fake-team-server/start.mjs";

const COUNT = 500;
const AUTH_KEY = "ab".repeat(32);

const fake = await startFakeTeamServer();
const app = await openApp("bench-offline-replay");
try {
  await until("the page's test hooks", () => app.script("return !!window.__briselTest"));
  await fake.control("users", { email: "bench@example.org", auth_key_hex: AUTH_KEY });
  const out = await app.asyncScript(`
    const [url, email, authKey, count, done] = arguments;
    (async () => {
      const t = window.__briselTest;
      const api = await t.serverApi();
      // Signing in through the proxy pins it to this server.
      const session = JSON.parse(await api.serverFetch(url + '/api/auth/login', 'POST', { body: JSON.stringify({ email, auth_key_hex: authKey }) }));
      const access = session.access_token;
      const refresh = session.refresh_token;
      const c = t.connection.getState();
      c.setMode('server');
      c.setServerUrl(url);
      c.setTokens(access, refresh);
      c.setAuthInfo({ userId: 'bench', orgId: 'org-1', role: 'admin', email: 'bench@example.org', displayName: 'B', authSalt: 's', fieldKeySalt: 's' });
      c.setFieldKey('42'.repeat(32));
      const offline = await t.offline();
      offline.stopRetryTimer();
      await offline.clearPendingOperations();
      const input = (i) => ({ input: { name: 'Bench ' + i, notes: 'x'.repeat(200) } });

      let t0 = performance.now();
      for (let i = 0; i < count; i++) {
        await api.serverFetch(url + '/api/tenants', 'POST', { body: JSON.stringify(input(i).input), token: access, headers: { 'Idempotency-Key': crypto.randomUUID() } });
      }
      const direct = performance.now() - t0;

      for (let i = 0; i < count; i++) await offline.queueOperation('create_tenant', input(i));
      offline.stopRetryTimer();
      t0 = performance.now();
      const result = await offline.syncPendingOperations();
      const replay = performance.now() - t0;

      // IndexedDB alone: one read of the pending records, then one read-write transaction per record.
      for (let i = 0; i < count; i++) await offline.queueOperation('create_tenant', input(i));
      offline.stopRetryTimer();
      t0 = performance.now();
      const records = await offline.getPendingOperations();
      for (const r of records) await offline.discardOperation(r.id);
      const store = performance.now() - t0;

      // The seals alone: the same AES-256-GCM opening for records of this size.
      const base = await crypto.subtle.importKey('raw', new Uint8Array(32), 'HKDF', false, ['deriveKey']);
      const key = await crypto.subtle.deriveKey({ name: 'HKDF', hash: 'SHA-256', salt: new Uint8Array(), info: new TextEncoder().encode('b') }, base, { name: 'AES-GCM', length: 256 }, false, ['encrypt', 'decrypt']);
      const iv = new Uint8Array(12);
      const sealed = await crypto.subtle.encrypt({ name: 'AES-GCM', iv, additionalData: new TextEncoder().encode('id') }, key, new TextEncoder().encode(JSON.stringify(input(0))));
      t0 = performance.now();
      for (let i = 0; i < count; i++) {
        JSON.parse(new TextDecoder().decode(await crypto.subtle.decrypt({ name: 'AES-GCM', iv, additionalData: new TextEncoder().encode('id') }, key, sealed)));
      }
      const open = performance.now() - t0;
      return { direct, replay, store, open, synced: result.synced };
    })().then(done, (e) => done(String(e)));`, fake.url, "bench@example.org", AUTH_KEY, COUNT);
  if (typeof out === "string") throw new Error(out);
  if (out.synced !== COUNT) throw new Error(`replayed ${out.synced} of ${COUNT}`);
  console.log(`direct proxy writes: ${out.direct.toFixed(0)} ms (${((COUNT * 1000) / out.direct).toFixed(0)} req/s)`);
  console.log(`replay of ${COUNT} queued writes: ${out.replay.toFixed(0)} ms (${((COUNT * 1000) / out.replay).toFixed(0)} req/s)`);
  console.log(`replay / direct: ${(out.replay / out.direct).toFixed(2)}`);
  console.log(`IndexedDB share: ${((100 * out.store) / out.replay).toFixed(1)} %, seal opening share: ${((100 * out.open) / out.replay).toFixed(1)} %`);
} finally {
  await app.close();
  await fake.stop();
}
