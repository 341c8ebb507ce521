// The window's layout at its default size (1100 × 750): a dialog's backdrop
// covers the whole window, the header included; every section tab of the
// workspace can be clicked without a hidden sideways scroll; toasts keep away
// from the buttons views hold at their top right, and a dialog's buttons below
// a toast still take their clicks, a long form's buttons stay in view while its
// fields scroll; the sidebar's toolbar and the header's logo
// lead back to the dashboard, and the lock symbol beside the vault's name locks.
import assert from "node:assert/strict";
import { after, test } from "node:test";
import { By, Key } from "selenium-webdriver";
import { openApp } from "../harness.mjs";
import { openTenantWorkspace, pageHelpers, seeder, setUpUnlockedVault, until } from "../page.mjs";

const STRONG = "Kl4r-Wass3r!Berg-2026";

const app = await openApp("layout");
after(async () => {
  await app?.close();
});
const h = pageHelpers(app);
await until("the page's test hooks", () => app.script("return !!window.__briselTest"));

const lacks = (await h.lacks("check_first_run")) || (await h.lacks("get_tenants"));
const skip = lacks && "the vault or tenant commands are not in this build";
if (!lacks) await setUpUnlockedVault(app, STRONG);
const seed = seeder(app);

const viewport = () => app.script("return [window.innerWidth, window.innerHeight]");

test("the window keeps its default size of 1100 × 750 for these checks", { skip }, async () => {
  assert.deepEqual(await viewport(), [1100, 750]);
});

test("every section tab of the workspace is visible and clickable, none behind a sideways scroll", { skip }, async () => {
  const tenant = await seed("create_tenant", { input: { name: "Layout GmbH" } });
  await openTenantWorkspace(app, tenant.id);
  const nav = await app.driver.findElement(By.css('[role="tablist"]'));
  assert.deepEqual(
    await app.script("const n = arguments[0]; return n.scrollWidth <= n.clientWidth", nav),
    true,
    "the tab row needs no sideways scroll",
  );
  const tabs = await app.driver.findElements(By.css('[role="tablist"] [data-section]'));
  assert.equal(tabs.length, 9);
  for (const tab of tabs) {
    const key = await tab.getAttribute("data-section");
    const inside = await app.script(
      "const r = arguments[0].getBoundingClientRect(); return r.left >= 0 && r.right <= window.innerWidth && r.width > 0",
      tab,
    );
    assert.equal(inside, true, `the tab ${key} lies inside the window`);
    await h.press(tab); // fails when anything covers the tab
    await until(`the tab ${key} selected`, async () => (await tab.getAttribute("aria-selected")) === "true");
  }
  await app.screenshot("layout-tabs.png");
});

// The backdrop of the open dialog (the topmost one) as a box, and whether a
// click at the header's top edge and middle reaches it (or the dialog on it,
// which in the narrow window reaches up over the header) rather than the header.
const backdropCover = () =>
  app.script(`
    const dialogs = document.querySelectorAll('[role="dialog"]');
    const backdrop = dialogs[dialogs.length - 1].parentElement;
    const r = backdrop.getBoundingClientRect();
    const header = document.querySelector("header").getBoundingClientRect();
    const points = [[5, 2], [window.innerWidth / 2, header.top + header.height / 2], [window.innerWidth - 5, 2]];
    return {
      rect: [r.left, r.top, r.right, r.bottom],
      window: [0, 0, window.innerWidth, window.innerHeight],
      hits: points.map(([x, y]) => backdrop.contains(document.elementFromPoint(x, y))),
    };`);

// Both kinds of dialog open from inside the workspace, whose sections lay out
// their children with margins between them: a form and a confirmation, and in
// the narrow window, whose dialogs keep a margin around their panel, the
// form's discard question, a confirmation inside the form's backdrop.
test("a dialog's backdrop covers the whole window, the header included, for a form and a confirmation", { skip }, async (t) => {
  const tenant = await seed("create_tenant", { input: { name: "Dialog AG" } });
  await seed("create_credential", { input: { tenant_id: tenant.id, name: "Dialog VPN", password: "x-Geheim-1" } });
  const dialogOpen = () => until("the dialog", () => app.driver.findElement(By.css('[role="dialog"]')));
  const dialogsClosed = () =>
    until("the dialog closed", async () => (await app.driver.findElements(By.css('[role="dialog"]'))).length === 0);
  const covers = async (size, shot) => {
    const covered = await backdropCover();
    assert.deepEqual(covered.rect, covered.window, "the backdrop's box is the window's");
    assert.deepEqual(covered.window, [0, 0, ...size]);
    assert.deepEqual(covered.hits, [true, true, true], "the header's top is dimmed and cannot be clicked");
    await app.screenshot(shot);
  };
  const cases = [
    {
      name: "a form", size: [1100, 750],
      run: async () => {
        await h.click("Hinzufügen");
        await dialogOpen();
        await covers([1100, 750], "layout-backdrop-form.png");
        await h.click("Abbrechen");
      },
    },
    {
      name: "a confirmation", size: [1100, 750],
      run: async () => {
        // The card's hover button, pressed in the page: it shows only under the pointer.
        await app.script("arguments[0].click()",
          await until("the card", () => app.driver.findElement(By.css('[data-credential="Dialog VPN"] button[aria-label="Löschen"]'))));
        await dialogOpen();
        await covers([1100, 750], "layout-backdrop-confirmation.png");
        await h.click("Abbrechen");
      },
    },
    {
      name: "a form and its discard question in the narrow window", size: [700, 750],
      run: async () => {
        await h.click("Hinzufügen");
        await dialogOpen();
        await covers([700, 750], "layout-backdrop-narrow-form.png");
        await h.typeInto("Bezeichnung", "Entwurf");
        // Escape asks before the typed name is thrown away ("Abbrechen" does not).
        await app.driver.actions().sendKeys(Key.ESCAPE).perform();
        await until("the discard question", async () => (await app.driver.findElements(By.css('[role="dialog"]'))).length === 2);
        await covers([700, 750], "layout-backdrop-narrow-discard.png");
        await h.click("Verwerfen");
      },
    },
  ];
  try {
    for (const c of cases) {
      await t.test(c.name, async () => {
        await app.driver.manage().window().setRect({ width: c.size[0], height: c.size[1] });
        await until(`the window at ${c.size.join(" × ")}`, async () => JSON.stringify(await viewport()) === JSON.stringify(c.size));
        await openTenantWorkspace(app, tenant.id);
        await c.run();
        await dialogsClosed();
      });
    }
  } finally {
    await app.driver.manage().window().setRect({ width: 1100, height: 750 });
    await until("the window at its default size", async () => JSON.stringify(await viewport()) === "[1100,750]");
  }
});

// A form taller than the window's dialog room scrolls its fields while its
// button row stays at the panel's foot: at the window's default size, the
// licence and device forms, in German and in English, with the panel scrolled
// to its top, its middle and its end, the buttons lie inside the panel and the
// window and are the topmost element at their centre; "Speichern" then takes
// its press (the required hint), "Abbrechen" closes the dialog.
test("a long form's buttons stay in view and take their presses at 1100 × 750, in German and in English", { skip }, async (t) => {
  const tenant = await seed("create_tenant", { input: { name: "Formular KG" } });
  const buttonsInView = ({ form: testId, save, cancel }, at) =>
    app.script(`
      const form = document.querySelector('[data-testid="${testId}"]');
      const panel = form.closest('[role="dialog"]');
      panel.scrollTop = ${JSON.stringify(at)} === "top" ? 0 : ${JSON.stringify(at)} === "middle" ? (panel.scrollHeight - panel.clientHeight) / 2 : panel.scrollHeight;
      const p = panel.getBoundingClientRect();
      return {
        scrolls: panel.scrollHeight > panel.clientHeight + 1,
        buttons: [...form.querySelectorAll("button")].filter((b) => ${JSON.stringify([cancel, save])}.includes(b.textContent.trim())).map((b) => {
          const r = b.getBoundingClientRect();
          const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
          return r.height > 0 && r.top >= p.top && r.bottom <= p.bottom && r.bottom <= window.innerHeight && b.contains(top);
        }),
      };`);
  const cases = [
    { language: "de", section: "licenses", form: "license-dialog", add: "Hinzufügen", save: "Speichern", cancel: "Abbrechen", hint: "Bitte fülle die mit * markierten Pflichtfelder aus." },
    { language: "de", section: "infrastructure", form: "infra-dialog", add: "Hinzufügen", save: "Speichern", cancel: "Abbrechen", hint: "Bitte fülle die mit * markierten Pflichtfelder aus." },
    { language: "en", section: "licenses", form: "license-dialog", add: "Add", save: "Save", cancel: "Cancel", hint: "Please fill in the fields marked with *." },
    { language: "en", section: "infrastructure", form: "infra-dialog", add: "Add", save: "Save", cancel: "Cancel", hint: "Please fill in the fields marked with *." },
  ];
  const scrolled = new Set();
  try {
    for (const c of cases) {
      await t.test(`${c.form} in ${c.language}`, async () => {
        await app.script(`return window.__briselTest.i18n.changeLanguage(${JSON.stringify(c.language)})`);
        await openTenantWorkspace(app, tenant.id);
        await h.openSection(c.section);
        await h.click(c.add);
        await until("the form", () => h.present(`[data-testid="${c.form}"]`));
        for (const at of ["top", "middle", "end"]) {
          const seen = await buttonsInView(c, at);
          if (seen.scrolls) scrolled.add(c.form);
          assert.deepEqual(seen.buttons, [true, true], `${c.form} scrolled to its ${at}`);
        }
        await app.screenshot(`layout-long-form-${c.form}-${c.language}.png`);
        await app.script(`document.querySelector('[data-testid="${c.form}"]').closest('[role="dialog"]').scrollTop = 0`);
        await h.click(c.save);
        await until("the required hint", () => app.script(`return document.querySelector('[data-testid="${c.form}"] [role="alert"]')?.textContent ?? null`));
        assert.equal(await h.text(`[data-testid="${c.form}"] [role="alert"]`), c.hint);
        await h.click(c.cancel);
        await until("the dialog closed", async () => (await app.driver.findElements(By.css('[role="dialog"]'))).length === 0);
      });
    }
    // The device form is longer than the room a dialog has at this size: it shows what the row must do.
    assert.ok(scrolled.has("infra-dialog"), `forms that scrolled: ${[...scrolled].join(", ")}`);
  } finally {
    await app.script('return window.__briselTest.i18n.changeLanguage("de")');
  }
});

// The toasts and the visible buttons of the window (of the open dialog when
// one is open), and the buttons a toast lies over.
const overlaps = () => app.script(`return (${h.toastCoverScript})()`);

test("toasts and the views' top-right buttons lie apart", { skip }, async () => {
  const tenant = await seed("create_tenant", { input: { name: "Toast KG" } });
  await openTenantWorkspace(app, tenant.id);
  await h.closeToasts();
  // Pushes n toasts that stay and waits until they are drawn where they rest
  // (they slide in from the right) and are the only ones: a short-lived toast
  // of an earlier step may still be going when the count starts.
  const ours = "Eine Meldung, die stehen bleibt";
  const push = async (n) => {
    const before = await app.script(
      `return [...document.querySelectorAll("[data-toast-type]")].filter((t) => t.textContent.includes(${JSON.stringify(ours)})).length`);
    await app.script(`for (let i = 0; i < ${n}; i++) window.__briselTest.toasts.getState().push("error", ${JSON.stringify(ours + " ")} + i)`);
    await until("the toasts at rest", () =>
      app.script(`const all = [...document.querySelectorAll("[data-toast-type]")];
        return all.length === ${before + n} && all.every((t) => t.textContent.includes(${JSON.stringify(ours)}))
          && all.every((t) => t.getAnimations().every((a) => a.playState === "finished"));`));
  };
  await push(3);
  const workspace = await overlaps();
  assert.equal(workspace.toasts, 3);
  assert.ok(workspace.buttons.includes("Bearbeiten") && workspace.buttons.includes("Portal-Link mit PIN"), JSON.stringify(workspace.buttons));
  assert.deepEqual(workspace.hits, []);
  await app.screenshot("layout-toasts-workspace.png");
  await h.press(await h.button("Bearbeiten")); // a user's click reaches the button
  await until("the dialog", () => app.driver.findElement(By.css('[role="dialog"]')));

  // In a dialog the stack stands below its panel on the backdrop: a toast
  // lies over none of the dialog's buttons, however many there are.
  await push(8);
  // The form's buttons close it at the bottom of its scrolling panel.
  await app.script(`const p = document.querySelector('[role="dialog"]'); p.scrollTop = p.scrollHeight;`);
  const dialog = await overlaps();
  await app.screenshot("layout-toasts-dialog.png");
  assert.ok(dialog.buttons.includes("Speichern") && dialog.buttons.includes("Abbrechen"), JSON.stringify(dialog.buttons));
  assert.deepEqual(dialog.hits, [], JSON.stringify(dialog));
  await h.click("Abbrechen");
  await until("the dialog closed", async () => (await app.driver.findElements(By.css('[role="dialog"]'))).length === 0);
  await h.closeToasts();
  await push(3);

  await h.press(await app.driver.findElement(By.css('[data-testid="view-toolbar"] button[aria-label="Tickets"]')));
  await until("the tickets view", () => app.script(`return !!document.querySelector('[data-view="tickets"]')`));
  // The view's code loads on first use: its buttons come after "Wird geladen...".
  const tickets = await until("the tickets view's buttons", async () => {
    const found = await overlaps();
    return found.buttons.includes("Neues Ticket") && found;
  });
  await app.screenshot("layout-toasts-tickets.png");
  assert.deepEqual(tickets.hits, [], JSON.stringify(tickets));
  await h.closeToasts();
});

// A toast coming or going resizes the view above its row. What lies under
// the pointer is read in the same script as the toast's change, as an input
// event handled right after it would find it: before any frame is drawn, and
// so before any observer of sizes has run.
test("a toast coming or going moves nothing of a view scrolled to its end, not even until the next frame", { skip }, async () => {
  const tenant = await seed("create_tenant", { input: { name: "Rollen AG" } });
  for (let i = 1; i <= 12; i += 1) await seed("create_credential", { input: { tenant_id: tenant.id, name: `Zugang ${i}` } });
  await openTenantWorkspace(app, tenant.id);
  await until("the cards", async () => (await app.driver.findElements(By.css("[data-credential]"))).length === 12);
  await h.closeToasts();
  // Whether a card near the view's end stays where it is and a press at its
  // middle still reaches it right after `change` ran: null when it does.
  const moved = (change) =>
    app.asyncScript(`
      const done = arguments[arguments.length - 1];
      const main = document.querySelector("main");
      main.scrollTop = main.scrollHeight;
      // The lowest card well above the toasts' row, which a toast coming covers the bottom of the view with.
      const bottom = main.getBoundingClientRect().bottom - 200;
      const last = [...document.querySelectorAll("[data-credential]")].filter((c) => c.getBoundingClientRect().bottom < bottom).at(-1);
      const card = () => last;
      const before = card().getBoundingClientRect();
      const x = before.left + before.width / 2, y = before.top + before.height / 2;
      const store = window.__briselTest.toasts.getState();
      ${change}
      // The page draws a change of its stores in a microtask of the same task.
      queueMicrotask(() => queueMicrotask(() => {
        const after = card().getBoundingClientRect();
        const hit = document.elementFromPoint(x, y);
        done(after.top === before.top && card().contains(hit) ? null
          : { before: before.top, after: after.top, hit: hit?.outerHTML.slice(0, 120) ?? null, main: [main.scrollTop, main.scrollHeight, main.clientHeight] });
      }));`);
  assert.equal(await moved(`store.push("error", "Eine Meldung"); store.push("error", "Noch eine");`), null, "toasts coming");
  assert.equal(await moved(`store.clear();`), null, "toasts going");
  assert.equal(await moved(`store.push("error", "Eine dritte");`), null, "a toast coming after the others went");
  assert.equal(await moved(`for (const t of store.toasts) store.dismiss(t.id);`), null, "a toast closed");
  // Nor does the sidebar's toolbar at its bottom.
  const toolbar = `document.querySelector('[data-testid="view-toolbar"]').getBoundingClientRect().top`;
  const tops = await app.asyncScript(`const done = arguments[0];
    const before = ${toolbar};
    window.__briselTest.toasts.getState().push("error", "Eine Meldung");
    queueMicrotask(() => queueMicrotask(() => done([before, ${toolbar}])));`);
  assert.equal(tops[1], tops[0], "the toolbar when a toast comes");
  await h.closeToasts();
  await app.screenshot("layout-toast-row-kept.png");
});

test("the dashboard comes back from a workspace through the toolbar's entry and through the header's logo", { skip }, async () => {
  const tenant = await seed("create_tenant", { input: { name: "Rückweg GmbH" } });
  const dashboardShown = () => until("the dashboard", () => app.script(`return !!document.querySelector('[data-testid="dashboard"]') && !document.querySelector('[data-tenant-id]')`));
  const ways = [
    ['[data-testid="view-toolbar"] button[aria-label="Dashboard"]', "the toolbar's entry"],
    ['header button[aria-label="Dashboard"]', "the logo"],
  ];
  for (const [css, name] of ways) {
    await openTenantWorkspace(app, tenant.id);
    await h.press(await app.driver.findElement(By.css(css)));
    await dashboardShown().catch((e) => assert.fail(`${name}: ${e.message}`));
    assert.equal(await app.script("return window.__briselTest.tenants.getState().selectedId"), null);
  }
  await app.screenshot("layout-dashboard-back.png");
});

test("the lock symbol beside the vault's name locks the vault at once", { skip }, async () => {
  const lock = await app.driver.findElement(By.css('[data-testid="vault-switcher"] button[aria-label="Sperren (Strg+L)"]'));
  assert.equal(await lock.getAttribute("title"), "Sperren (Strg+L)");
  await h.press(lock);
  await h.waitScreen("lock");
  assert.match(String((await app.invoke("get_tenants", {})).err), /^E_AUTH/, "the vault is locked, not only the page");
  await h.unlockWith(STRONG);
});
