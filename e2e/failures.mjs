// The failure of one run of a test file through node's test runner: the
// innermost test that failed first (a subtest fails before the tests around
// it) with the path of names down to it and the first line of its error. A
// file that fails as a whole (a hang past the runner's limit, a window that
// never opened) is reported by the runner as a test named by the file's path.
import { errorText } from "./readable-reporter.mjs";

const oneLine = (text) => String(text).replace(/\s+/g, " ").trim();

/** `runnerFile`: the path the runner was given for this run. */
export function failureCollector(runnerFile) {
  const open = []; // names of the tests now started, by nesting
  let first = null;
  return {
    see(event) {
      const { data } = event;
      if (event.type === "test:start") {
        open.length = data.nesting;
        open.push(data.name);
      } else if (event.type === "test:fail" && first === null) {
        const whole = data.name === runnerFile;
        const names = whole ? [] : [...open.slice(0, data.nesting), data.name];
        first = {
          test: whole ? "(the file as a whole)" : names.map(oneLine).join(" › "),
          error: oneLine(errorText(data.details?.error).split("\n")[0] ?? ""),
        };
      }
    },
    /** { test, error } of the first failure, or null. */
    failure: () => first,
  };
}
