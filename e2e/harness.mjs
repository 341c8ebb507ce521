// Starts the real application under WebKitWebDriver and drives its page.
// Each test file calls openApp() once: its own driver process with its own
// HOME, so the application's data directory is that HOME's brisel-data, and
// its own temporary folder inside it: an application starting up clears the
// connection files it left in its temporary folder, which in a shared one
// were another window's, written and not yet opened.
import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { WebDriver } from "selenium-webdriver";
import http from "selenium-webdriver/http/index.js";

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
export const BUILD = path.resolve(ROOT, process.env.BRISEL_BUILD_DIR || "build");
export const APP = path.join(BUILD, "app", "brisel");
// A repeated run of a file (e2e/run.mjs --repeat-each) keeps its screenshots
// and window log apart from the other runs', which may run beside it.
export const SHOTS = path.join(BUILD, "e2e-shots", process.env.BRISEL_E2E_RUN ? `run${process.env.BRISEL_E2E_RUN}` : "");
export const DIST = path.join(BUILD, "frontend", "dist");
export const ORIGIN = "brisel://localhost";

export function sleep(ms) {
  return new Promise((r) => setTimeout(r, ms));
}

export async function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.unref();
    srv.on("error", reject);
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

async function waitForPort(port, ms) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const ok = await new Promise((resolve) => {
      const s = net.connect(port, "127.0.0.1", () => {
        s.end();
        resolve(true);
      });
      s.on("error", () => resolve(false));
    });
    if (ok) return;
    await sleep(100);
  }
  throw new Error(`WebKitWebDriver did not listen on port ${port}`);
}

/**
 * A virtual display of the window's own: Xvfb, which draws every window of a
 * display on one thread, would be the busiest process of a run with several
 * windows on one display, and the desktop clipboard the credentials and
 * portal tests read is a display's, so windows of files running at once
 * would see each other's copies. Xvfb picks a free display number itself and
 * writes it to the descriptor. With BRISEL_E2E_DISPLAYS naming a folder, the
 * server's process id is written there, for scripts/test-e2e to end one a
 * killed test file left behind.
 */
const displays = new Set();
function stopDisplays() {
  for (const d of displays) d.stop();
}
process.once("exit", stopDisplays);
for (const signal of ["SIGINT", "SIGTERM"]) {
  process.once(signal, () => {
    stopDisplays();
    process.kill(process.pid, signal);
  });
}

export async function startDisplay() {
  const proc = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "pipe", "pipe"],
  });
  const record = process.env.BRISEL_E2E_DISPLAYS ? path.join(process.env.BRISEL_E2E_DISPLAYS, String(proc.pid)) : null;
  let stderr = "";
  proc.stderr.on("data", (d) => (stderr += d));
  const number = await new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error(`Xvfb did not start: ${stderr}`)), 15000);
    proc.stdio[3].on("data", (d) => {
      out += d;
      if (out.includes("\n")) {
        clearTimeout(timer);
        resolve(out.trim());
      }
    });
    proc.once("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`Xvfb ended (${code}) before it named its display: ${stderr}`));
    });
  });
  proc.stdio[3].destroy();
  if (record) fs.writeFileSync(record, "");
  const display = {
    name: `:${number}`,
    stop() {
      displays.delete(display);
      if (proc.exitCode === null && proc.signalCode === null) proc.kill("SIGTERM");
      if (record) fs.rmSync(record, { force: true });
    },
  };
  displays.add(display);
  return display;
}

/**
 * The processes started under `home` (the driver, the application, WebKit's
 * processes: they inherit it), as [pid, program path] pairs.
 */
export function processesOf(home) {
  const read = (pid, file) => {
    try {
      return fs.readFileSync(`/proc/${pid}/${file}`, "utf8").split("\0");
    } catch {
      return []; // gone meanwhile, or a zombie
    }
  };
  return fs
    .readdirSync("/proc")
    .filter((pid) => /^\d+$/.test(pid) && read(pid, "environ").includes(`HOME=${home}`))
    .map((pid) => [pid, read(pid, "cmdline")[0] ?? ""])
    .filter(([, program]) => program !== "");
}

export function freshHome(name) {
  return fs.mkdtempSync(path.join(os.tmpdir(), `brisel-e2e-${name}-`));
}

// The page's invoke through the injected bridge: {ok: value} or {err: text, type}.
const INVOKE_SCRIPT = `
  const [cmd, args, done] = arguments;
  if (!window.__BRISEL__) { done({ err: "no bridge", type: "none" }); return; }
  window.__BRISEL__.invoke(cmd, args).then(
    (v) => done({ ok: v === undefined ? null : v }),
    (e) => done({ err: typeof e === "string" ? e : String(e), type: typeof e }));`;

/**
 * The start-up update check runs in every window: unless a test starts its
 * own fake, the release API and the update service point at a loopback port
 * nobody listens on, so no window ever asks the built-in endpoints.
 */
export async function closedUpdateEndpoints() {
  const closed = `127.0.0.1:${await freePort()}`;
  return {
    BRISEL_TEST_UPDATE_RELEASE_URL: `https://${closed}/api/v1/repos/brisel/BRISEL/releases/latest`,
    BRISEL_TEST_UPDATE_ALLOWED_HOSTS: closed,
    BRISEL_TEST_UPDATER_ENDPOINT: `https://${closed}/brisel/update.json`,
    BRISEL_TEST_UPDATER_PUBKEY: "",
  };
}

/**
 * Keeps what the driver and the application printed, and the application's
 * crash log when it has one, beside the screenshots as "<name>.log": a window
 * that went away mid-test (a lost WebDriver session) leaves its reason there
 * after its home is removed.
 */
function keepLog(name, log, crashLog) {
  let text = log.join("");
  if (fs.existsSync(crashLog)) text += `\n--- ${path.basename(crashLog)} ---\n${fs.readFileSync(crashLog, "utf8")}`;
  fs.mkdirSync(SHOTS, { recursive: true });
  fs.writeFileSync(path.join(SHOTS, `${name}.log`), text);
}

/**
 * `env`: further environment of the driver and the application it starts;
 * `home`: the HOME of an earlier window closed with `close({ keepHome: true })`.
 */
export async function openApp(name, { env = {}, home: reuse = null } = {}) {
  const home = reuse ?? freshHome(name);
  const tmpdir = path.join(home, "tmp");
  fs.mkdirSync(tmpdir, { recursive: true });
  const port = await freePort();
  const log = [];
  const display = await startDisplay();
  // The test's own reads of the desktop (the clipboard) go to this window's display.
  process.env.DISPLAY = display.name;
  const driverProc = spawn("WebKitWebDriver", [`--port=${port}`], {
    // The local-address probe of the sync status stays on the machine.
    env: {
      ...process.env,
      HOME: home,
      TMPDIR: tmpdir,
      BRISEL_LOG_STYLE: "never",
      BRISEL_TEST_SYNC_PROBE_ADDRESS: "127.0.0.1",
      // Xvfb has no GPU, so WebKit's GPU painting would run on Mesa's software
      // GL: its painting threads (SkiaGPUWorker, the compositor in
      // swrast_dri.so) are where the page's process crashed in these runs, and
      // they make frames slower than WebKit's own CPU painting.
      WEBKIT_SKIA_ENABLE_CPU_RENDERING: "1",
      ...(await closedUpdateEndpoints()),
      ...env,
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  driverProc.stdout.on("data", (d) => log.push(String(d)));
  driverProc.stderr.on("data", (d) => log.push(String(d)));
  await waitForPort(port, 15000);
  const executor = new http.Executor(new http.HttpClient(`http://127.0.0.1:${port}`));
  // The driver starts the application when the session is created.
  const startedAt = Date.now();
  const driver = await WebDriver.createSession(executor, {
    "webkitgtk:browserOptions": { binary: APP, args: ["--automation"] },
  });
  await driver.manage().setTimeouts({ script: 60000, pageLoad: 30000 });

  const app = {
    driver,
    home,
    tmpdir,
    dataDir: path.join(home, "brisel-data"),
    log,
    startedAt,
    async invoke(cmd, args = {}) {
      return driver.executeAsyncScript(INVOKE_SCRIPT, cmd, args);
    },
    async script(fn, ...args) {
      return driver.executeScript(fn, ...args);
    },
    async asyncScript(body, ...args) {
      return driver.executeAsyncScript(body, ...args);
    },
    async waitForPage() {
      const end = Date.now() + 20000;
      while (Date.now() < end) {
        const ready = await driver
          .executeScript("return document.readyState === 'complete' && !!window.__BRISEL__ && location.href")
          .catch(() => false);
        if (ready) return ready;
        await sleep(100);
      }
      throw new Error("page did not load");
    },
    async screenshot(file) {
      fs.mkdirSync(SHOTS, { recursive: true });
      const png = await driver.takeScreenshot();
      fs.writeFileSync(path.join(SHOTS, file), Buffer.from(png, "base64"));
    },
    async close({ keepHome = false } = {}) {
      try {
        await driver.quit();
      } catch {
        // the window may already be gone
      }
      driverProc.kill("SIGTERM");
      await new Promise((r) => (driverProc.exitCode !== null ? r() : driverProc.once("exit", r)));
      // The application and WebKit's processes end a moment after the driver,
      // still writing into the home (the back end's last log lines, the web
      // data): its removal waits for them, and so does the display, which
      // would otherwise end them mid-write. Bounded: one that hangs is left
      // to the display's end.
      const end = Date.now() + 15000;
      while (processesOf(home).length > 0 && Date.now() < end) await sleep(50);
      display.stop();
      keepLog(name, log, path.join(home, "brisel-data", "logs", "crash.log"));
      if (!keepHome) fs.rmSync(home, { recursive: true, force: true, maxRetries: 5 });
    },
  };
  await app.waitForPage();
  return app;
}
