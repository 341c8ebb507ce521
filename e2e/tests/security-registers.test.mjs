// The four security tabs of "Compliance & ISO" in the real window against
// the real back end, on one vault: anomaly detection, legal holds with the
// e-discovery search, application security and AI management. Records the
// page does not make itself (login attempts, AI decisions) are seeded
// through the bridge.
import assert from "node:assert/strict";
import { test } from "node:test";
import { By, Key } from "selenium-webdriver";
import { openTenantWorkspace, until } from "../page.mjs";
import { openRegisterWindow } from "../settings-page.mjs";

const { app, h, s, call, skip } = await openRegisterWindow(
  "security-registers",
  "get_ai_governance_summary",
  "the security register commands are not in this build",
);

const css = (selector) => app.driver.findElement(By.css(selector));
const all = (selector) => app.driver.findElements(By.css(selector));
const textOf = (selector) => app.script(`return document.querySelector(${JSON.stringify(selector)})?.textContent ?? ""`);
const textsOf = (selector) =>
  app.script(`return Array.from(document.querySelectorAll(${JSON.stringify(selector)})).map((e) => e.textContent)`);
const shows = (selector, text) => until(`${JSON.stringify(text)} in ${selector}`, async () => (await textOf(selector)).includes(text));

/** The field of that placeholder, aria-label or label text inside `scope`. */
const field = (scope, label) =>
  until(`the field ${label}`, () =>
    app.script(
      `const [scope, label] = arguments;
       const named = document.querySelector(scope + ' [placeholder="' + label + '"], ' + scope + ' [aria-label="' + label + '"]');
       if (named) return named;
       const wrap = Array.from(document.querySelectorAll(scope + " label")).find((l) => l.querySelector("span")?.textContent === label);
       return wrap?.querySelector("input, select, textarea") ?? null;`,
      scope,
      label,
    ));
/** Types into that field, emptied first. */
const fill = async (scope, label, text) => {
  const el = await field(scope, label);
  await app.script(
    `const el = arguments[0];
     const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
     Object.getOwnPropertyDescriptor(proto, "value").set.call(el, "");
     el.dispatchEvent(new Event("input", { bubbles: true }));`,
    el,
  );
  if (text) await el.sendKeys(text);
};
const pressIn = async (selector) => h.press(await css(selector));
/** A toast with that text (or beginning) is shown; then every toast is closed, so none covers a button. */
const toastSeen = async (text, { prefix = false } = {}) => {
  const found = await until(`the toast ${JSON.stringify(text)}`, async () =>
    (await h.toasts()).find((m) => (prefix ? m.startsWith(text) : m.includes(text))) ?? null);
  await h.closeToasts();
  return found;
};
const subTab = (key) => pressIn(`[data-subtab="${key}"]`);
const loaded = (testId) => until(`${testId} read`, async () => !(await textOf(`[data-testid="${testId}"]`)).includes("Wird geladen..."));

/** Opens Compliance & ISO and the tab afresh, so the tab reads its data. */
const openRegister = (label, testId) => s.openComplianceTab(label, testId);

test("anomaly detection: the check, acknowledging and resolving, the history and a rule", { skip }, async () => {
  for (let i = 0; i < 5; i++) await call("log_login_attempt", { success: false, method: "password" });
  await openRegister("Anomalie-Erkennung", "anomaly-detection");
  await loaded("anomaly-alerts");
  await h.click("Anomalien prüfen");
  await toastSeen("Neue Alerts gefunden");
  await shows('[data-testid="anomaly-alerts"]', "fehlgeschlagene Anmeldeversuche in der letzten Stunde");
  const raised = await call("get_security_alerts", { acknowledged: null });
  const failed = raised.find((a) => a.alert_type === "failed_logins");
  assert.ok(failed, JSON.stringify(raised));
  await app.screenshot("security-anomaly.png");

  // Unacknowledged only: the acknowledged alert leaves the list at the reload.
  const alertRow = `[data-testid="security-alert"]`;
  const before = (await all(alertRow)).length;
  const target = (await textsOf(alertRow)).findIndex((t) => t.includes(failed.title));
  await h.press(await (await all(alertRow))[target].findElement(By.css('button[aria-label="Bestätigen"]')));
  await toastSeen("Gespeichert");
  await until("the acknowledged alert gone", async () => (await all(alertRow)).length === before - 1);
  assert.ok(!(await textOf('[data-testid="anomaly-alerts"]')).includes(failed.title));

  await pressIn('[data-testid="anomaly-alerts"] input[type="checkbox"]');
  await until("the acknowledged alert back", async () => (await textsOf(alertRow)).some((t) => t.includes(failed.title) && t.includes("Bestätigt")));
  const again = (await textsOf(alertRow)).findIndex((t) => t.includes(failed.title));
  await h.press(await (await all(alertRow))[again].findElement(By.css('button[aria-label="Beheben"]')));
  await fill('[data-testid="resolve-alert"]', "Notizen zur Behebung", "Passwort zurückgesetzt");
  await pressIn('[data-testid="resolve-alert"] button[type="submit"]');
  await toastSeen("Gespeichert");
  await until("the alert resolved", async () => (await textsOf(alertRow)).some((t) => t.includes(failed.title) && t.includes("Behoben")));
  assert.equal((await call("get_security_alerts", { acknowledged: null })).find((a) => a.id === failed.id).is_resolved, true);

  // More than 20 logins: the history shows the 20 most recent.
  for (let i = 0; i < 18; i++) await call("log_login_attempt", { success: true, method: "password" });
  await subTab("history");
  await until("20 history rows", async () => (await all('[data-testid="login-history"] tbody tr')).length === 20);
  const rows = (await textsOf('[data-testid="login-history"] tbody tr')).join("\n");
  assert.ok(rows.includes("Erfolgreich"), rows);

  // A rule saved with its window emptied is stored with 60 minutes; deleting asks first.
  await subTab("rules");
  await shows('[data-testid="anomaly-rules"]', "Keine Regeln definiert");
  await h.click("Regel hinzufügen");
  await fill('[data-testid="anomaly-rule-form"]', "Zeitfenster (Min.)", "");
  await pressIn('[data-testid="anomaly-rule-form"] button[type="submit"]');
  await toastSeen("Gespeichert");
  await shows('[data-testid="anomaly-rule"]', "60 min");
  const [rule] = await call("get_anomaly_rules");
  assert.deepEqual([rule.rule_type, rule.threshold, rule.time_window_minutes], ["failed_logins", 5, 60]);
  await pressIn('[data-testid="anomaly-rule"] button[aria-label="Löschen"]');
  await shows('[role="dialog"]', "Diesen Eintrag wirklich löschen?");
  await pressIn('[data-testid="confirm-dialog-confirm"]');
  await toastSeen("Gespeichert");
  await shows('[data-testid="anomaly-rules"]', "Keine Regeln definiert");
});

test("the failed logins show as such in the history", { skip }, async () => {
  // Twenty-three entries: the five failed ones are older than the twenty shown,
  // so a fresh failure is logged and must head the list.
  await call("log_login_attempt", { success: false, method: "yubikey" });
  await openRegister("Anomalie-Erkennung", "anomaly-detection");
  await subTab("history");
  await until("the failure on top", async () => (await textsOf('[data-testid="login-history"] tbody tr'))[0]?.includes("Fehlgeschlagen"));
  assert.equal((await all('[data-testid="login-history"] tbody tr')).length, 20);
});

test("legal hold: create, release at once, discovery search and its export", { skip }, async () => {
  await openRegister("Legal Hold & E-Discovery", "legal-hold");
  await shows('[data-testid="legal-holds"]', "Keine Legal Holds");
  await h.click("Legal Hold erstellen");
  const form = '[data-testid="legal-hold-form"]';
  await fill(form, "Titel *", "Klage Müller");
  assert.equal(await (await css(`${form} button[type="submit"]`)).isEnabled(), false, "a blank reason keeps Speichern disabled");
  await fill(form, "Begründung *", "Gerichtliche Anordnung");
  await pressIn(`${form} button[type="submit"]`);
  await toastSeen("Gespeichert");
  await shows('[data-testid="legal-hold-item"]', "Aktiv");
  assert.ok((await textOf('[data-testid="legal-hold-item"]')).includes("Gerichtliche Anordnung"));

  await h.click("Freigeben");
  await toastSeen("Gespeichert");
  await shows('[data-testid="legal-holds"]', "Keine Legal Holds");
  await pressIn('[data-testid="legal-holds"] input[type="checkbox"]');
  await shows('[data-testid="legal-hold-item"]', "Freigegeben am: ");
  await app.screenshot("security-legal-hold.png");

  const tenant = await call("create_tenant", { input: { name: "Discovery GmbH" } });
  await call("create_ticket", { input: { subject: "Zebra-Router defekt", tenant_id: tenant.id } });
  await call("create_ticket", { input: { subject: "Zebra-Switch laut", tenant_id: tenant.id } });
  await subTab("discovery");
  await shows('[data-testid="discovery"]', "Suchbegriff eingeben, um die Discovery-Suche zu starten");
  assert.equal(await (await h.button("Discovery-Suche")).isEnabled(), false, "a blank query cannot be searched");
  await fill('[data-testid="discovery"]', "Volltextsuche über alle Daten…", "Zebra");
  await (await css('[data-testid="discovery"] input[type="search"]')).sendKeys(Key.ENTER);
  await shows('[data-testid="discovery-result"]', "Treffer gefunden");
  // "Alle Typen" searches every type: the answer is that of entityTypes null.
  const everything = await call("search_for_discovery", { query: "Zebra", entityTypes: null, dateFrom: null, dateTo: null, tenantId: null });
  assert.ok(everything.total_results >= 2);
  const hits = await textsOf('[data-testid="discovery-hit"]');
  assert.equal(hits.length, everything.total_results);
  assert.deepEqual(hits.map((t) => t.match(/^\d+/)?.[0]), hits.map((_, i) => String(i + 1)));
  assert.ok(hits.some((t) => t.includes("ticket") && t.includes("Zebra-Router defekt")), hits.join("\n"));
  await shows('[data-testid="discovery-result"]', `${everything.total_results} Treffer gefunden`);

  await h.click("Exportieren");
  await toastSeen("Gespeichert");
  await subTab("exports");
  await shows('[data-testid="discovery-export"]', "Discovery: Zebra");
  const [record] = await call("get_discovery_exports");
  assert.equal(record.title, "Discovery: Zebra");
  assert.equal(record.record_count, everything.total_results);
});

test("legal hold: a customer picked by name holds its credentials, and a record hold names its record", { skip }, async () => {
  const tenant = await call("create_tenant", { input: { name: "Streit GmbH" } });
  await call("create_tenant", { input: { name: "Anders AG" } });
  const admin = await call("create_credential", { input: { tenant_id: tenant.id, name: "Firewall-Admin" } });
  await openRegister("Legal Hold & E-Discovery", "legal-hold");
  const form = '[data-testid="legal-hold-form"]';
  /** Picks the option of that text, as a person does. */
  const pick = async (label, text) => {
    const select = await field(form, label);
    const option = await until(`the option ${text}`, async () => {
      for (const o of await select.findElements(By.css("option"))) if ((await o.getText()) === text) return o;
      return null;
    });
    await option.click();
  };
  const create = async (title, scope, choices, shot) => {
    await h.click("Legal Hold erstellen");
    await fill(form, "Titel *", title);
    await fill(form, "Begründung *", "Gerichtliche Anordnung");
    await h.press(await app.driver.findElement(By.xpath(`//label[normalize-space(.)=${JSON.stringify(scope)}]/input[@type="radio"]`)));
    const submit = await css(`${form} button[type="submit"]`);
    assert.equal(await submit.isEnabled(), false, "a scope without its choice cannot be saved");
    for (const [label, text] of choices) await pick(label, text);
    await until("Speichern enabled once the scope is chosen", () => submit.isEnabled());
    // Two frames painted, so the picture shows the choices just made.
    if (shot) await app.driver.executeAsyncScript("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));");
    if (shot) await app.screenshot(shot);
    await pressIn(`${form} button[type="submit"]`);
    await toastSeen("Gespeichert");
  };

  await create("Kunde Streit", "Einen Mandanten", [["Mandant *", "Streit GmbH"]]);
  await until("the tenant hold listed by name", async () => (await textsOf('[data-testid="legal-hold-scope"]')).includes("Mandant Streit GmbH"));
  const [held] = await call("get_legal_holds", { activeOnly: true });
  assert.deepEqual([held.entity_type, held.entity_id, held.tenant_id], [null, null, tenant.id]);

  // The hold holds: the credential's delete in its tenant is refused and it stays.
  await openTenantWorkspace(app, tenant.id);
  const card = () => until("the card Firewall-Admin", () => app.driver.findElement(By.css('[data-credential="Firewall-Admin"]')), 15000);
  await app.script(`arguments[0].scrollIntoView({ block: "center" })`, await card());
  await app.driver.actions().move({ origin: await card() }).perform();
  await h.press(await (await card()).findElement(By.css('[aria-label="Löschen"]')));
  await pressIn('[data-testid="confirm-dialog-confirm"]');
  await toastSeen("Löschen fehlgeschlagen");
  assert.ok(await card());
  const refused = await app.invoke("delete_credential", { id: admin.id });
  assert.equal(refused.err, "E_FORBIDDEN: entity is under an active legal hold and cannot be deleted");

  await call("release_legal_hold", { id: held.id });
  await openRegister("Legal Hold & E-Discovery", "legal-hold");
  await create("Zugang Firewall", "Einen Datensatz eines Mandanten", [
    ["Mandant *", "Streit GmbH"],
    ["Datensatz *", "Firewall-Admin"],
  ], "security-legal-hold-form.png");
  await until("the record hold listed by name", async () =>
    (await textsOf('[data-testid="legal-hold-scope"]')).includes("Zugang Firewall-Admin (Streit GmbH)"));
  await app.screenshot("security-legal-hold-record.png");
  const [record] = await call("get_legal_holds", { activeOnly: true });
  assert.deepEqual([record.entity_type, record.entity_id, record.tenant_id], ["credential", admin.id, tenant.id]);
  assert.equal((await app.invoke("delete_credential", { id: admin.id })).err, refused.err);
  await call("release_legal_hold", { id: record.id });
});

test("application security: the summary, a vulnerability's status, a review and the scan", { skip }, async () => {
  await openRegister("Anwendungssicherheit", "app-security");
  await shows('[data-testid="app-security-score"]', "100/100");
  assert.equal(await textOf('[data-testid="app-security-open"]'), "Offene Schwachstellen0");
  assert.equal(await textOf('[data-testid="app-security-latest"]'), "Letztes Review-");
  assert.equal(await textOf('[data-testid="app-security-next"]'), "Nächstes Review-");
  await app.screenshot("security-app-security.png");

  await subTab("dependencies");
  await shows('[data-testid="dependency-vulnerabilities"]', "Keine Schwachstellen erfasst");
  await h.click("Schwachstelle hinzufügen");
  const form = '[data-testid="vulnerability-form"]';
  await fill(form, "Paket *", "lodash");
  await fill(form, "Version", "4.17.0");
  await pressIn(`${form} button[type="submit"]`);
  await toastSeen("Gespeichert");
  const row = '[data-testid="dependency-vulnerability"]';
  await shows(row, "lodash@4.17.0 (npm)");
  const cells = await textsOf(`${row} td`);
  assert.equal(cells[3], "-", `no CVSS score shows "-": ${cells}`);
  await subTab("overview");
  await shows('[data-testid="app-security-open"]', "Offene Schwachstellen1");

  await subTab("dependencies");
  await until("the row", async () => (await all(row)).length === 1);
  await (await css(`${row} select option[value="patched"]`)).click();
  await toastSeen("Gespeichert");
  const [stored] = await call("get_dependency_vulnerabilities", { status: null });
  assert.equal(stored.status, "patched");
  await subTab("overview");
  await shows('[data-testid="app-security-open"]', "Offene Schwachstellen0");

  await subTab("reviews");
  await shows('[data-testid="security-reviews"]', "Keine Reviews");
  await h.click("Review hinzufügen");
  const review = '[data-testid="review-form"]';
  await fill(review, "Reviewer", "Eva Prüfer");
  const counts = await all(`${review} input[type="number"]`);
  for (const [i, n] of [[0, "3"], [1, "1"], [2, "2"]]) {
    await app.script(
      `const el = arguments[0]; Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, "");
       el.dispatchEvent(new Event("input", { bubbles: true }));`,
      counts[i],
    );
    await counts[i].sendKeys(n);
  }
  await pressIn(`${review} button[type="submit"]`);
  await toastSeen("Gespeichert");
  await shows('[data-testid="security-review"]', "Findings: 3");
  const tones = await app.script(
    `return Array.from(document.querySelectorAll('[data-testid="security-review"] [data-tone]')).map((e) => [e.textContent, e.dataset.tone])`,
  );
  for (const pair of [["C: 1", "red"], ["H: 2", "orange"]]) assert.ok(tones.some(([t, c]) => t === pair[0] && c === pair[1]), JSON.stringify(tones));
  assert.ok(!tones.some(([t]) => t.startsWith("M:") || t.startsWith("L:")), "zero counts are not shown");

  await h.click("Abhängigkeiten scannen");
  const scan = await toastSeen("Scan: ", { prefix: true });
  assert.match(scan, /^Scan: \d+ Backend-Abhängigkeiten, \d+ Frontend-Abhängigkeiten$/);
});

test("AI management: cards with decisions and assessments, overriding, the table and the governance figures", { skip }, async () => {
  await openRegister("KI-Management", "ai-management");
  await shows('[data-testid="ai-systems"]', "Keine KI-Systeme registriert");
  // A system made behind the page's back: the decisions table has no name for it.
  const bridged = await call("create_ai_system", { name: "Bridge-KI", purpose: "Mails einordnen", riskLevel: "high" });
  const systemId = bridged.id ?? (await call("get_ai_systems"))[0].id;
  for (let i = 0; i < 8; i++)
    await call("log_ai_decision", { aiSystemId: systemId, decisionType: `Einordnung ${i + 1}`, outputSummary: `Ordner ${i + 1}`, confidenceScore: 0.6 });
  await subTab("decisions");
  await until("8 decisions", async () => (await all('[data-testid="ai-decision"]')).length === 8);
  const systemCells = await textsOf('[data-testid="ai-decision"] td:nth-child(2)');
  assert.deepEqual([...new Set(systemCells)], [systemId.slice(0, 8)]);
  assert.ok((await textOf('[data-testid="ai-decision"]')).includes("60 %"));

  await subTab("systems");
  await shows('[data-testid="ai-system"]', "Bridge-KI");
  await h.click("KI-System registrieren");
  const form = '[data-testid="ai-system-form"]';
  await fill(form, "Systemname *", "Ticket-Triage");
  await fill(form, "Zweck *", "Tickets sortieren");
  await fill(form, "Version", "2");
  await pressIn(`${form} button[type="submit"]`);
  await toastSeen("Gespeichert");
  await until("two cards", async () => (await all('[data-testid="ai-system"]')).length === 2);
  const triage = (await textsOf('[data-testid="ai-system"]')).find((t) => t.includes("Ticket-Triage"));
  for (const text of ["Niedrig", "Aktiv", "Menschliche Aufsicht", "Tickets sortieren", "v2"]) assert.ok(triage.includes(text), `${text} in ${triage}`);
  await app.screenshot("security-ai-systems.png");

  const card = `[data-testid="ai-system"][data-id="${systemId}"]`;
  await pressIn(`${card} [role="button"]`);
  await until("the card's decisions", async () => (await all(`${card} [data-testid="ai-card-decision"]`)).length === 8);
  await shows(card, "Keine Risikobewertungen");
  await h.press((await app.driver.findElements(By.xpath(`//li[@data-id="${systemId}"]//button[normalize-space(.)="Überschreiben"]`)))[0]);
  const override = '[data-testid="ai-override-form"]';
  assert.equal(await (await css(`${override} button[type="submit"]`)).isEnabled(), false, "no reason, no override");
  await fill(override, "Begründung *", "Falscher Ordner");
  await pressIn(`${override} button[type="submit"]`);
  await toastSeen("Gespeichert");
  await shows(`${card} [data-testid="ai-card-decision"]`, "Überschrieben");
  await shows(`${card} [data-testid="ai-override-reason"]`, "Begründung: Falscher Ordner");

  await pressIn(`${card} button[aria-label="Risikobewertung hinzufügen"]`);
  const risk = '[data-testid="ai-risk-form"]';
  await fill(risk, "Risikokategorie *", "Bias");
  await fill(risk, "Auswirkung (1-5)", "5");
  await pressIn(`${risk} button[type="submit"]`);
  await toastSeen("Gespeichert");
  await shows(`${card} [data-testid="ai-risk-assessment"]`, "P:3 x I:5 = 15");
  assert.equal(await app.script(`return document.querySelector('${card} [data-testid="ai-risk-assessment"] [data-tone]').dataset.tone`), "red");

  await subTab("decisions");
  await until("the override in the table", async () => (await textsOf('[data-testid="ai-decision"]')).filter((t) => t.includes("Überschrieben")).length === 1);
  assert.deepEqual(await textsOf('[data-testid="ai-decision"] [data-testid="ai-override-reason"]'), ["Begründung: Falscher Ordner"]);
  assert.ok((await textsOf('[data-testid="ai-decision"] td:nth-child(2)')).every((t) => t === "Bridge-KI"));

  await subTab("governance");
  await shows('[data-testid="ai-override-rate"]', "12.5 %");
  assert.ok((await textOf('[data-testid="ai-override-rate"]')).includes("8 Entscheidungen gesamt"));
  assert.equal(await textOf('[data-testid="ai-total-systems"]'), "Systeme gesamt22 Aktiv");
  assert.ok((await textOf('[data-testid="ai-high-risk"]')).includes("1"));
  assert.ok((await textOf('[data-testid="ai-avg-confidence"]')).includes("60 %"));
  await app.screenshot("security-ai-governance.png");

  // An override in the table renews the open card, which stays open with what it read.
  await subTab("decisions");
  await until("the table", async () => (await all('[data-testid="ai-decision"]')).length === 8);
  await h.press((await app.driver.findElements(By.xpath(`//tr[@data-testid="ai-decision"]//button[normalize-space(.)="Überschreiben"]`)))[0]);
  await fill('[data-testid="ai-override-form"]', "Begründung *", "Auch falsch");
  await pressIn('[data-testid="ai-override-form"] button[type="submit"]');
  await toastSeen("Gespeichert");
  await until("two overrides in the table", async () => (await textsOf('[data-testid="ai-decision"]')).filter((t) => t.includes("Überschrieben")).length === 2);
  await subTab("systems");
  await until("two overrides in the open card", async () =>
    (await textsOf(`${card} [data-testid="ai-card-decision"]`)).filter((t) => t.includes("Überschrieben")).length === 2);
  await shows(`${card} [data-testid="ai-risk-assessment"]`, "Bias");
});

test("a refused change warns with the back end's text and keeps the dialog with what was typed", { skip }, async () => {
  await openRegister("KI-Management", "ai-management");
  await until("the cards", async () => (await all('[data-testid="ai-system"]')).length === 2);
  const triage = (await call("get_ai_systems")).find((x) => x.name === "Ticket-Triage");
  const card = `[data-testid="ai-system"][data-id="${triage.id}"]`;
  await pressIn(`${card} [role="button"]`);
  await shows(card, "Keine Entscheidungen protokolliert");
  await pressIn(`${card} button[aria-label="Risikobewertung hinzufügen"]`);
  const risk = '[data-testid="ai-risk-form"]';
  await fill(risk, "Risikokategorie *", "Datenabfluss");
  await call("delete_ai_system", { id: triage.id });
  await pressIn(`${risk} button[type="submit"]`);
  const warning = await until("the warning toast", async () =>
    app.script(`return window.__briselTest.toasts.getState().toasts.find((t) => t.type === "warning")?.message ?? null`));
  assert.ok(warning.includes("FOREIGN KEY constraint failed"), warning);
  assert.equal(await (await css(`${risk} [placeholder="Risikokategorie *"]`)).getAttribute("value"), "Datenabfluss");
  await h.closeToasts();
});
