// The loopback HTTPS fake of the update endpoint that the window tests share:
// a test CA and a certificate for 127.0.0.1 (made with openssl in a temporary
// folder), and a server whose answers come from the test's own handler.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import https from "node:https";
import os from "node:os";
import path from "node:path";

/**
 * Starts the fake on a free port of 127.0.0.1. `handle(req, res)` answers
 * every request. The answer: `url(path)`, `env` (the window's CA file and
 * update endpoint "/brisel/update.json"), and `stop()`, which also removes
 * the certificates.
 */
export async function startUpdateServer(handle) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "brisel-e2e-update-server-"));
  const run = (args) => execFileSync("openssl", args, { cwd: dir, stdio: "pipe" });
  run(["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
    "-subj", "/CN=BRISEL e2e CA", "-addext", "basicConstraints=critical,CA:TRUE",
    "-addext", "keyUsage=critical,keyCertSign,cRLSign", "-keyout", "ca.key", "-out", "ca.pem"]);
  run(["req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj", "/CN=127.0.0.1",
    "-keyout", "server.key", "-out", "server.csr"]);
  fs.writeFileSync(path.join(dir, "ext.cnf"), "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
  run(["x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-days", "2",
    "-extfile", "ext.cnf", "-out", "server.pem"]);

  const server = https.createServer(
    { key: fs.readFileSync(path.join(dir, "server.key")), cert: fs.readFileSync(path.join(dir, "server.pem")) },
    (req, res) => handle(req, res),
  );
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const url = (p) => `https://127.0.0.1:${server.address().port}${p}`;
  let stopped = false;
  return {
    url,
    env: { BRISEL_TEST_CA_FILE: path.join(dir, "ca.pem"), BRISEL_TEST_UPDATER_ENDPOINT: url("/brisel/update.json") },
    stop: async () => {
      if (stopped) return;
      stopped = true;
      server.closeAllConnections?.();
      await new Promise((resolve) => server.close(resolve));
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}
