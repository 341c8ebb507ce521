// The mail servers of the back-end tests for the window's tests: the private
// Dovecot of build/tests/dovecot_fixture (which also hands out server
// certificates of its test CA) and the loopback SMTP sink of
// tests/support/smtp_sink.py on Debian's aiosmtpd.
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { BUILD, ROOT, openApp } from "./harness.mjs";

/**
 * Starts the Dovecot fixture. Answers { port, ca, addUser(name, password),
 * save(name, raw) -> uid, cert(name) -> { cert, key }, stop() }.
 */
export async function startDovecot(dir) {
  // scripts/setup installs dovecot-imapd and the build makes the fixture: a
  // missing one fails the test file with its reason, never skips it.
  const fixture = path.join(BUILD, "tests", "dovecot_fixture");
  if (!fs.existsSync("/usr/sbin/dovecot")) throw new Error("Dovecot is not installed (/usr/sbin/dovecot): scripts/setup installs dovecot-imapd");
  if (!fs.existsSync(fixture)) throw new Error(`no Dovecot fixture in this build (${fixture}): build with -DBRISEL_BUILD_TESTS=ON`);
  const proc = spawn(fixture, [], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = readline.createInterface({ input: proc.stdout });
  const waiting = [];
  lines.on("line", (l) => waiting.shift()?.(l));
  // A fixture that ends answers every waiting question with an error line.
  proc.once("exit", (code) => {
    while (waiting.length) waiting.shift()(JSON.stringify({ error: `the Dovecot fixture ended (${code})` }));
  });
  const next = () => new Promise((resolve) => waiting.push(resolve));
  const ask = async (line) => {
    const answer = next();
    proc.stdin.write(`${line}\n`);
    return answer;
  };
  const first = JSON.parse(await next());
  if (first.error) throw new Error(`dovecot fixture: ${first.error}`);
  let saved = 0;
  return {
    port: first.port,
    ca: first.ca,
    addUser: (name, password) => ask(`user ${name} ${password}`),
    async save(name, raw) {
      const file = path.join(dir, `mail-${++saved}.eml`);
      fs.writeFileSync(file, raw);
      return Number(await ask(`save ${name} ${file}`));
    },
    async cert(name) {
      const [cert, key] = (await ask(`cert ${name}`)).split(" ");
      return { cert, key };
    },
    async stop() {
      if (proc.exitCode !== null) return;
      proc.stdin.end();
      await new Promise((r) => (proc.exitCode !== null ? r() : proc.once("exit", r)));
    },
  };
}

/**
 * Starts the sink on a free loopback port. `mode`: "starttls", "tls" or
 * "plain"; `certs`: { cert, key }. Answers { port, mails(), stop() }; mails()
 * reads what arrived: [{ from, rcpt, raw }].
 */
export async function startSmtpSink({ mode = "starttls", certs, dir, user, password }) {
  const events = path.join(dir, `smtp-${mode}.jsonl`);
  fs.writeFileSync(events, "");
  const proc = spawn("/usr/bin/python3", [path.join(ROOT, "tests", "support", "smtp_sink.py"), "--mode", mode,
    "--out", events, "--user", user, "--password", password, "--cert", certs.cert, "--key", certs.key],
  { stdio: ["ignore", "pipe", "pipe"] });
  let errors = "";
  proc.stderr.on("data", (d) => (errors += String(d)));
  const port = await new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error(`the SMTP sink did not start: ${errors}`)), 20000);
    proc.stdout.on("data", (d) => {
      out += String(d);
      const m = /^PORT (\d+)$/m.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve(Number(m[1]));
      }
    });
    proc.once("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`the SMTP sink ended (${code}): ${errors}`));
    });
  });
  const records = () =>
    fs.readFileSync(events, "utf8").split("\n").filter(Boolean).map((l) => JSON.parse(l));
  return {
    port,
    mails: () =>
      records()
        .filter((e) => e.event === "mail")
        .map((e) => ({ from: e.from, rcpt: e.rcpt, raw: Buffer.from(e.data_b64, "base64").toString("utf8") })),
    async stop() {
      if (proc.exitCode !== null) return;
      proc.kill("SIGTERM");
      await new Promise((r) => (proc.exitCode !== null ? r() : proc.once("exit", r)));
    },
  };
}

// A window whose mail account names reach a private Dovecot and a STARTTLS
// SMTP sink on loopback: imap.mail.test:993 and smtp.mail.test:587 are mapped
// to them and trusted through the test CA, since saving an account refuses
// local hosts. `close` stops the window, both servers and their folder.
export async function openAppWithMailServers(name, { user, password }) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), `brisel-e2e-${name}-`));
  const dovecot = await startDovecot(dir);
  await dovecot.addUser(user, password);
  const sink = await startSmtpSink({ mode: "starttls", certs: await dovecot.cert("smtp.mail.test"), dir, user, password });
  const app = await openApp(name, {
    env: {
      BRISEL_TEST_CA_FILE: dovecot.ca,
      BRISEL_TEST_CONNECT_TO: `imap.mail.test:993:127.0.0.1:${dovecot.port},smtp.mail.test:587:127.0.0.1:${sink.port}`,
    },
  });
  const close = async () => {
    await app?.close();
    await sink.stop();
    await dovecot.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  };
  return { app, dovecot, sink, close };
}
