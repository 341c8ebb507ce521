// The loopback SMTP sink of the back-end tests (tests/support/smtp_sink.py,
// Debian's aiosmtpd) for the window's tests, with a test CA made by openssl.
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { ROOT } from "./harness.mjs";

/** A CA and one server certificate for `names` in `dir`: { ca, cert, key }. */
export function makeTestCertificates(dir, names) {
  fs.mkdirSync(dir, { recursive: true });
  const run = (...args) => execFileSync("openssl", args, { cwd: dir, stdio: "pipe" });
  run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
    "-subj", "/CN=BRISEL Test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign");
  run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr", "-subj", `/CN=${names[0]}`);
  fs.writeFileSync(path.join(dir, "server.ext"),
    `subjectAltName=${names.map((n) => `DNS:${n}`).join(",")}\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n`);
  run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out", "server.pem",
    "-days", "2", "-extfile", "server.ext");
  return { ca: path.join(dir, "ca.pem"), cert: path.join(dir, "server.pem"), key: path.join(dir, "server.key") };
}

/**
 * Starts the sink on a free loopback port. `mode`: "starttls", "tls" or
 * "plain". Answers { port, mails(), stop() }; mails() reads what arrived:
 * [{ from, rcpt, raw }].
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
