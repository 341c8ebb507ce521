// The language-model tab in the real window: the provider presets, the
// connection test against a chat-completions service of the test's own on
// 127.0.0.1, and saving behind the master password against the real back end.
import assert from "node:assert/strict";
import http from "node:http";
import { after, test } from "node:test";
import { openApp } from "../harness.mjs";
import { pageHelpers, setUpUnlockedVault, until } from "../page.mjs";
import { settingsHelpers } from "../settings-page.mjs";

const STRONG = "Kl4r-Wass3r!Berg-2026";
const ANSWER = "0123456789".repeat(15);

/** A chat-completions service: records every request and answers ANSWER, or `status` when set. */
async function startModelService() {
  const service = { requests: [], status: 200 };
  const server = http.createServer((req, res) => {
    let body = "";
    req.on("data", (d) => (body += d));
    req.on("end", () => {
      service.requests.push({ url: req.url, body: JSON.parse(body || "null") });
      res.writeHead(service.status, { "content-type": "application/json" });
      res.end(service.status === 200 ? JSON.stringify({ choices: [{ message: { role: "assistant", content: ANSWER } }] }) : '{"error":"kaputt"}');
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  service.url = `http://127.0.0.1:${server.address().port}/v1`;
  service.stop = () => new Promise((resolve) => server.close(resolve));
  return service;
}

const service = await startModelService();
const app = await openApp("settings-ai");
after(async () => {
  await app?.close();
  await service.stop();
});
const h = pageHelpers(app);
const s = settingsHelpers(app, h);
await until("the page's test hooks", () => app.script("return !!window.__briselTest"));
const skip = (await h.lacks("get_llm_settings")) && "the language-model commands are not in this build";
if (!skip) await setUpUnlockedVault(app, STRONG);

const stored = async () => (await app.invoke("get_llm_settings")).ok;
const alert = () => app.script(`return document.querySelector('[data-testid="llm-auth-dialog"] [role="alert"]')?.textContent ?? null`);
const dialogOpen = () => app.script(`return !!document.querySelector('[data-testid="llm-auth-dialog"]')`);
const hasField = (label) => app.script(`return !!document.querySelector('[aria-label="${label}"]')`);

test("choosing a provider presets the address and, when empty, the model", { skip }, async () => {
  await s.openTab("KI", "ai-tab");
  await h.click("Eigene API");
  assert.equal(await h.value("API URL"), "");
  await h.typeInto("Modell", "mein-modell");
  await h.click("OpenAI");
  assert.equal(await h.value("API URL"), "https://api.openai.com/v1");
  assert.equal(await h.value("Modell"), "mein-modell");
  await h.click("Eigene API");
  assert.equal(await h.value("API URL"), "https://api.openai.com/v1");
  assert.equal(await h.value("Modell"), "mein-modell");
  await h.typeInto("Modell", "");
  await h.click("Ollama (lokal)");
  assert.equal(await h.value("API URL"), "http://localhost:11434/v1");
  assert.equal(await h.value("Modell"), "llama3.2");
  assert.equal(await hasField("API Key"), false);
  assert.equal(service.requests.length, 0);
});

test("Verbindung testen: the first 100 characters of the answer, or the failure", { skip }, async () => {
  await h.closeToasts();
  await h.click("Eigene API");
  await h.typeInto("API URL", service.url);
  await h.typeInto("API Key", "sk-test-123");
  await h.typeInto("Modell", "test-model");
  await h.click("Verbindung testen");
  await s.toast(`Verbindung erfolgreich: ${ANSWER.slice(0, 100)}`);
  assert.equal(service.requests.length, 1);
  assert.equal(service.requests[0].url, "/v1/chat/completions");
  assert.equal(service.requests[0].body.model, "test-model");

  service.status = 500;
  await h.click("Verbindung testen");
  await until("the failure", async () => (await h.toasts()).some((t) => t.startsWith("Verbindung fehlgeschlagen: ")));
  service.status = 200;
});

test("Speichern asks for the master password: blank, wrong, then right; the tab shows what was saved", { skip }, async () => {
  await h.closeToasts();
  await h.click("Speichern");
  await until("the dialog", dialogOpen);
  await h.typeInto("Master-Passwort", "");
  await (await h.field("Master-Passwort")).sendKeys("\uE007");
  await until("the blank error", async () => (await alert()) === "Bitte Master-Passwort eingeben.");
  await h.typeInto("Master-Passwort", "falsch-falsch");
  await h.click("Bestätigen");
  await until("the wrong-password error", async () => (await alert()) === "Falsches Master-Passwort.");
  assert.equal(await dialogOpen(), true);
  assert.equal((await stored()).provider, "");
  await app.screenshot("settings-ai-password.png");

  await h.typeInto("Master-Passwort", STRONG);
  await h.click("Bestätigen");
  await s.toast("KI-Einstellungen gespeichert");
  await until("the dialog closed", async () => !(await dialogOpen()));
  assert.deepEqual(await stored(), { provider: "custom", api_url: service.url, api_key: "sk-test-123", model: "test-model", send_full_data: false });

  await s.openTab("Sicherheit", "security-tab");
  await s.openTab("KI", "ai-tab");
  await until("the saved values", async () => (await hasField("API URL")) && (await h.value("API URL")) === service.url);
  assert.equal(await h.value("Modell"), "test-model");
  assert.equal(await h.value("API Key"), "sk-test-123");
});

test("a private address is refused with the back end's text and nothing is stored", { skip }, async () => {
  await h.closeToasts();
  const before = await stored();
  await h.typeInto("API URL", "http://10.0.0.5/v1");
  await h.click("Speichern");
  await h.typeInto("Master-Passwort", STRONG);
  await h.click("Bestätigen");
  await s.toast("E_VALIDATION: LLM API URL must use HTTPS (except localhost for local models)");
  assert.deepEqual(await stored(), before);
});

test("Aus hides the form and sends nothing", { skip }, async () => {
  const seen = service.requests.length;
  await h.click("Aus");
  assert.equal(await hasField("API URL"), false);
  assert.equal(await h.hasButton("Verbindung testen"), false);
  assert.equal(service.requests.length, seen);
});
