// What the window benchmarks share beyond their summaries: their window on a
// new unlocked vault, records seeded from inside the page, the in-page wait
// for every command sent to answer, their figures in Google Benchmark's JSON
// form, so `scripts/bench-table` holds them to the goals of bench/goals.tsv
// like the others, and the memory of one window's web process.
import fs from "node:fs";
import path from "node:path";
import { openApp } from "../e2e/harness.mjs";
import { pageHelpers, setUpUnlockedVault, until, VAULT_PASSWORD } from "../e2e/page.mjs";
import { settingsHelpers } from "../e2e/settings-page.mjs";

/**
 * The window `name` (openApp's `options`) on a new vault, unlocked, with the
 * page's and the settings' helpers; the caller closes it. Seeding and the
 * measured rounds run as one script each, so the script limit is half an hour.
 */
export async function openBenchWindow(name, options = {}) {
  const app = await openApp(name, options);
  try {
    const h = pageHelpers(app);
    await until("the page's test hooks", () => app.script("return !!window.__briselTest"));
    await setUpUnlockedVault(app, VAULT_PASSWORD);
    await app.driver.manage().setTimeouts({ script: 1800000 });
    return { app, h, s: settingsHelpers(app, h) };
  } catch (e) {
    await app.close();
    throw e;
  }
}

/**
 * Sends `command` once for each i from `from` to `to` (exclusive) from inside
 * the page, one after another, with the arguments `argsOf(i)` gives; `argsOf`
 * runs in the page, so it may use nothing but its argument. Throws the first
 * refusal.
 */
export async function seedInPage(app, command, from, to, argsOf) {
  const failed = await app.asyncScript(`
    const [command, from, to, done] = arguments;
    const argsOf = ${argsOf.toString()};
    (async () => {
      for (let i = from; i < to; i++) await window.__BRISEL__.invoke(command, argsOf(i));
    })().then(() => done(null), (e) => done(String(e)));`, command, from, to);
  if (failed) throw new Error(`seeding ${command}: ${failed}`);
}

/**
 * Page script text that counts the commands in flight through the bridge's
 * command watch (automation builds offer it; the bridge object itself is
 * frozen, so it cannot be wrapped): `bridge`, `invoke` (the bridge's, for a
 * floor's own call), `frame()` for the next painted frame, `settled(ready)`,
 * the frame after every command sent has answered and `ready()` holds, and
 * `release()`, which ends the count when the script's rounds are done and
 * throws when it saw no command at all (a count that sees nothing would let
 * `settled` wait for nothing).
 */
export const COUNTED_BRIDGE = `
  const bridge = window.__BRISEL__;
  if (typeof bridge.__watch !== "function") throw new Error("the bridge offers no command watch (a build with -DBRISEL_AUTOMATION=ON, started with --automation)");
  let pending = 0;
  let sent = 0;
  const unwatch = bridge.__watch((delta) => { pending += delta; if (delta > 0) sent++; });
  const invoke = bridge.invoke;
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  const settled = async (ready = () => true) => { do { await frame(); } while (pending > 0 || !ready()); await frame(); };
  const release = () => { unwatch(); if (sent === 0) throw new Error("the command count saw no command"); return sent; };`;

/**
 * Writes `entries` ({ name, figures… }) as <BENCH_RESULTS>/<file>.json when
 * BENCH_RESULTS names a folder; without it the printed lines are the result.
 */
export function writeResults(file, entries) {
  const folder = process.env.BENCH_RESULTS;
  if (!folder) return;
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(path.join(folder, `${file}.json`), JSON.stringify({ benchmarks: entries }, null, 1));
}

const readOr = (file, fallback) => {
  try {
    return fs.readFileSync(file, "utf8");
  } catch {
    return fallback;
  }
};

/**
 * The resident memory in KiB of the web processes of `app`'s window: those
 * descended from the application started with the window's own HOME. Null
 * when none is found (another platform, a sandbox that hides them).
 */
export function webProcessRss(app) {
  const procs = new Map();
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = readOr(`/proc/${entry}/stat`, "");
    const m = /^\d+ \((.*)\) \S+ (\d+)/s.exec(stat);
    if (m) procs.set(Number(entry), { comm: m[1], ppid: Number(m[2]) });
  }
  const ownHome = (pid) => readOr(`/proc/${pid}/environ`, "").split("\0").includes(`HOME=${app.home}`);
  const roots = [...procs.keys()].filter((pid) => procs.get(pid).comm === "brisel" && ownHome(pid));
  if (roots.length === 0) return null;
  const descends = (pid) => {
    for (let p = pid; p > 1 && procs.has(p); p = procs.get(p).ppid) if (roots.includes(p)) return true;
    return false;
  };
  let total = 0;
  for (const [pid, { comm }] of procs) {
    if (!comm.startsWith("WebKitWebProces") || !descends(pid)) continue;
    const rss = /VmRSS:\s+(\d+) kB/.exec(readOr(`/proc/${pid}/status`, ""));
    if (rss) total += Number(rss[1]);
  }
  return total || null;
}
