// The hand-over of an invoice to an invoicing service under the claim on its
// row. Every check that can fail without sending comes before the claim and
// leaves the row alone; after the claim every outcome is written back, and an
// outcome that may have created the invoice at the service keeps the row in
// "syncing", so no later attempt can send it a second time.
//
// No lock is held while the request runs: the database lock is released
// after the claim and taken again for the write-back.
#include <atomic>

#include <fmt/format.h>

#include "app_state.hpp"
#include "brisel/core/secret.hpp"
#include "commands/audit/audit_writer.hpp"
#include "commands/integrations/integrations.hpp"
#include "commands/invoicing/invoicing.hpp"
#include "commands/server_proxy/server_proxy.hpp"
#include "logging.hpp"
#include "text.hpp"

namespace brisel::commands::invoicing {
namespace {

// Atomic because the setter below may run on another thread than a sync; each attempt loads it
// once, just before its request.
std::atomic<std::int64_t> g_timeout_ms{std::chrono::milliseconds(kProviderTimeout).count()};

// Shared by the claim and both resolve statements, so that NULL and the empty string mean "no id"
// in all of them. begin_invoice_sync applies the same rule in C++ when it reads the row.
constexpr std::string_view kNoExternalId = "(external_id IS NULL OR external_id = '')";

// Wipes the key text when the attempt ends, however it ends.
struct KeyText {
  // The destructor suppresses the implicit move, so moving a Prepared copies this text, and each
  // copy wipes its own buffer when it goes.
  std::string text;
  ~KeyText() { core::secure_zero(text.data(), text.size()); }
};

// Holds what the request needs once the database lock is gone, so nothing in it may refer back to
// the connection.
struct Prepared {
  std::string api_url;
  KeyText key;
  Json document;
};

// Steps before the request, under the database lock: configuration, key,
// document and the claim. An already stored external id comes back in
// `stored_id`.
Result<Prepared> prepare_attempt(AppState& state, const core::Key32& field_key, const InvoiceProvider& provider,
                                 const std::string& invoice_id, std::optional<std::string>& stored_id) {
  namespace integ = integrations;
  const std::string name(provider.service_name);
  BRISEL_TRY(auto db, lock_vault_db(state));
  BRISEL_TRY(auto config, integ::load_api_config(db.conn, name));
  if (!config) return fail(fmt::format("E_VALIDATION: {} not configured", name));
  if (!config->api_url) return fail(std::string("E_VALIDATION: provider api_url missing"));
  Prepared p;
  p.api_url = *config->api_url;
  BRISEL_TRY(auto key, integ::load_api_key(db.conn, field_key, name));
  if (!key) return fail(std::string("E_VALIDATION: provider api key missing"));
  p.key.text = std::move(*key);
  // The key becomes a header line: a line break in it would add headers.
  BRISEL_CHECK(server_proxy::check_header_text("provider api key", p.key.text));
  // Built under the same lock as the claim, so another holder of the lock cannot change the
  // invoice between the reading of the document and the claim.
  BRISEL_TRY(p.document, build_invoice_export(db.conn, invoice_id));
  // A stored id is no failure: the row was not claimed, and the caller must look at stored_id
  // before it uses the returned value to send.
  BRISEL_TRY(stored_id, begin_invoice_sync(db.conn, invoice_id, name));
  return p;
}

Json sync_result(const std::string& external_id, const std::string& provider_key) {
  Json out = Json::object();
  out["external_id"] = external_id;
  out["provider"] = provider_key;
  return out;
}

}  // namespace

void set_provider_timeout_for_tests(std::chrono::milliseconds timeout) { g_timeout_ms = timeout.count(); }

// An empty optional means this call holds the claim, a filled one carries the id of an earlier
// hand-over, and an error means the invoice may not be sent now. Test and change are one UPDATE,
// so of two attempts on a draft only the first changes a row; the second finds "syncing" and gets
// the conflict.
Result<std::optional<std::string>> begin_invoice_sync(db::Connection& conn, std::string_view id,
                                                      std::string_view service_name) {
  BRISEL_CHECK(conn.execute(fmt::format("UPDATE invoices SET status = 'syncing', sync_started_at = datetime('now'), "
                                        "updated_at = datetime('now'), external_provider = ?2 "
                                        "WHERE id = ?1 AND status IN ('draft', 'error') AND {}",
                                        kNoExternalId),
                            id, service_name));
  // The count belongs to the latest change on the connection, so it has to be read before any
  // other writing statement runs.
  if (conn.changes() == 1) return std::optional<std::string>();
  BRISEL_TRY(auto st, conn.prepare("SELECT status, external_id FROM invoices WHERE id = ?1"));
  st.bind(1, id);
  BRISEL_TRY(bool row, st.step());
  if (!row) return fail(std::string(kInvoiceNotFound));
  const std::string status = st.column_text(0).value_or("");
  const auto external_id = st.column_text(1);
  // Looked at before the status, so repeating the command for an invoice that has its id answers
  // with that id instead of a conflict.
  if (external_id && !external_id->empty()) return external_id;
  if (status == "synced")
    return fail(std::string("E_CONFLICT: invoice already marked as synced (no external id recorded) — use "
                            "resolve_invoice_sync to change this"));
  if (status != "syncing") return fail(fmt::format("E_CONFLICT: invoice status '{}' does not allow sync", status));
  return fail(std::string("E_CONFLICT: previous sync attempt did not complete — the invoice may already exist at "
                          "the provider; verify there before retrying (resolve_invoice_sync)"));
}

// With to_error the row goes to "error", from which begin_invoice_sync accepts a new attempt.
// Without it only the message is stored: status and start time stay, and resolve_invoice_sync has
// to settle the row. Both statements require "syncing", so a row that was resolved while the
// request ran is not overwritten. A failure in here is not returned, because the caller is already
// reporting the original error.
void record_sync_failure(AppState& state, std::string_view id, bool to_error, std::string_view message) {
  auto db = lock_vault_db(state);
  if (!db) return;
  const std::string stored = first_code_points(message, kSyncErrorChars);
  const auto written =
      to_error ? db->conn.execute("UPDATE invoices SET status = 'error', sync_started_at = NULL, last_sync_error = ?2, "
                                  "updated_at = datetime('now') WHERE id = ?1 AND status = 'syncing'",
                                  id, stored)
               : db->conn.execute("UPDATE invoices SET last_sync_error = ?2, updated_at = datetime('now') "
                                  "WHERE id = ?1 AND status = 'syncing'",
                                  id, stored);
  if (!written) logging::warn(kSyncLog, "invoice sync: failure state write-back failed: {}", written.error());
}

// Unlike the failure write-back this does not ask for "syncing": an id the service has given is
// stored even if the row was set back to "draft" during the request.
Status record_sync_success(db::Connection& conn, std::string_view service_name, std::string_view external_id,
                           std::string_view id) {
  return conn.execute(
      "UPDATE invoices SET external_provider = ?1, external_id = ?2, status = 'synced', sync_started_at = NULL, "
      "last_sync_error = NULL, updated_at = datetime('now') WHERE id = ?3",
      service_name, external_id, id);
}

// The outcome decides where the row ends. An unsent request or a status from 400 to 499 gives
// "error", which may be retried; a 5xx, an unclear transport failure, an unreadable answer or a
// missing id leaves "syncing"; an answer with an id gives "synced". So a 422 can be sent again at
// once, while a 503 has to be resolved first.
Result<Json> sync_invoice_to_provider(AppState& state, const std::string& invoice_id, const std::string& provider_key) {
  const InvoiceProvider* provider = find_invoice_provider(provider_key);
  if (!provider) return fail(std::string("E_VALIDATION: unknown invoice provider"));
  const std::string name(provider->service_name);
  Prepared p;
  {
    // The inner block ends the life of the field key before the request starts, since only the
    // loading of the provider key needs it.
    BRISEL_TRY(const auto field_key, require_field_key(state));
    std::optional<std::string> stored_id;
    BRISEL_TRY(p, prepare_attempt(state, field_key, *provider, invoice_id, stored_id));
    if (stored_id) return sync_result(*stored_id, provider_key);
  }

  // Claimed: from here on every outcome is written back.
  auto url = server_proxy::check_proxy_url(provider->endpoint_url(p.api_url));
  // This check runs after the claim, so a refused address must release the row. Nothing has been
  // sent, hence "error" and not "syncing". The text is recorded first because the return moves it
  // away.
  if (!url) {
    record_sync_failure(state, invoice_id, true, url.error());
    return fail(std::move(url.error()));
  }
  auto auth = provider->auth_header(p.key.text);
  // The header value contains the key, so it gets the same wiping as the key itself.
  const KeyText header{std::move(auth.second)};
  const ProviderOutcome out = post_invoice(*url, auth.first, header.text, build_provider_payload(p.document),
                                           std::chrono::milliseconds(g_timeout_ms.load()));
  const std::string host = url->host ? url->host->serialize() : std::string();

  using Kind = ProviderOutcome::Kind;
  switch (out.kind) {
    case Kind::TransportError: {
      const bool not_sent = out.transport == TransportClass::NotSent;
      logging::info(kSyncLog, "invoice {} to {}: transport failure ({})", invoice_id, host,
                    not_sent ? "not sent" : "unclear");
      // not_sent doubles as to_error: only a request that surely never went out frees the invoice
      // for another attempt.
      record_sync_failure(state, invoice_id, not_sent, "transport error: " + out.message);
      if (not_sent) return fail("E_NETWORK: provider request failed before sending: " + out.message);
      return fail("E_NETWORK: provider request failed with unclear outcome — the invoice may already exist at the "
                  "provider; verify there or use resolve_invoice_sync: " +
                  out.message);
    }
    case Kind::StatusError: {
      // A StatusError starts at 400, so this means 400 to 499. A 5xx can also arise after the
      // service has stored the invoice and therefore does not count as a refusal.
      const bool refused = out.status < 500;
      logging::info(kSyncLog, "invoice {} to {}: status {}", invoice_id, host, out.status);
      record_sync_failure(state, invoice_id, refused, fmt::format("HTTP {}: {}", out.status, out.message));
      if (refused) return fail(fmt::format("E_HTTP_{}: provider rejected invoice: {}", out.status, out.message));
      return fail(fmt::format("E_HTTP_{}: provider error — the invoice may or may not have been created; verify at "
                              "the provider or use resolve_invoice_sync: {}",
                              out.status, out.message));
    }
    case Kind::Unreadable: {
      const std::string message = "provider response unreadable after success status: " + out.message;
      logging::info(kSyncLog, "invoice {} to {}: answer unreadable", invoice_id, host);
      record_sync_failure(state, invoice_id, false, message);
      return fail("E_CONFLICT: " + message +
                  " — the invoice likely exists at the provider; verify there and use resolve_invoice_sync");
    }
    case Kind::Answered: break;
  }
  // A success status without a string id still points to a created invoice, so the row keeps its
  // claim.
  const auto external_id = provider->extract_external_id(out.answer);
  if (!external_id) {
    const std::string message = "provider response has no invoice id";
    logging::info(kSyncLog, "invoice {} to {}: answer without an id", invoice_id, host);
    record_sync_failure(state, invoice_id, false, message);
    return fail("E_CONFLICT: " + message +
                " — the invoice was likely created; verify at the provider and use resolve_invoice_sync");
  }
  // If the lock or the write fails here, the service has the invoice but the row stays "syncing".
  // That blocks a second sending until someone resolves it.
  BRISEL_TRY(auto db, lock_vault_db(state));
  BRISEL_CHECK(record_sync_success(db.conn, name, *external_id, invoice_id));
  write_audit_entry_conn(db.conn, "synced", "invoice", invoice_id, name, std::nullopt);
  logging::info(kSyncLog, "invoice {} to {}: synced", invoice_id, host);
  return sync_result(*external_id, provider_key);
}

// Settles a claim by the user's word; the service is not asked. "retry" declares that the invoice
// does not exist there, "mark_synced" that it does.
Result<Json> resolve_invoice_sync(AppState& state, const std::string& invoice_id, const std::string& action,
                                  const std::optional<std::string>& external_id) {
  BRISEL_TRY(auto db, lock_vault_db(state));
  auto& conn = db.conn;
  // Besides "syncing", an invoice marked "synced" without an id can be
  // settled here: the conflict answered for it sends the user to this command.
  if (action == "retry") {
    // The row returns to "draft", which begin_invoice_sync accepts. A row with an external id is
    // left out, since the id shows that the service has the invoice. last_sync_error stays
    // readable.
    BRISEL_CHECK(conn.execute(fmt::format("UPDATE invoices SET status = 'draft', sync_started_at = NULL, "
                                          "updated_at = datetime('now') "
                                          "WHERE id = ?1 AND status IN ('syncing', 'synced') AND {}",
                                          kNoExternalId),
                              invoice_id));
  } else if (action == "mark_synced") {
    // COALESCE keeps the stored id when none is given. A row already "synced" matches only while
    // it has no id, so a recorded id cannot be replaced that way.
    BRISEL_CHECK(conn.execute(fmt::format("UPDATE invoices SET status = 'synced', external_id = COALESCE(?2, "
                                          "external_id), sync_started_at = NULL, last_sync_error = NULL, "
                                          "updated_at = datetime('now') WHERE id = ?1 AND (status = 'syncing' OR "
                                          "(status = 'synced' AND {}))",
                                          kNoExternalId),
                              invoice_id, external_id));
  } else {
    return fail(std::string("E_VALIDATION: unknown resolve action (expected 'mark_synced' or 'retry')"));
  }
  // No changed row means either a wrong state or an unknown id; the query below tells the two
  // apart.
  if (conn.changes() == 0) {
    auto exists = conn.query_int("SELECT 1 FROM invoices WHERE id = ?1", invoice_id);
    if (exists && *exists) return fail(std::string("E_CONFLICT: invoice is not in an unresolved syncing state"));
    return fail(std::string(kInvoiceNotFound));
  }
  write_audit_entry_conn(conn, "sync_resolved", "invoice", invoice_id, action, std::nullopt);
  return Json(nullptr);
}

}  // namespace brisel::commands::invoicing
