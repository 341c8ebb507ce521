// A reporter of node's test runner that writes the path of each test file
// with a failure, once, one a line: scripts/test-e2e runs those files again.
export default async function* failedFiles(source) {
  const seen = new Set();
  for await (const event of source) {
    if (event.type !== "test:fail") continue;
    // A file that fails as a whole (a hang past the runner's limit) is
    // reported as a test named by its path.
    const file = event.data.file ?? event.data.name;
    if (file && !seen.has(file)) {
      seen.add(file);
      yield `${file}\n`;
    }
  }
}
