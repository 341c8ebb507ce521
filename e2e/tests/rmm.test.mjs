// The RMM inventory sync in the real window, against a NetBox fake of our own
// on 127.0.0.1: the credential stored through the bridge, the infrastructure
// panel's "RMM-Sync" menu, and the due jobs the main layout runs when it
// appears. One vault for the file.
import assert from "node:assert/strict";
import http from "node:http";
import { after, test } from "node:test";
import { By } from "selenium-webdriver";
import { openApp } from "../harness.mjs";
import { pageHelpers, until } from "../page.mjs";

const STRONG = "Kl4r-Wass3r!Berg-2026";

// NetBox's device list with two devices; every request is recorded.
const seen = [];
const fake = http.createServer((req, res) => {
  seen.push({ method: req.method, url: req.url, authorization: req.headers.authorization });
  if (req.method === "GET" && req.url === "/api/dcim/devices/?limit=500") {
    res.writeHead(200, { "Content-Type": "application/json" });
    res.end(
      JSON.stringify({
        count: 2,
        next: null,
        results: [
          { id: 17, name: "sw-01", primary_ip: { address: "192.168.10.5/24" }, device_role: { name: "Switch" } },
          { id: 18, name: "fw-01", primary_ip: null, device_role: { name: "Firewall" } },
        ],
      }),
    );
    return;
  }
  res.writeHead(404).end();
});
await new Promise((resolve) => fake.listen(0, "127.0.0.1", resolve));
const fakeUrl = `http://127.0.0.1:${fake.address().port}`;

const app = await openApp("rmm", {
  env: { http_proxy: "", https_proxy: "", HTTP_PROXY: "", HTTPS_PROXY: "", no_proxy: "127.0.0.1,localhost" },
});
after(async () => {
  await app?.close();
  await new Promise((resolve) => fake.close(resolve));
});
const h = pageHelpers(app);
await until("the page's test hooks", () => app.script("return !!window.__briselTest"));

const lacks = (await h.lacks("check_first_run")) || (await h.lacks("rmm_run_due_syncs"));
const skip = lacks && "the vault or RMM commands are not in this build";

const seed = async (cmd, args) => {
  const r = await app.invoke(cmd, args);
  assert.ok(!r.err, `${cmd}: ${r.err}`);
  return r.ok;
};

let tenant;
if (!lacks) {
  await seed("setup_master_password", { password: STRONG });
  assert.ok((await seed("generate_recovery_key", { masterPassword: STRONG })).key);
  await app.script("return window.__briselTest.auth.getState().checkFirstRun()");
  await h.waitScreen("lock");
  await h.unlockWith(STRONG);
  tenant = await seed("create_tenant", { input: { name: "Netzwerk GmbH" } });
}

test("the credential is stored through the bridge and never shown", { skip }, async () => {
  await seed("set_api_credential", {
    input: { provider: "rmm:netbox", api_url: `${fakeUrl}/`, api_key: "nb-token-1", is_enabled: true },
  });
  const info = await seed("get_api_credential", { provider: "rmm:netbox" });
  assert.deepEqual(info, {
    provider: "rmm:netbox",
    api_url: `${fakeUrl}/`,
    has_key: true,
    config_json: null,
    is_enabled: true,
    last_tested: null,
  });
  assert.equal(seen.length, 0);
});

// The panel's menu: choosing NetBox runs the connector and tells the counts.
const panelHasMenu = async () => {
  await app.script("return window.__briselTest.tenants.getState().fetchTenants()");
  await app.script(`window.__briselTest.tenants.getState().selectTenant(${JSON.stringify(tenant?.id ?? "")})`);
  const tab = await until("the infrastructure tab", async () =>
    (await app.driver.findElements(By.css('[data-section="infrastructure"]')))[0] ?? null, 10000,
  ).catch(() => null);
  if (!tab) return false;
  await h.press(tab);
  return until("the panel", () => app.script(`return !!document.querySelector('[data-testid="infra-panel"]')`), 5000)
    .then(() => true, () => false);
};

test("the panel's RMM-Sync menu pulls the devices and shows the counts", { skip }, async (t) => {
  if (!(await panelHasMenu()) || !(await h.hasButton("RMM-Sync"))) {
    t.skip("the infrastructure panel with its RMM-Sync menu is not in this build");
    return;
  }
  await h.closeToasts();
  await h.click("RMM-Sync");
  const item = await until("the NetBox entry", async () => {
    const items = await app.driver.findElements(By.css('[role="menuitem"]'));
    for (const el of items) if (/^netbox$/i.test((await el.getText()).trim())) return el;
    return null;
  });
  await h.press(item);
  await until("the sync toast", async () => (await h.toasts()).some((m) => /2 neu, 0 aktualisiert/.test(m)));
  await app.screenshot("rmm-menu-sync.png");
  const items = await seed("get_infrastructure", { tenantId: tenant.id });
  assert.deepEqual(items.map((i) => [i.name, i.type, i.provider]).sort(), [
    ["fw-01", "Firewall", "netbox"],
    ["sw-01", "Switch", "netbox"],
  ]);
  assert.equal(JSON.parse(items.find((i) => i.name === "sw-01").details_json).ip_address, "192.168.10.5");
  assert.deepEqual(seen.at(-1), { method: "GET", url: "/api/dcim/devices/?limit=500", authorization: "Token nb-token-1" });
  assert.ok((await seed("get_api_credential", { provider: "rmm:netbox" })).last_tested);
});

test("a due job runs when the main layout appears again and tells how many devices it updated", { skip }, async () => {
  // Without the panel's run before, a run through the bridge makes the job.
  if ((await seed("get_infrastructure", { tenantId: tenant.id })).length === 0) {
    assert.equal((await seed("rmm_discover", { tenantId: tenant.id, connectorKey: "netbox" })).created, 2);
  }
  await seed("test_age_rmm_jobs", { minutes: 1441 });
  await h.closeToasts();
  const before = seen.length;
  await app.driver.navigate().refresh();
  await app.waitForPage();
  await until("the page's test hooks", () => app.script("return !!window.__briselTest"));
  await until("a screen", async () => ["lock", "main"].includes(await h.screen()));
  if ((await h.screen()) === "lock") await h.unlockWith(STRONG);
  await until("the auto-sync toast", async () => (await h.toasts()).includes("RMM-Auto-Sync: 2 Geräte aktualisiert"));
  await app.screenshot("rmm-auto-sync.png");
  assert.equal(seen.length, before + 1);
  // Ran now: the next appearance finds nothing due and stays silent.
  assert.deepEqual(await seed("rmm_run_due_syncs", {}), []);
});
