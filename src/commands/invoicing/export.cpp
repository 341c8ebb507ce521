// The invoice export document: the stored amounts, the tenant's billing block
// and one position per billed entry, worked out afresh from the current rows
// on every call and never stored. Members are inserted in byte order of their
// keys, which is the order on the wire.
#include <cmath>

#include "app_state.hpp"
#include "commands/invoicing/invoicing.hpp"

namespace brisel::commands::invoicing {
namespace {

using db::ColumnType;

// The eight columns of the billing block, already in byte order: json_object
// keeps its arguments' order, and the parse below keeps it too.
constexpr std::string_view kTenantBlock =
    "SELECT json_object('address', address, 'city', city, 'country', country, 'customer_number', customer_number, "
    "'name', name, 'payment_terms', payment_terms, 'vat_number', vat_number, 'zip', zip) FROM tenants WHERE id = ?1";

Json tenant_block(db::Connection& conn, std::string_view tenant_id) {
  auto st = conn.prepare(kTenantBlock);
  if (!st) return nullptr;
  st->bind(1, tenant_id);
  auto row = st->step();
  if (!row || !*row) return nullptr;
  const auto text = st->column_text(0);
  if (!text) return nullptr;
  Json block = Json::parse(*text, nullptr, false);
  return block.is_discarded() ? Json(nullptr) : block;
}

}  // namespace

double round_cents(double v) { return std::round(v * 100.0) / 100.0; }

Result<Json> build_invoice_export(db::Connection& conn, std::string_view id) {
  BRISEL_TRY(const Json invoice, load_invoice(conn, id));
  const std::string tenant_id = invoice["tenant_id"].get<std::string>();
  Json tenant = tenant_block(conn, tenant_id);
  BRISEL_TRY(auto st, conn.prepare("SELECT task, started_at, duration_seconds, hourly_rate FROM time_entries "
                                   "WHERE invoice_id = ?1 ORDER BY started_at ASC"));
  const auto tenant_rate = tenant_default_rate(conn, tenant_id);
  st.bind(1, id);

  Json positions = Json::array();
  bool first_step = true;
  while (true) {
    auto row = st.step();
    if (!row) {
      // A failure to start the query is an error; one later in the list ends it.
      if (first_step) return fail(std::move(row.error()));
      break;
    }
    first_step = false;
    if (!*row) break;
    if (st.column_type(0) != ColumnType::Text || st.column_type(1) != ColumnType::Text) continue;
    const auto duration_type = st.column_type(2);
    if (duration_type != ColumnType::Integer && duration_type != ColumnType::Null) continue;
    const auto rate_type = st.column_type(3);
    if (rate_type != ColumnType::Float && rate_type != ColumnType::Integer && rate_type != ColumnType::Null) continue;
    const double hours = duration_type == ColumnType::Integer ? static_cast<double>(st.column_int(2)) / 3600.0 : 0.0;
    const double rate =
        billing_rate(rate_type == ColumnType::Null ? std::nullopt : std::optional<double>(st.column_double(3)),
                     tenant_rate);
    Json p = Json::object();
    p["amount"] = round_cents(hours * rate);
    p["date"] = *st.column_text(1);
    p["hourly_rate"] = rate;
    p["hours"] = round_cents(hours);
    p["task"] = *st.column_text(0);
    positions.push_back(std::move(p));
  }

  Json doc = Json::object();
  doc["created_at"] = invoice["created_at"];
  doc["currency"] = invoice["currency"];
  doc["gross_amount"] = invoice["gross_amount"];
  doc["invoice_number"] = invoice["invoice_number"];
  doc["net_amount"] = invoice["net_amount"];
  doc["period_end"] = invoice["period_end"];
  doc["period_start"] = invoice["period_start"];
  doc["positions"] = std::move(positions);
  doc["tenant"] = std::move(tenant);
  doc["vat_amount"] = invoice["vat_amount"];
  doc["vat_rate"] = invoice["vat_rate"];
  return doc;
}

Result<Json> export_invoice(AppState& state, const std::string& id) {
  BRISEL_CHECK(require_field_key(state));
  BRISEL_TRY(auto db, lock_vault_db(state));
  return build_invoice_export(db.conn, id);
}

}  // namespace brisel::commands::invoicing
