// Runs window test files with node's test runner, the longest first: with
// several windows at a time the run ends no sooner than its longest file, so
// that one starts at once instead of in its alphabetical turn (the runner's
// command line sorts the files it is given). A line a test goes to stdout
// (readable-reporter.mjs); with --failed-list, the path of each file with a
// failure is written there, once, one a line (scripts/test-e2e runs those
// again).
//
//   node e2e/run.mjs --concurrency N --timeout MS [--failed-list FILE] FILE...
import fs from "node:fs";
import path from "node:path";
import { PassThrough } from "node:stream";
import { run } from "node:test";
import { fileURLToPath } from "node:url";
import failedFiles from "./failed-files.mjs";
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
let failedList = null;
const files = [];
for (let i = 0; i < args.length; i += 1) {
  if (args[i] === "--concurrency") concurrency = Number(args[(i += 1)]);
  else if (args[i] === "--timeout") timeout = Number(args[(i += 1)]);
  else if (args[i] === "--failed-list") failedList = args[(i += 1)];
  else files.push(path.resolve(args[i]));
}
if (!Number.isInteger(concurrency) || concurrency < 1 || files.length === 0) {
  console.error("run.mjs: --concurrency N (at least 1) and one or more test files");
  process.exit(2);
}
const cost = (file) => SECONDS.get(path.basename(file)) ?? UNKNOWN;
files.sort((a, b) => cost(b) - cost(a) || a.localeCompare(b));

// Each reporter reads every event: a stream read by two consumers would
// hand each event to only one of them.
const toReadable = new PassThrough({ objectMode: true });
const toFailed = new PassThrough({ objectMode: true });
const stream = run({ files, concurrency, timeout });
stream.on("data", (event) => {
  if (event.type === "test:fail") process.exitCode = 1;
  toReadable.write(event);
  toFailed.write(event);
});
stream.on("end", () => {
  toReadable.end();
  toFailed.end();
});
toReadable.compose(readableReporter).pipe(process.stdout);
if (failedList) toFailed.compose(failedFiles).pipe(fs.createWriteStream(failedList));
else toFailed.resume();
