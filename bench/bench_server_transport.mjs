// Measures server mode in the real window against the fake team server on
// 127.0.0.1: 1,000 `get_tenants` through the proxy against a plain
// `server_fetch` of /api/health in the same run, and a 50 MB document up and
// down (throughput, peak memory of the web process and the back end, and
// whether the page's timers kept firing meanwhile).
// Run: node bench/bench_server_transport.mjs (its window gets a virtual display of its own)
// (needs a build with -DBRISEL_AUTOMATION=ON and e2e/node_modules).
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { openApp } from "../e2e/harness.mjs";
import { pageHelpers, until } from "../e2e/page.mjs";
import { startFakeTeamServer } from "../e2e/fake-team-server/start.mjs";
import { fmt, stats } from "./stats.mjs";

const ROUNDS = 1000;
const FILE_BYTES = 50 * 1024 * 1024;

// Peak resident memory (VmHWM, KiB) of the processes whose command line names `pattern`.
function peakKiB(pattern) {
  const out = {};
  for (const pid of fs.readdirSync("/proc").filter((d) => /^\d+$/.test(d))) {
    try {
      const cmd = fs.readFileSync(`/proc/${pid}/cmdline`, "utf8");
      if (!cmd.includes(pattern)) continue;
      const hwm = /VmHWM:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, "utf8"));
      if (hwm) out[pid] = Number(hwm[1]);
    } catch {
      // the process ended meanwhile
    }
  }
  return out;
}

const fake = await startFakeTeamServer();
const app = await openApp("bench-server-transport");
const dir = fs.mkdtempSync(path.join(os.tmpdir(), "brisel-bench-server-"));
try {
  await until("the page's test hooks", () => app.script("return !!window.__briselTest"));
  await fake.control("users", { email: "b@example.org", auth_key_hex: "ef".repeat(32) });
  const [tenant] = await fake.control("seed", {
    collection: "tenants",
    rows: Array.from({ length: 50 }, (_, i) => ({ name: `Kunde ${i}` })),
  });
  await app.script(
    "localStorage.setItem('brisel-connection', JSON.stringify({ state: { mode: 'server', serverUrl: arguments[0] }, version: 0 }))",
    fake.url,
  );
  await app.driver.navigate().refresh();
  await until("the page's test hooks", () => app.script("return !!window.__briselTest"));
  const run = (body, ...args) =>
    app.asyncScript(
      `const done = arguments[arguments.length - 1]; const t = window.__briselTest;
       (async (...a) => { ${body} })(...Array.from(arguments).slice(0, -1)).then(done, (e) => done({ err: String(e) }));`,
      ...args,
    );
  const signed = await run(
    `const s = JSON.parse(await t.api.serverFetch(a[0] + "/api/auth/login", "POST", { body: JSON.stringify({ email: "b@example.org", auth_key_hex: a[1] }) }));
     t.connection.getState().setTokens(s.access_token, s.refresh_token);
     t.connection.getState().setFieldKey("00".repeat(32));
     return true;`,
    fake.url, "ef".repeat(32),
  );
  if (signed !== true) throw new Error(JSON.stringify(signed));

  const times = await run(
    `const out = { health: [], tenants: [] };
     for (let i = 0; i < a[0] + 20; i++) {
       let at = performance.now();
       await t.api.serverFetch(a[1] + "/api/health", "GET");
       const health = performance.now() - at;
       at = performance.now();
       await t.api.getTenants();
       const tenants = performance.now() - at;
       if (i >= 20) { out.health.push(health); out.tenants.push(tenants); }
     }
     return out;`,
    ROUNDS, fake.url,
  );
  if (times.err) throw new Error(times.err);
  const health = stats(times.health);
  const tenants = stats(times.tenants);
  const p95 = (samples) => [...samples].sort((a, b) => a - b)[Math.floor(0.95 * samples.length)];
  console.log(`server_fetch /api/health (ms): ${fmt(health)}`);
  console.log(`get_tenants, 50 rows (ms): ${fmt(tenants)}`);
  console.log(`get_tenants / health: median ${(tenants.p50 / health.p50).toFixed(2)}, p95 ${(p95(times.tenants) / p95(times.health)).toFixed(2)}`);

  const file = path.join(dir, "gross.bin");
  fs.writeFileSync(file, Buffer.alloc(FILE_BYTES, 0x5a));
  // The host reads only files a dialog has answered.
  await pageHelpers(app).answerDialog([file]);
  const chosen = await app.invoke("plugin:dialog|open", { multiple: false });
  if (chosen.err) throw new Error(chosen.err);
  const files = await run(
    `let ticks = 0; const timer = setInterval(() => ticks++, 50);
     let at = performance.now();
     const doc = await t.api.uploadDocument(a[0], a[1]);
     const up = performance.now() - at; const upTicks = ticks;
     at = performance.now();
     let offered = null;
     const create = URL.createObjectURL;
     URL.createObjectURL = (blob) => { offered = blob; return create.call(URL, blob); };
     try { await t.api.openDocumentFile(doc.id, "gross.bin"); } finally { URL.createObjectURL = create; }
     const size = offered.size;
     const down = performance.now() - at;
     clearInterval(timer);
     return { up, down, size, upTicks, ticks };`,
    tenant.id, file,
  );
  if (files.err) throw new Error(files.err);
  const mb = FILE_BYTES / 1024 / 1024;
  console.log(`50 MB up: ${(mb / (files.up / 1000)).toFixed(1)} MB/s, down: ${(mb / (files.down / 1000)).toFixed(1)} MB/s (${files.size} bytes back)`);
  const expected = Math.floor((files.up + files.down) / 50);
  console.log(`page timer ticks (every 50 ms): ${files.upTicks} during the upload, ${files.ticks} of ${expected} in all`);
  console.log(`peak memory KiB, web process: ${JSON.stringify(peakKiB("WebKitWebProcess"))}`);
  console.log(`peak memory KiB, back end: ${JSON.stringify(peakKiB("/app/brisel\0--automation"))}`);
} finally {
  await app.close();
  await fake.stop();
  fs.rmSync(dir, { recursive: true, force: true });
}
