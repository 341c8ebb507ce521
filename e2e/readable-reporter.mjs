// A reporter of node's test runner that writes one line a test, as a person
// reads a run: ✔ passed, ✖ failed with its error below, ﹣ skipped, the
// tests' own output as it comes and the runner's closing counts (ℹ).
const indent = (nesting) => "  ".repeat(nesting ?? 0);
const took = (data) => (data.details?.duration_ms === undefined ? "" : ` (${data.details.duration_ms}ms)`);

export function errorText(error) {
  if (!error) return "";
  // The runner wraps a test's own error; its cause is what the test threw.
  const shown = error.cause ?? error;
  return String(shown.stack ?? shown.message ?? shown);
}

export default async function* readableReporter(source) {
  for await (const event of source) {
    const { data } = event;
    switch (event.type) {
      case "test:pass": {
        const mark = data.skip !== undefined || data.todo !== undefined ? "﹣" : "✔";
        yield `${indent(data.nesting)}${mark} ${data.name}${took(data)}\n`;
        break;
      }
      case "test:fail": {
        const lines = errorText(data.details?.error).split("\n");
        const body = lines.map((line) => `${indent(data.nesting + 1)}${line}\n`).join("");
        yield `${indent(data.nesting)}✖ ${data.name}${took(data)}\n${body}\n`;
        break;
      }
      case "test:stdout":
      case "test:stderr":
        yield data.message;
        break;
      case "test:diagnostic":
        yield `${indent(data.nesting)}ℹ ${data.message}\n`;
        break;
      default:
        break;
    }
  }
}
