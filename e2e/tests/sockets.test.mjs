// Started as `make run` starts it (no WebDriver, no --automation), the
// application and its web processes listen on no socket, even when the
// environment asks WebKit for an inspector server.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { APP, freePort, freshHome, sleep } from "../harness.mjs";

function descendants(root) {
  const parents = new Map();
  for (const d of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${d}/stat`, "utf8");
      const close = stat.lastIndexOf(")");
      const comm = stat.slice(stat.indexOf("(") + 1, close);
      const ppid = Number(stat.slice(close + 2).split(" ")[1]);
      parents.set(Number(d), { ppid, comm });
    } catch {
      // gone meanwhile
    }
  }
  const out = new Map();
  let frontier = [root];
  while (frontier.length) {
    const next = [];
    for (const [pid, p] of parents) {
      if (frontier.includes(p.ppid) && !out.has(pid)) {
        out.set(pid, p.comm);
        next.push(pid);
      }
    }
    frontier = next;
  }
  return out;
}

test("the application and its web processes listen on no socket", async () => {
  const home = freshHome("sockets");
  const inspector = await freePort();
  const inspectorHttp = await freePort();
  const proc = spawn("xvfb-run", ["-a", APP], {
    env: {
      ...process.env,
      HOME: home,
      WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspector}`,
      WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${inspectorHttp}`,
    },
    stdio: ["ignore", "pipe", "pipe"],
    detached: true,
  });
  let stderr = "";
  proc.stderr.on("data", (d) => (stderr += d));
  try {
    // Wait for the page: its web process and the view's data folder exist.
    let ours = new Map();
    for (let i = 0; i < 100; i++) {
      await sleep(200);
      ours = descendants(proc.pid);
      const web = [...ours.values()].some((c) => c.startsWith("WebKitWebProces"));
      if (web && fs.existsSync(path.join(home, "brisel-data", "webview"))) break;
    }
    await sleep(1500);
    ours = descendants(proc.pid);
    const app = [...ours].filter(([, c]) => c === "brisel" || c.startsWith("WebKit"));
    assert.ok(app.some(([, c]) => c === "brisel"), `brisel did not start: ${stderr}`);
    assert.ok(app.some(([, c]) => c.startsWith("WebKitWebProces")), "no web process");
    const pids = new Set(app.map(([pid]) => pid));
    const listening = execFileSync("ss", ["-H", "-l", "-t", "-u", "-x", "-w", "-p"], { encoding: "utf8" })
      .split("\n")
      .filter((line) => [...line.matchAll(/pid=(\d+)/g)].some((m) => pids.has(Number(m[1]))));
    assert.deepEqual(listening, []);
  } finally {
    try {
      process.kill(-proc.pid, "SIGTERM");
    } catch {
      // already gone
    }
    await new Promise((r) => (proc.exitCode !== null ? r() : proc.once("exit", r)));
    fs.rmSync(home, { recursive: true, force: true });
  }
});
