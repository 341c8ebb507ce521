// Measures two lists of the settings view in the real window: the system tab
// with 500 backups and the e-mail tab with 50 accounts, each from the click
// on the tab to the painted list once every command it sent has answered,
// as a ratio to the list command alone through the bridge in the same run
// (list_backups, get_email_accounts).
// Run: node bench/bench_settings_system.mjs (its window gets a virtual display of its own)
// (needs a build with -DBRISEL_AUTOMATION=ON and e2e/node_modules).
import fs from "node:fs";
import path from "node:path";
import { seeder } from "../e2e/page.mjs";
import { fmt, stats } from "./stats.mjs";
import { COUNTED_BRIDGE, openBenchWindow } from "./window-results.mjs";

const ROUNDS = 15;
const BACKUPS = 500;
const ACCOUNTS = 50;

// The accounts' host names never resolve: they are mapped to a closed loopback port.
const { app, s } = await openBenchWindow("bench-settings-system", {
  env: { BRISEL_TEST_CONNECT_TO: "imap.mail.test:993:127.0.0.1:9,smtp.mail.test:587:127.0.0.1:9" },
});
try {
  const seed = seeder(app);
  // One real backup; the others are copies of it with their own names and
  // manifests (the back end names backups by the second, so making 500 takes
  // as many seconds).
  await seed("create_backup", { reason: "manual" });
  const [first] = (await app.invoke("list_backups")).ok;
  const folder = (function find(dir) {
    for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
      const p = path.join(dir, e.name);
      if (e.isDirectory()) { const f = find(p); if (f) return f; }
      else if (e.name === first.file_name) return dir;
    }
    return null;
  })(app.home);
  const stem = first.file_name.slice(0, -".brisel-backup".length);
  const manifest = JSON.parse(fs.readFileSync(path.join(folder, `${stem}.manifest.json`), "utf8"));
  const have = ((await app.invoke("list_backups")).ok ?? []).length;
  for (let i = have; i < BACKUPS; i++) {
    const name = `backup-copy-${String(i).padStart(4, "0")}`;
    fs.copyFileSync(path.join(folder, first.file_name), path.join(folder, `${name}.brisel-backup`));
    fs.writeFileSync(path.join(folder, `${name}.manifest.json`), JSON.stringify({ ...manifest, db_file: `${name}.brisel-backup`,
      reason: i % 2 ? "auto" : "manual" }));
  }
  if ((await app.invoke("list_backups")).ok.length < BACKUPS) throw new Error("the copies are not listed");
  for (let i = 0; i < ACCOUNTS; i++) {
    await seed("save_email_account", { input: {
      label: `Postfach ${i}`, imap_host: "imap.mail.test", imap_port: 993, smtp_host: "smtp.mail.test", smtp_port: 587,
      email_address: `p${i}@brisel.test`, username: `p${i}`, password: "geheim" } });
  }
  await s.openSettings();

  const runs = await app.asyncScript(`
    const [rounds, done] = arguments;
    (async () => {
      ${COUNTED_BRIDGE}
      const timed = async (click, rows, count) => {
        const t = performance.now();
        document.querySelector(click).click();
        await settled();
        while (document.querySelectorAll(rows).length < count) await frame();
        return performance.now() - t;
      };
      const alone = async (command) => {
        const t = performance.now();
        await invoke(command, {});
        return performance.now() - t;
      };
      const out = { system: [], email: [], listBackups: [], getAccounts: [] };
      document.querySelector('[data-section="system"]').click();
      await settled();
      for (let i = 0; i < rounds + 3; i++) {
        document.querySelector('[data-section="general"]').click();
        await settled();
        const email = await timed('[data-tab="email"]', '[data-testid="email-accounts"] li', ${ACCOUNTS});
        const getAccounts = await alone("get_email_accounts");
        // The section opens at its first tab, so the system tab mounts anew and reads its list again.
        document.querySelector('[data-section="system"]').click();
        await settled();
        const tab = document.querySelector('[data-tab="system"]');
        if (tab.getAttribute("aria-selected") === "true") throw new Error("the section opened at the system tab");
        const t = performance.now();
        tab.click();
        await settled();
        // A long list draws only the rows near its screen and tells how many it holds.
        const held = () => {
          const drawn = document.querySelectorAll('[data-testid="backup-list"] li');
          const list = drawn[0]?.closest("[data-virtual-list]");
          return list ? Number(list.getAttribute("data-rows")) : drawn.length;
        };
        while (held() < ${BACKUPS}) await frame();
        const system = performance.now() - t;
        const listBackups = await alone("list_backups");
        if (i >= 3) { out.system.push(system); out.email.push(email); out.listBackups.push(listBackups); out.getAccounts.push(getAccounts); }
      }
      release();
      return out;
    })().then(done, (e) => done(String(e)));`, ROUNDS);
  if (typeof runs === "string") throw new Error(runs);
  const system = stats(runs.system);
  const backups = stats(runs.listBackups);
  const email = stats(runs.email);
  const accounts = stats(runs.getAccounts);
  console.log(`system tab with ${BACKUPS} backups to paint (ms): ${fmt(system)}`);
  console.log(`list_backups alone (ms): ${fmt(backups)}`);
  console.log(`system tab / list_backups (median): ${(system.p50 / backups.p50).toFixed(2)}`);
  console.log(`e-mail tab with ${ACCOUNTS} accounts to paint (ms): ${fmt(email)}`);
  console.log(`get_email_accounts alone (ms): ${fmt(accounts)}`);
  console.log(`e-mail tab / get_email_accounts (median): ${(email.p50 / accounts.p50).toFixed(2)}`);
} finally {
  await app.close();
}
