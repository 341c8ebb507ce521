// The README's picture of the main window: the real window (an automation
// build, under an Xvfb display of its own, as the window tests run it) with a
// vault of a few customers, one of them open on its credentials. Writes
// docs/main-window.png.
//
//   node e2e/docs-screenshot.mjs        (after a build with -DBRISEL_AUTOMATION=ON)
import fs from "node:fs";
import path from "node:path";
import { openApp, ROOT, sleep } from "./harness.mjs";
import { openTenantWorkspace, pageHelpers, seeder, setUpUnlockedVault, until } from "./page.mjs";

const PASSWORD = "Kl4r-Wass3r!Berg-2026";

const app = await openApp("docs-screenshot");
try {
  await until("the page's test hooks", () => app.script("return !!window.__briselTest"));
  await setUpUnlockedVault(app, PASSWORD);
  const seed = seeder(app);

  const customers = [
    {
      name: "Bäckerei Huber GmbH",
      customer_number: "K-1001",
      contact_name: "Anna Huber",
      contact_email: "anna.huber@baeckerei-huber.de",
      contact_phone: "0941 123456",
      address: "Hauptstraße 12",
      zip: "93047",
      city: "Regensburg",
      website: "https://baeckerei-huber.de",
    },
    { name: "Kanzlei Roth & Partner", customer_number: "K-1002", contact_name: "Dr. Jonas Roth", city: "Passau" },
    { name: "Praxis Dr. Weber", customer_number: "K-1003", contact_name: "Lena Weber", city: "Landshut" },
  ];
  const made = [];
  for (const input of customers) made.push(await seed("create_tenant", { input }));
  const huber = made[0];
  const credentials = [
    { name: "Microsoft 365 Admin", username: "admin@baeckerei-huber.de", url: "https://admin.microsoft.com" },
    { name: "Firewall", username: "admin", url: "https://192.168.10.1" },
    { name: "WLAN Filiale", username: "Huber-Gast" },
    { name: "Kassensystem", username: "kasse01" },
  ];
  for (const c of credentials) {
    await seed("create_credential", { input: { tenant_id: huber.id, password: "Beispiel-Passw0rt!", ...c } });
  }
  await openTenantWorkspace(app, huber.id);
  await until("the credential cards", () =>
    app.script(`return document.querySelectorAll("[data-credential]").length === ${credentials.length}`),
  );
  // The notices of the set-up (the first automatic backup) are not the picture's.
  await sleep(1000);
  await pageHelpers(app).closeToasts();
  await sleep(500);
  const png = await app.driver.takeScreenshot();
  const out = path.join(ROOT, "docs", "main-window.png");
  fs.mkdirSync(path.dirname(out), { recursive: true });
  fs.writeFileSync(out, Buffer.from(png, "base64"));
  console.log(`written: ${out}`);
} finally {
  await app.close();
}
