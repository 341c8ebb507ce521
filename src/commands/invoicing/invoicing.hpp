#pragma once
// Invoicing: billing a tenant's finished, unbilled time entries in numbered
// invoices, the invoice export document, and the hand-over of an invoice to
// an external invoicing service ("lexoffice", "sevdesk").
//
// Table `invoices`, one row per invoice:
//   id, tenant_id                       UUID v4; the billed tenant
//   invoice_number                      "{local year}-{counter, at least 4 digits}"
//   status                              "draft" | "syncing" | "synced" | "error"
//   net_amount, vat_rate, vat_amount,   unrounded doubles; vat_rate NULL = none,
//   gross_amount                        then vat_amount 0 and gross = net
//   currency                            "EUR"
//   period_start, period_end            smallest / largest started_at text billed
//   external_provider, external_id      the service of the last claim, its id
//   last_sync_error                     last failure, at most 500 code points
//   sync_started_at                     datetime('now') of the claim
//   notes, created_at, updated_at
// A billed time entry carries invoice_id and invoiced_at; deleting the
// invoice sets both back to NULL. Deleted invoices leave no trash entry.
//
// Counter: settings key "invoice_seq_{YYYY}" (local year), value the decimal
// text of the last counter given out. The key is managed by the system (the
// settings commands refuse it), so a number is never handed out twice.
//
// Hand-over state machine (the claim, not a lock, keeps a second attempt
// out while the first one's outcome is unclear):
//   draft|error, no external id  --claim-->            syncing
//   syncing  --answer with an id-->                   synced
//   syncing  --certainly not delivered / 4xx-->       error
//   syncing  --unclear outcome-->                     syncing (last_sync_error set)
//   syncing|synced without id  --resolve "retry"-->   draft
//   syncing|synced without id  --resolve "mark_synced"--> synced
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app_state.hpp"
#include "db/connection.hpp"
#include "json/json.hpp"
#include "net/http_client.hpp"
#include "result.hpp"

namespace brisel::dispatch {
class Registry;
}

namespace brisel::commands::invoicing {

inline constexpr std::string_view kSyncLog = "brisel_lib::commands::invoicing_api";
inline constexpr std::string_view kInvoiceNotFound = "E_NOT_FOUND: invoice not found";
inline constexpr std::string_view kCounterPrefix = "invoice_seq_";
inline constexpr std::size_t kSyncErrorChars = 500;
inline constexpr std::size_t kBodyExcerptChars = 300;
inline constexpr std::chrono::seconds kProviderTimeout{30};
inline constexpr int kMaxRedirects = 5;

// --- invoices ------------------------------------------------------------------

struct CreateInvoiceInput {
  std::string tenant_id;
  std::vector<std::string> time_entry_ids;
  std::optional<double> vat_rate_override;
  std::optional<std::string> notes;
};

// The billing rate of an entry: its own rate when above 0, else the tenant's
// default when above 0, else 0.
double billing_rate(std::optional<double> entry_rate, std::optional<double> tenant_default);
// The tenant's default_hourly_rate (an integer is read as a double); none
// when NULL, when there is no such tenant, or on any failure.
std::optional<double> tenant_default_rate(db::Connection& conn, std::string_view tenant_id);

// The invoice query's row (id, tenant_id, name, invoice_number, status,
// net_amount, vat_rate, vat_amount, gross_amount, currency, period_start,
// period_end, external_provider, external_id, ec, created_at) as an Invoice
// record, or the reason it cannot be read.
Result<Json> read_invoice_row(const db::Statement& row);
// The Invoice of that id, or kInvoiceNotFound on any failure (a missing
// tenant row included: the query joins tenants).
Result<Json> load_invoice(db::Connection& conn, std::string_view id);

// Draws the next number of the current local year inside the caller's
// savepoint: "2026-0001" for the first.
Result<std::string> next_invoice_number(db::Connection& conn);
// The year's counter key, "invoice_seq_2026".
std::string invoice_counter_key(int year);
// The local calendar year now.
int current_local_year();

Result<Json> get_unbilled_time_entries(AppState& state, const std::string& tenant_id);
Result<Json> create_invoice(AppState& state, const CreateInvoiceInput& input);
Result<Json> get_invoices(AppState& state, const std::optional<std::string>& tenant_id);
Result<Json> delete_invoice(AppState& state, const std::string& id);

// --- export ----------------------------------------------------------------------

// The invoice export document (members in byte order: created_at, currency,
// gross_amount, invoice_number, net_amount, period_end, period_start,
// positions, tenant, vat_amount, vat_rate); positions are {amount, date,
// hourly_rate, hours, task} with hours and amount rounded to cents.
Result<Json> build_invoice_export(db::Connection& conn, std::string_view id);
Result<Json> export_invoice(AppState& state, const std::string& id);
// round(v * 100) / 100, halves away from zero.
double round_cents(double v);

// --- service clients -----------------------------------------------------------

struct InvoiceProvider {
  std::string_view service_name;
  std::string_view path;         // appended to the stored base address
  std::string_view auth_prefix;  // "Bearer " or "" before the key
  // Whether the id may sit at /objects/id before the top-level id.
  bool objects_pointer;

  // api_url without every trailing "/", then the service's path.
  std::string endpoint_url(std::string_view api_url) const;
  std::pair<std::string, std::string> auth_header(std::string_view api_key) const;
  std::optional<std::string> extract_external_id(const Json& answer) const;
};

// The service whose key is exactly `key` (byte for byte), or none.
const InvoiceProvider* find_invoice_provider(std::string_view key);

// {brisel_invoice_number, currency, gross_amount, net_amount, positions,
// tenant, vat_rate} copied from the document; a missing member gives null.
Json build_provider_payload(const Json& document);

enum class TransportClass {
  NotSent,  // the request cannot have reached the service
  Unclear,  // it may have
};
// The class of a failed exchange by libcurl's result: malformed URL,
// unsupported scheme, failed resolution, failed or refused connection, TLS
// handshake and certificate failures, and a time-out before the request
// started are not sent; everything else is unclear.
TransportClass classify_transport(int curl_code, bool request_started);
TransportClass classify_transport(const net::HttpFailure& failure);

struct ProviderOutcome {
  enum class Kind { Answered, Unreadable, StatusError, TransportError };
  Kind kind = Kind::TransportError;
  Json answer;          // Answered
  long status = 0;      // StatusError
  std::string message;  // Unreadable: the parse error; StatusError: the body excerpt;
                        // TransportError: the client's error text
  TransportClass transport = TransportClass::Unclear;
};

// One hand-over: POST of the compact payload to `url` with the auth header
// and "Content-Type: application/json", no proxy, `timeout` for each
// exchange. Redirects 307 and 308 to the same origin are followed with
// method, headers and body kept (at most kMaxRedirects, each target checked
// by the outbound URL rule); any other redirect ends as an unclear
// transport failure "redirect not followed: …".
ProviderOutcome post_invoice(const net::Url& url, const std::string& header_name, const std::string& header_value,
                             const Json& payload, std::chrono::milliseconds timeout = kProviderTimeout);

// --- synchronisation --------------------------------------------------------------

// None: claimed. A text: the external id already stored (nothing to send).
// Errors: the refusals of an invoice that may not be claimed.
Result<std::optional<std::string>> begin_invoice_sync(db::Connection& conn, std::string_view id,
                                                      std::string_view service_name);
// Takes the db lock itself; never fails its caller (a failed write is logged).
void record_sync_failure(AppState& state, std::string_view id, bool to_error, std::string_view message);
Status record_sync_success(db::Connection& conn, std::string_view service_name, std::string_view external_id,
                           std::string_view id);

Result<Json> sync_invoice_to_provider(AppState& state, const std::string& invoice_id, const std::string& provider_key);
Result<Json> resolve_invoice_sync(AppState& state, const std::string& invoice_id, const std::string& action,
                                  const std::optional<std::string>& external_id);

// Tests only: the time limit of one hand-over (kProviderTimeout by default).
void set_provider_timeout_for_tests(std::chrono::milliseconds timeout);

}  // namespace brisel::commands::invoicing
