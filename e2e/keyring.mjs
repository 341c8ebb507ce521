// A private Secret Service for one test file: a D-Bus session bus of its own
// (no service activation) with gnome-keyring-daemon on it, its login keyring
// unlocked with a throw-away password. The application reaches it through
// DBUS_SESSION_BUS_ADDRESS; the user's own keyring is never touched.
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { sleep } from "./harness.mjs";

function program(name) {
  for (const dir of ["/usr/bin", "/bin", "/usr/local/bin"]) {
    const p = path.join(dir, name);
    if (fs.existsSync(p)) return p;
  }
  return null;
}

function nameOwned(address) {
  try {
    const out = execFileSync(
      program("dbus-send"),
      ["--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"],
      { env: { PATH: "/usr/bin:/bin", DBUS_SESSION_BUS_ADDRESS: address }, stdio: ["ignore", "pipe", "ignore"] },
    );
    return String(out).includes("boolean true");
  } catch {
    return false;
  }
}

/** {address, stop} or {missing: reason} when the programs are not installed or did not start. */
export async function startKeyring() {
  const dbus = program("dbus-daemon");
  const keyring = program("gnome-keyring-daemon");
  if (!dbus || !keyring || !program("dbus-send")) return { missing: "dbus-daemon, dbus-send or gnome-keyring-daemon is not installed" };
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "brisel-e2e-keyring-"));
  for (const sub of ["home", "data", "config", "run"]) fs.mkdirSync(path.join(dir, sub));
  fs.chmodSync(path.join(dir, "run"), 0o700);
  fs.writeFileSync(path.join(dir, "bus.conf"),
    `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:path=${path.join(dir, "bus")}</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy></busconfig>
`);
  const env = {
    PATH: "/usr/bin:/bin",
    HOME: path.join(dir, "home"),
    XDG_DATA_HOME: path.join(dir, "data"),
    XDG_CONFIG_HOME: path.join(dir, "config"),
    XDG_RUNTIME_DIR: path.join(dir, "run"),
  };
  const children = [];
  const stop = async () => {
    for (const c of children.reverse()) {
      if (c.exitCode === null) {
        c.kill("SIGTERM");
        await new Promise((r) => (c.exitCode !== null ? r() : c.once("exit", r)));
      }
    }
    fs.rmSync(dir, { recursive: true, force: true });
  };
  const bus = spawn(dbus, [`--config-file=${path.join(dir, "bus.conf")}`, "--nofork", "--print-address=1"], {
    env, stdio: ["ignore", "pipe", "ignore"],
  });
  children.push(bus);
  const address = await new Promise((resolve) => {
    let text = "";
    bus.stdout.on("data", (d) => {
      text += d;
      if (text.includes("\n")) resolve(text.split("\n")[0].trim());
    });
    bus.once("exit", () => resolve(""));
    setTimeout(() => resolve(""), 10000);
  });
  if (!address) {
    await stop();
    return { missing: "dbus-daemon printed no address" };
  }
  const daemon = spawn(keyring, ["--foreground", "--unlock", "--components=secrets"], {
    env: { ...env, DBUS_SESSION_BUS_ADDRESS: address }, stdio: ["pipe", "ignore", "ignore"],
  });
  children.push(daemon);
  daemon.stdin.end("Schluesselbund-e2e-Passwort");
  for (let i = 0; i < 150; i++) {
    if (nameOwned(address)) return { address, stop };
    if (daemon.exitCode !== null) break;
    await sleep(100);
  }
  await stop();
  return { missing: "gnome-keyring-daemon did not take org.freedesktop.secrets" };
}
