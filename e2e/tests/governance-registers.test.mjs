// The six governance registers of the settings in the real window, as one
// walk per register: the empty text, add, edit, the search, what the
// register adds of its own, and delete after the danger question.
import assert from "node:assert/strict";
import { test } from "node:test";
import { By } from "selenium-webdriver";
import { until } from "../page.mjs";
import { openRegisterWindow } from "../settings-page.mjs";

const { app, h, s, call, skip } = await openRegisterWindow(
  "governance-registers",
  "get_vendors",
  "the governance commands are not in this build",
);

const rows = (testId) =>
  app.script(`return Array.from(document.querySelectorAll('[data-testid="${testId}"] [data-testid="register-row"]')).map((r) => r.textContent)`);

/** Opens the register's tab afresh (the general section in between), so it reads its list. */
const openRegister = async (reg) => {
  await s.openComplianceTab(reg.tab, reg.testId);
  await until("the list read", async () => !(await s.text(reg.testId)).includes("Wird geladen..."));
};

/** A button of the row that holds `text`. */
const rowButton = async (reg, text, label) =>
  app.driver.findElement(
    By.xpath(
      `//*[@data-testid="${reg.testId}"]//*[@data-testid="register-row"][contains(normalize-space(.), ${JSON.stringify(text)})]//button[@aria-label=${JSON.stringify(label)}]`,
    ),
  );

const choose = async (label, optionText) => {
  const select = await h.field(label);
  await h.press(select);
  await (await select.findElement(By.xpath(`./option[normalize-space(.)=${JSON.stringify(optionText)}]`))).click();
};

const fill = async (fields) => {
  for (const [label, value] of Object.entries(fields)) {
    if (typeof value === "object") await choose(label, value.choose);
    else await h.typeInto(label, value);
  }
};

const saved = async () => {
  await s.toast("Gespeichert");
  await h.closeToasts();
};

const formHeading = () => app.script(`return document.querySelector('[data-testid="register-form"] h2')?.textContent ?? null`);

const REGISTERS = [
  {
    key: "classification",
    name: "Kundendaten",
    tab: "Datenklassifizierung",
    testId: "register-classification",
    empty: "Keine Richtlinien definiert",
    add: "Richtlinie hinzufügen",
    create: { "Bezeichnung *": "Kundendaten", "Aufbewahrung (Tage)": "30" },
    shows: ["Kundendaten", "Intern", "Export erlaubt: Ja", "Aufbewahrung (Tage): 30"],
    edit: { "Bezeichnung *": "Kundendaten EU" },
    edited: "Kundendaten EU",
    read: () => call("get_classification_policies", {}),
    second: () => call("create_classification_policy", { input: { level: "public", label: "Pressetexte" } }),
    search: null,
    async extra(reg) {
      // The lock: encryption required shows the closed lock in orange.
      await h.press(await rowButton(reg, "Kundendaten EU", "Bearbeiten"));
      await h.press(await app.driver.findElement(By.xpath(`//label[normalize-space(.)="Verschlüsselung erforderlich"]/input`)));
      await h.click("Speichern");
      await saved();
      await until("the closed lock", () => app.script(`return !!document.querySelector('[data-testid="policy-locked"]')`));
      const dot = await app.script(`return document.querySelector('[data-testid="policy-dot"]').style.background`);
      assert.equal(dot, "rgb(59, 130, 246)");
      const [stored] = (await reg.read()).filter((p) => p.label === "Kundendaten EU");
      assert.equal(stored.requires_encryption, true);
      assert.equal(stored.retention_days, 30);
    },
  },
  {
    key: "runbooks",
    name: "Ransomware-Plan",
    tab: "Incident-Runbooks",
    testId: "register-runbooks",
    empty: "Keine Runbooks definiert",
    add: "Runbook erstellen",
    // The actions are rows of type, target and text, listed as the rows they
    // were entered in; the triggers are rows of a condition and its value.
    create: { "Name *": "Ransomware-Plan", "Bedingung 1": "Schweregrad", "Wert 1": "kritisch", "Typ * 1": "notify", "Ziel 1": "admin" },
    shows: ["Ransomware-Plan", "Aktiv", "Ransomware", "Auslösungen: 0", "Aktionen:notify · Ziel: admin"],
    edit: { "Text 1": "alle benachrichtigen" },
    edited: "Aktionen:notify · Ziel: admin · alle benachrichtigen",
    read: () => call("get_runbooks", {}),
    second: () => call("create_runbook", { input: { name: "Leck", incident_type: "dataBreach", actions: "[]" } }),
    search: null,
    async extra(reg) {
      const [stored] = (await reg.read()).filter((r) => r.name === "Ransomware-Plan");
      assert.equal(stored.actions, '[{"type":"notify","target":"admin","text":"alle benachrichtigen"}]');
      assert.equal(stored.trigger_conditions, '{"Schweregrad":"kritisch"}');
      await h.press(await rowButton(reg, "Ransomware-Plan", "Manuell auslösen"));
      await saved();
      await until("the count raised", async () => (await rows(reg.testId)).some((r) => r.includes("Auslösungen: 1") && r.includes("Zuletzt ausgelöst: ")));
    },
  },
  {
    key: "vendors",
    name: "Acme Hosting",
    tab: "Lieferanten",
    testId: "register-vendors",
    empty: "Keine Lieferanten erfasst",
    add: "Lieferant hinzufügen",
    create: { "Name *": "Acme Hosting", Ansprechpartner: "Erika Muster", "Zertifizierungen (ISO 27001, SOC2, ...)": ", ISO 27001 , ,SOC2" },
    shows: ["Acme Hosting", "Erika Muster", "ISO 27001", "SOC2"],
    edit: { Website: "acme.example" },
    edited: "acme.example",
    read: () => call("get_vendors", {}),
    second: () => call("create_vendor", { input: { name: "Beta Druck", contact_name: "Otto Kern" } }),
    search: { name: "ACME", second: "kern", first: "Acme Hosting", other: "Beta Druck" },
    async extra(reg) {
      const tags = await app.script(`return Array.from(document.querySelectorAll('[data-testid="vendor-certification"]')).map((e) => e.textContent)`);
      assert.deepEqual(tags, ["ISO 27001", "SOC2"]);
      const [stored] = (await reg.read()).filter((v) => v.name === "Acme Hosting");
      assert.equal(stored.certifications, "ISO 27001, SOC2");

      await h.press(await rowButton(reg, "Acme Hosting", "Risiko bewerten"));
      const slider = await app.driver.findElement(By.css('[data-testid="vendor-risk-dialog"] input[type="range"]'));
      await app.script(
        `const el = arguments[0];
         Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, "80");
         el.dispatchEvent(new Event("input", { bubbles: true }));`,
        slider,
      );
      await until("80 shown", async () => (await s.text("vendor-risk-value")) === "80");
      await h.click("Speichern");
      await saved();
      await until("the score 80", async () => (await rows(reg.testId)).some((r) => r.includes("Acme Hosting") && r.includes("80")));
      const bar = await app.script(
        `const row = Array.from(document.querySelectorAll('[data-testid="register-row"]')).find((r) => r.textContent.includes("Acme Hosting"));
         const b = row.querySelector('[data-testid="vendor-risk-bar"]'); return [b.style.width, b.style.background];`,
      );
      assert.deepEqual(bar, ["80%", "rgb(239, 68, 68)"]);
      assert.equal((await reg.read()).find((v) => v.name === "Acme Hosting").risk_score, 80);
    },
  },
  {
    key: "services",
    name: "E-Mail-Dienst",
    tab: "Service-Portfolio (CMDB)",
    testId: "register-services",
    empty: "Keine Services definiert",
    add: "Service hinzufügen",
    create: { "Service-Name *": "E-Mail-Dienst", Verantwortlich: "Max Admin", Kritikalität: { choose: "Kritisch" } },
    shows: ["E-Mail-Dienst", "Max Admin", "Kritisch", "Aktiv"],
    edit: { Status: { choose: "Veraltet" } },
    edited: "Veraltet",
    read: () => call("get_services", {}),
    second: () => call("create_service", { input: { name: "Dateiablage", owner: "Nina Netz" } }),
    search: { name: "e-MAIL", second: "nina", first: "E-Mail-Dienst", other: "Dateiablage" },
    async extra(reg) {
      await h.press(await rowButton(reg, "E-Mail-Dienst", "Aufklappen"));
      await until("the assets", async () => (await s.text("service-assets"))?.includes("Noch keine Einträge."));
      assert.ok((await s.text("service-assets")).includes("Zugeordnete Assets"));
      await h.click("Asset zuordnen");
      await h.typeInto("Asset-ID", "srv-mail-01");
      await choose("Rolle", "Sekundär");
      await h.click("Hinzufügen");
      await saved();
      await until("the asset line", async () => (await s.text("service-assets")).includes("srv-mail-01"));
      assert.ok((await s.text("service-assets")).includes("Sekundär"));
      await h.click("Zuordnung entfernen");
      await saved();
      await until("the asset removed", async () => (await s.text("service-assets")).includes("Noch keine Einträge."));
    },
    // Delete the expanded service: the row collapses.
    beforeDelete: async (reg) => {
      if (!(await s.text("service-assets"))) await h.press(await rowButton(reg, "E-Mail-Dienst", "Aufklappen"));
      await until("expanded", async () => !!(await s.text("service-assets")));
    },
    afterDelete: async () => {
      assert.equal(await s.text("service-assets"), null);
    },
  },
  {
    key: "problems",
    name: "Mailausfall",
    tab: "Problemmanagement",
    testId: "register-problems",
    empty: "Keine Probleme erfasst",
    add: "Problem erfassen",
    create: {
      "Titel *": "Mailausfall",
      Beschreibung: "Exchange hängt morgens",
      Priorität: { choose: "Hoch" },
      "Verknüpfte Tickets (ID1, ID2, ...)": " T-17 , T-18,,",
      Lösung: "Dienst neu starten",
    },
    shows: ["Mailausfall", "Exchange hängt morgens", "Offen", "Hoch"],
    edit: { "Lösungsverantwortlich": "Eva Ops" },
    edited: "Eva Ops",
    read: () => call("get_problems", { tenantId: null }),
    second: () => call("create_problem", { input: { title: "Druckerstau", description: "Etage 3 Toner" } }),
    search: { name: "MAILaus", second: "toner", first: "Mailausfall", other: "Druckerstau" },
    async extra(reg) {
      const before = (await reg.read()).find((p) => p.title === "Mailausfall");
      assert.equal(before.resolution, "Dienst neu starten");
      const select = await app.driver.findElement(
        By.xpath(`//*[@data-testid="register-row"][contains(., "Mailausfall")]//select[@data-testid="problem-status"]`),
      );
      await h.press(select);
      await (await select.findElement(By.xpath(`./option[normalize-space(.)="In Analyse"]`))).click();
      await saved();
      assert.equal(await formHeading(), null);
      const afterChange = (await reg.read()).find((p) => p.title === "Mailausfall");
      assert.deepEqual({ ...afterChange, status: before.status, updated_at: before.updated_at }, before);
      assert.equal(afterChange.status, "investigating");

      await h.press(await rowButton(reg, "Mailausfall", "Aufklappen"));
      const tickets = await app.script(`return Array.from(document.querySelectorAll('[data-testid="problem-ticket"]')).map((e) => e.textContent)`);
      assert.deepEqual(tickets, ["T-17", "T-18"]);
      assert.ok((await s.text("problem-details")).includes("Verknüpfte Tickets"));

      // A title the back end refuses: its text, and the form stays with what was typed.
      await h.click("Problem erfassen");
      // Set at once: typing a thousand keys through the driver takes minutes.
      await app.script(
        `const el = arguments[0];
         Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, "x".repeat(1001));
         el.dispatchEvent(new Event("input", { bubbles: true }));`,
        await h.field("Titel *"),
      );
      await h.click("Speichern");
      await s.toast("Titel ist zu lang (max. 1000 Zeichen)");
      assert.equal((await h.value("Titel *")).length, 1001);
      await h.closeToasts();
      await h.click("Abbrechen");
    },
  },
  {
    key: "bia",
    name: "Lohnabrechnung",
    tab: "Business-Impact-Analyse",
    testId: "register-bia",
    empty: "Keine Geschäftsfunktionen definiert",
    add: "Geschäftsfunktion hinzufügen",
    create: {
      "Funktionsname *": "Lohnabrechnung",
      Beschreibung: "Monatliche Gehälter",
      Kritikalitätsstufe: { choose: "Tier 2 — Wichtig" },
      "Max. Ausfallzeit (Min.)": "90",
      "RTO (Std.)": "4",
      "RPO (Std.)": "1",
    },
    shows: ["Lohnabrechnung", "Tier 2 — Wichtig", "1h 30m", "4h", "1h"],
    edit: { "RTO (Std.)": "8", "RPO (Std.)": "2" },
    edited: "8h",
    read: () => call("get_business_functions", { tenantId: null }),
    second: () => call("create_business_function", { input: { name: "Webshop", description: "Bestellungen Online", criticality_tier: 1 } }),
    search: { name: "LOHN", second: "online", first: "Lohnabrechnung", other: "Webshop" },
    beforeEdit: async (reg) => {
      const rto = await app.script(
        `const row = Array.from(document.querySelectorAll('[data-testid="register-row"]')).find((r) => r.textContent.includes("Lohnabrechnung"));
         return row.querySelector('[data-testid="bia-rto"] span').style.color;`,
      );
      assert.equal(rto, "rgb(239, 68, 68)");
      void reg;
    },
    async extra(reg) {
      const stored = (await reg.read()).find((b) => b.name === "Lohnabrechnung");
      assert.equal(stored.rto_hours, 8);
      assert.equal(stored.rpo_hours, 2);
      assert.ok(Number.isInteger(stored.rto_hours) && Number.isInteger(stored.rpo_hours));
      // Tier 1 (Webshop) above tier 2.
      const names = (await rows(reg.testId)).map((r) => (r.includes("Webshop") ? "Webshop" : "Lohnabrechnung"));
      assert.deepEqual(names, ["Webshop", "Lohnabrechnung"]);
    },
  },
];

for (const reg of REGISTERS) {
  test(`the register ${reg.key}: empty, add, edit, search, its own, delete`, { skip }, async () => {
    await openRegister(reg);
    assert.ok((await s.text(reg.testId)).includes(reg.empty));
    await app.screenshot(`governance-${reg.key}-empty.png`);

    // Add: "Speichern" waits for the required field, then the row as read back.
    await h.click(reg.add);
    assert.equal(await formHeading(), reg.add);
    assert.equal(await h.enabled("Speichern"), false);
    await fill(reg.create);
    await h.click("Speichern");
    await saved();
    await until("the new row", async () => {
      const shown = await rows(reg.testId);
      return shown.length === 1 && reg.shows.every((text) => shown[0].includes(text));
    });
    assert.equal((await reg.read()).length, 1);

    // Edit.
    if (reg.beforeEdit) await reg.beforeEdit(reg);
    await h.press(await app.driver.findElement(By.css(`[data-testid="${reg.testId}"] [data-testid="register-row"] button[aria-label="Bearbeiten"]`)));
    assert.equal(await formHeading(), "Bearbeiten");
    await fill(reg.edit);
    await h.click("Speichern");
    await saved();
    await until("the edited row", async () => (await rows(reg.testId))[0]?.includes(reg.edited));

    // A second record, and the search over name and second field.
    await reg.second();
    await openRegister(reg);
    await until("two rows", async () => (await rows(reg.testId)).length === 2);
    if (reg.search) {
      for (const [query, kept] of [[reg.search.name, reg.search.first], [reg.search.second, reg.search.other]]) {
        await h.typeInto("Suche...", query);
        await until(`only ${kept}`, async () => {
          const shown = await rows(reg.testId);
          return shown.length === 1 && shown[0].includes(kept);
        });
      }
      await h.typeInto("Suche...", "kein-treffer-xyz");
      await until("the empty text", async () => (await s.text(reg.testId)).includes(reg.empty));
      await h.typeInto("Suche...", "");
      await until("both rows again", async () => (await rows(reg.testId)).length === 2);
    }

    await reg.extra(reg);
    await app.screenshot(`governance-${reg.key}.png`);

    // Delete after the danger question.
    if (reg.beforeDelete) await reg.beforeDelete(reg);
    const count = (await rows(reg.testId)).length;
    await h.press(await rowButton(reg, reg.name, "Löschen"));
    const question = await until("the question", () =>
      app.script(`return document.querySelector('[role="dialog"] p')?.textContent ?? null`),
    );
    assert.equal(question, "Diesen Eintrag wirklich löschen?");
    await h.press(await app.driver.findElement(By.css('[data-testid="confirm-dialog-confirm"]')));
    await saved();
    await until("one row fewer", async () => (await rows(reg.testId)).length === count - 1);
    if (reg.afterDelete) await reg.afterDelete(reg);
  });
}

test("a failed read of the services shows an error toast", { skip }, async () => {
  await call("test_fail_command", { cmd: "get_services", error: "E_DB: eingespielt" });
  try {
    await openRegister(REGISTERS.find((r) => r.key === "services"));
    await s.toast("E_DB: eingespielt");
    const type = await app.script(`return window.__briselTest.toasts.getState().toasts.at(-1).type`);
    assert.equal(type, "error");
  } finally {
    await call("test_fail_command", { cmd: "get_services", error: null });
    await h.closeToasts();
  }
});
