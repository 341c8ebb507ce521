// What the window benchmarks share beyond their summaries: their figures in
// Google Benchmark's JSON form, so `scripts/bench-table` holds them to the
// goals of bench/goals.tsv like the others, and the memory of one window's
// web process.
import fs from "node:fs";
import path from "node:path";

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
