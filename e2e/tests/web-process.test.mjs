// A page whose process ends unasked (a crash inside WebKit or the graphics
// driver) is loaded again instead of leaving the window blank. The driver
// gives up its session together with the lost page, so the test watches the
// window's processes and its log instead of the page.
import assert from "node:assert/strict";
import { after, test } from "node:test";
import { openApp, processesOf } from "../harness.mjs";
import { pageHelpers, until } from "../page.mjs";

const app = await openApp("web-process");
after(async () => {
  await app?.close();
});

/** This window's web processes. */
const webProcesses = () =>
  processesOf(app.home)
    .filter(([, program]) => program.endsWith("/WebKitWebProcess"))
    .map(([pid]) => pid);
const logged = (text) => app.log.join("").includes(text);

test("a page whose process ended is loaded again", async () => {
  await until("the first screen", () => pageHelpers(app).screen());
  const before = webProcesses();
  assert.equal(before.length, 1, `one web process: ${before}`);
  process.kill(Number(before[0]), "SIGKILL");
  await until("the page loaded again", async () => logged("Seite nach dem Ende des Web-Prozesses neu geladen"));
  assert.ok(logged("Web-Prozess beendet (abgestuerzt); die Seite wird neu geladen"));
  const after = webProcesses();
  assert.equal(after.length, 1, `one web process: ${after}`);
  assert.notEqual(after[0], before[0]);
});
