// Measures the window's start: from the application process's start to the
// first painted frame of the first screen (first-run on a fresh home, the
// lock screen once a vault exists), split into the steps on the way:
//   process → navigation   the back end's start, GTK and the web process up
//                          to the page's navigation start (performance.timeOrigin)
//   navigation → document  the page document served through the app scheme
//   document → scripts     the page's scripts and styles served, parsed and
//                          the module scripts run (DOMContentLoaded, which
//                          waits for them; the app scheme's answers give no
//                          resource timing entries)
//   scripts → paint        the page's start, its first commands, and the
//                          first contentful paint (the screen itself: the
//                          root shows nothing until the first-run answer is in)
// Under each screen, the moments the back end noted on the way (main entered,
// the process prepared, the dispatcher and context built, GTK up, the window
// created, the load started, the first app-scheme request and the first
// command), each from the process start.
// The process start is the kernel's start time of the application process
// (the child WebKitWebDriver starts), 10 ms resolution.
// The floor, measured in the same rounds: a bare WebKitGTK window painting a
// page of one word (bench/first_paint_floor), timed the same way; x_floor is
// the median start of each screen over the floor's median.
// Each window, the floor's too, gets a virtual display of its own, as the
// window tests' windows do: node bench/bench_first_paint.mjs (needs a build
// with -DBRISEL_AUTOMATION=ON -DBRISEL_BUILD_BENCH=ON and e2e/node_modules).
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { BUILD, openApp, freshHome, startDisplay } from "../e2e/harness.mjs";
import { pageHelpers } from "../e2e/page.mjs";
import { fmt, stats } from "./stats.mjs";

const STRONG = "Kl4r-Wass3r!Berg-2026";
const ROUNDS = Number(process.env.BRISEL_BENCH_ROUNDS || 5);

const ticks = 100; // USER_HZ on Linux
const bootMs = Number(/btime (\d+)/.exec(fs.readFileSync("/proc/stat", "utf8"))[1]) * 1000;

// The start of the newest process named brisel whose HOME is `home`.
function appStartMs(home) {
  let best = null;
  for (const pid of fs.readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
      const name = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
      if (name !== "brisel") continue;
      const env = fs.readFileSync(`/proc/${pid}/environ`, "utf8").split("\0");
      if (!env.includes(`HOME=${home}`)) continue;
      const start = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[19]);
      const ms = bootMs + (start * 1000) / ticks;
      if (best === null || ms > best) best = ms;
    } catch {
      // gone, or not ours
    }
  }
  return best;
}

async function oneStart(home, screen) {
  const app = await openApp("bench-first-paint", { home });
  try {
    const h = pageHelpers(app);
    await h.waitScreen(screen);
    const t = await app.asyncScript(`
      const done = arguments[arguments.length - 1];
      const read = () => {
        const paint = performance.getEntriesByName("first-contentful-paint")[0];
        if (!paint) return setTimeout(read, 20);
        const nav = performance.getEntriesByType("navigation")[0];
        done({
          origin: performance.timeOrigin,
          document: nav ? nav.responseEnd : 0,
          scripts: nav ? nav.domContentLoadedEventStart : 0,
          paint: paint.startTime,
        });
      };
      read();`);
    const started = appStartMs(home);
    if (started === null) throw new Error("the application process was not found");
    const marks = (await app.invoke("test_start_marks")).ok ?? {};
    const steps = Object.fromEntries(Object.entries(marks).map(([k, ms]) => [k, ms - started]));
    return {
      steps,
      process_to_nav: t.origin - started,
      nav_to_document: t.document,
      document_to_scripts: t.scripts - t.document,
      scripts_to_paint: t.paint - t.scripts,
      total: t.origin + t.paint - started,
    };
  } finally {
    await app.close({ keepHome: true });
  }
}

async function floorStart() {
  const home = freshHome("bench-first-paint-floor");
  const display = await startDisplay();
  try {
    const out = execFileSync(path.join(BUILD, "bench", "first_paint_floor"), [], {
      env: { ...process.env, HOME: home, DISPLAY: display.name },
      encoding: "utf8",
    });
    return JSON.parse(out.trim().split("\n").pop());
  } finally {
    display.stop();
    fs.rmSync(home, { recursive: true, force: true });
  }
}

function report(label, runs, floorRuns) {
  const total = stats(runs.map((r) => r.total));
  const floorTotal = stats(floorRuns.map((r) => r.total));
  console.log(`${label}: process start to first paint (ms): ${fmt(total)}`);
  for (const k of ["process_to_nav", "nav_to_document", "document_to_scripts", "scripts_to_paint"]) {
    console.log(`  ${k} (ms): ${fmt(stats(runs.map((r) => r[k])))}`);
  }
  // The back end's own steps on the way, each from the process start.
  const steps = [...new Set(runs.flatMap((r) => Object.keys(r.steps)))]
    .map((k) => [k, stats(runs.map((r) => r.steps[k] ?? NaN))])
    .sort((a, b) => a[1].p50 - b[1].p50);
  for (const [k, s] of steps) console.log(`    at ${k} (ms): ${fmt(s)}`);
  console.log(`  x_floor: ${(total.p50 / floorTotal.p50).toFixed(2)}`);
}

const firstRun = [];
const lock = [];
const floor = [];
for (let i = 0; i < ROUNDS; i++) {
  floor.push(await floorStart());
  const home = freshHome("bench-first-paint");
  try {
    firstRun.push(await oneStart(home, "first-run"));
    const app = await openApp("bench-first-paint", { home });
    await app.invoke("setup_master_password", { password: STRONG });
    await app.invoke("generate_recovery_key", { masterPassword: STRONG });
    await app.close({ keepHome: true });
    lock.push(await oneStart(home, "lock"));
  } finally {
    fs.rmSync(home, { recursive: true, force: true });
  }
}
console.log(`floor, a bare WebKitGTK window: process start to first paint (ms): ${fmt(stats(floor.map((r) => r.total)))}`);
console.log(`  process_to_nav (ms): ${fmt(stats(floor.map((r) => r.process_to_nav)))}`);
report("first-run screen", firstRun, floor);
report("lock screen", lock, floor);
