// Runs window test files with node's test runner, the longest first: with
// several windows at a time the run ends no sooner than its longest file, so
// that one starts at once instead of in its alphabetical turn. Each run of a
// file is a run of the runner of its own, as many beside each other as
// --concurrency allows; its lines (one a test, readable-reporter.mjs) go to
// stdout together when it ends, under the file's name, and at the end one
// line for each run that failed names it and the test that failed first.
//
// With --repeat-each N each file runs N times, each run with its own process
// and window, never two runs of one file at once: the runner is given a small module in a temporary folder that
// names its run in BRISEL_E2E_RUN and imports the test file. The harness
// keeps each run's screenshots and window log under build/e2e-shots/run<k>/.
//
// With --failed-list FILE, each failure is written there as one line of
// tab-separated fields: the test file's path, its run, the test that failed
// first and the first line of its error (scripts/test-e2e reads it).
//
//   node e2e/run.mjs --concurrency N --timeout MS [--repeat-each N] [--failed-list FILE] FILE...
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { PassThrough } from "node:stream";
import { run } from "node:test";
import { fileURLToPath, pathToFileURL } from "node:url";
import { failureCollector } from "./failures.mjs";
import readableReporter from "./readable-reporter.mjs";

// Seconds each file's window was open in a run (durations.txt); a file not
// named there counts as the longest, so a new one is never left to the end.
const SECONDS = new Map(
  fs
    .readFileSync(path.join(path.dirname(fileURLToPath(import.meta.url)), "durations.txt"), "utf8")
    .split("\n")
    .filter((line) => line.trim() && !line.startsWith("#"))
    .map((line) => {
      const [file, seconds] = line.trim().split(/\s+/);
      return [file, Number(seconds)];
    }),
);
const UNKNOWN = Infinity;

const args = process.argv.slice(2);
let concurrency = 1;
let timeout = Infinity;
let repeat = 1;
let failedList = null;
const files = [];
for (let i = 0; i < args.length; i += 1) {
  if (args[i] === "--concurrency") concurrency = Number(args[(i += 1)]);
  else if (args[i] === "--timeout") timeout = Number(args[(i += 1)]);
  else if (args[i] === "--repeat-each") repeat = Number(args[(i += 1)]);
  else if (args[i] === "--failed-list") failedList = args[(i += 1)];
  else files.push(path.resolve(args[i]));
}
if (!Number.isInteger(concurrency) || concurrency < 1 || !Number.isInteger(repeat) || repeat < 1 || files.length === 0) {
  console.error("run.mjs: --concurrency N (at least 1), --repeat-each N (at least 1) and one or more test files");
  process.exit(2);
}
const cost = (file) => SECONDS.get(path.basename(file)) ?? UNKNOWN;
files.sort((a, b) => cost(b) - cost(a) || a.localeCompare(b));

// A run: the file the runner is given, the test file it stands for, its number.
const runs = [];
let runFolder = null;
if (repeat === 1) {
  for (const file of files) runs.push({ runnerFile: file, file, run: 1 });
} else {
  runFolder = fs.mkdtempSync(path.join(os.tmpdir(), "brisel-e2e-runs-"));
  for (const file of files) {
    for (let k = 1; k <= repeat; k += 1) {
      const dir = path.join(runFolder, `run${k}`);
      fs.mkdirSync(dir, { recursive: true });
      const runnerFile = path.join(dir, path.basename(file));
      fs.writeFileSync(runnerFile, `process.env.BRISEL_E2E_RUN = "${k}";\nawait import(${JSON.stringify(pathToFileURL(file).href)});\n`);
      runs.push({ runnerFile, file, run: k });
    }
  }
}
const shown = (r) => `${path.relative(process.cwd(), r.file)}${repeat === 1 ? "" : `, run ${r.run} of ${repeat}`}`;

const CLOSING_COUNT = /^(tests|suites|pass|fail|cancelled|skipped|todo|duration_ms) [0-9.]+$/;

/** Runs one file through the runner; its failure ({test, error}) or null. */
async function runOnce(r) {
  const collector = failureCollector(r.runnerFile);
  const events = new PassThrough({ objectMode: true });
  const stream = run({ files: [r.runnerFile], concurrency: 1, timeout });
  stream.on("data", (event) => {
    collector.see(event);
    // The runner's closing counts, one set a run, would bury the lines of the tests.
    if (event.type === "test:diagnostic" && event.data.nesting === 0 && CLOSING_COUNT.test(event.data.message)) return;
    events.write(event);
  });
  stream.on("end", () => events.end());
  let text = "";
  for await (const line of events.compose(readableReporter)) text += line;
  const failure = collector.failure();
  process.stdout.write(`\n${failure ? "✖" : "✔"} ${shown(r)}\n${text}`);
  return failure;
}

// Runs of one file never run at once: a file is written to be alone in its
// run, with fixed names and ports of its own (the device sync's port is the
// product's), so the pool starts the first waiting run of a file not running.
const failures = [];
const waiting = [...runs];
const running = new Set();
await new Promise((allDone) => {
  const next = () => {
    while (running.size < concurrency) {
      const i = waiting.findIndex((r) => !running.has(r.file));
      if (i === -1) break;
      const [r] = waiting.splice(i, 1);
      running.add(r.file);
      runOnce(r)
        .catch((e) => ({ test: "(the runner)", error: String(e?.message ?? e) }))
        .then((failure) => {
          if (failure) failures.push({ ...r, ...failure, source: r });
          running.delete(r.file);
          next();
        });
    }
    if (running.size === 0 && waiting.length === 0) allDone();
  };
  next();
});
if (runFolder) fs.rmSync(runFolder, { recursive: true, force: true });
failures.sort((a, b) => runs.indexOf(a.source) - runs.indexOf(b.source));

console.log(`\nrun.mjs: ${runs.length - failures.length} of ${runs.length} run(s) passed`);
if (failures.length) {
  console.log(`run.mjs: ${failures.length} of ${runs.length} run(s) failed:`);
  for (const f of failures) console.log(`  ${shown(f)}: ${f.test}\n      ${f.error}`);
  process.exitCode = 1;
}
if (failedList) {
  const field = (text) => String(text).replace(/[\t\n]/g, " ");
  fs.writeFileSync(failedList, failures.map((f) => `${[f.file, f.run, f.test, f.error].map(field).join("\t")}\n`).join(""));
}
