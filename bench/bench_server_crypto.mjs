// Measures the server mode's key derivation in the real window: Argon2id in
// the page (64 MiB, 3 passes, 4 lanes) against the back end's derive_key with
// the same parameters (bench_crypto's BM_DeriveKey) in the same run, the web
// process's memory over ten derivations in a row, and the sign-in from the
// button to the main layout against the fake team server, as a ratio to two
// derivations alone.
// Run: node bench/bench_server_crypto.mjs (its window gets a virtual display of its own)
// (needs a build with -DBRISEL_AUTOMATION=ON -DBRISEL_BUILD_BENCH=ON, the
// bench_crypto target, and e2e/node_modules).
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { BUILD, openApp } from "../e2e/harness.mjs";
import { pageHelpers, until } from "../e2e/page.mjs";
import { startFakeTeamServer } from "../e2e/fake-team-server/start.mjs";
import { fmt, stats } from "./stats.mjs";

const DERIVATIONS = 10;
const SIGN_INS = 5;
const USER = { email: "bench@example.org", password: "B3nch-Team!Schl0ss" };

// The back end's derivation, timed by its own benchmark in this run.
function backEndDeriveMs() {
  const out = execFileSync(path.join(BUILD, "bench", "bench_crypto"), [
    "--benchmark_filter=^BM_DeriveKey/real_time$", "--benchmark_format=json", "--benchmark_repetitions=5",
  ], { encoding: "utf8" });
  const runs = JSON.parse(out).benchmarks.filter((b) => b.run_type === "iteration");
  return stats(runs.map((b) => b.real_time));
}

// The web process of this window: the one whose environment has the window's own HOME.
function webProcessRssKiB(home) {
  for (const pid of fs.readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    try {
      if (!fs.readFileSync(`/proc/${pid}/comm`, "utf8").startsWith("WebKitWebProces")) continue;
      if (!fs.readFileSync(`/proc/${pid}/environ`, "utf8").split("\0").includes(`HOME=${home}`)) continue;
      return Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, "utf8"))[1]);
    } catch {
      // a process of another user, or one that just ended
    }
  }
  return null;
}

const fake = await startFakeTeamServer();
const app = await openApp("bench-server-crypto");
try {
  const h = pageHelpers(app);
  await until("the page's test hooks", () => app.script("return !!window.__briselTest"));
  await app.script(
    "localStorage.setItem('brisel-connection', JSON.stringify({ state: { mode: 'server', serverUrl: arguments[0] }, version: 0 }))",
    fake.url,
  );
  await app.driver.navigate().refresh();
  await until("the page's test hooks", () => app.script("return !!window.__briselTest"));
  await h.waitScreen("server-signin");

  // Ten derivations in a row in the page, the web process's memory after each.
  const rss = [webProcessRssKiB(app.home)];
  const page = [];
  for (let i = 0; i < DERIVATIONS; i++) {
    const ms = await app.asyncScript(`
      const [i, done] = arguments;
      window.__briselTest.serverKeys().then(async (k) => {
        const t = performance.now();
        await k.deriveFieldKey("bench password " + i, "00112233445566778899aabbccddeeff");
        return performance.now() - t;
      }).then(done, (e) => done(String(e)));`, i);
    if (typeof ms === "string") throw new Error(ms);
    page.push(ms);
    rss.push(webProcessRssKiB(app.home));
  }
  const backEnd = backEndDeriveMs();
  const pageStats = stats(page.slice(1)); // the first one compiles the module
  console.log(`page Argon2id (ms): ${fmt(pageStats)} first=${page[0].toFixed(2)}`);
  console.log(`back end derive_key (ms): ${fmt(backEnd)}`);
  console.log(`page / back end (median): ${(pageStats.p50 / backEnd.p50).toFixed(2)}`);
  console.log(`web process RSS (KiB) over ${DERIVATIONS} derivations: ${rss.join(" ")}`);
  if (rss.every((v) => v !== null)) console.log(`RSS growth from the 2nd to the last derivation (KiB): ${rss.at(-1) - rss[2]}`);

  // The sign-in from the button to the main layout.
  const keys = await app.asyncScript(`
    const [password, done] = arguments;
    window.__briselTest.serverKeys().then(async (k) => {
      const authSalt = k.randomHex(16), fieldKeySalt = k.randomHex(16);
      return { auth_salt: authSalt, field_key_salt: fieldKeySalt, auth_key_hex: await k.deriveAuthKey(password, authSalt),
        wrapped_org_key: await k.wrapKey(k.generateKeyHex(), await k.deriveFieldKey(password, fieldKeySalt)) };
    }).then(done, (e) => done(String(e)));`, USER.password);
  if (typeof keys === "string") throw new Error(keys);
  await fake.control("users", { email: USER.email, org_key_version: 1, ...keys });
  const signIns = [];
  for (let i = 0; i < SIGN_INS; i++) {
    await h.waitScreen("server-signin");
    await h.typeInto("E-Mail", USER.email);
    await h.typeInto("Master-Passwort", USER.password);
    const ms = await app.asyncScript(`
      const done = arguments[0];
      const t = performance.now();
      [...document.querySelectorAll('button[type=submit]')].find((b) => b.textContent === 'Anmelden').click();
      const poll = () => document.querySelector('[data-screen="main"]') ? done(performance.now() - t) : requestAnimationFrame(poll);
      poll();`);
    signIns.push(ms);
    await app.script("return window.__briselTest.auth.getState().lock()");
  }
  const signIn = stats(signIns);
  console.log(`sign-in, button to main layout (ms): ${fmt(signIn)}`);
  console.log(`sign-in / two page derivations (median): ${(signIn.p50 / (2 * pageStats.p50)).toFixed(2)}`);
} finally {
  await app.close();
  await fake.stop();
}
