// Invoices: what a tenant could bill, billing chosen entries in a numbered
// invoice, the listing, and the deletion that makes the entries open again.
#include <fmt/format.h>

#include "app_state.hpp"
#include "brisel/core/codec.hpp"
#include "commands/audit/audit_writer.hpp"
#include "commands/audit/legal_hold.hpp"
#include "commands/invoicing/invoicing.hpp"

namespace brisel::commands::invoicing {
namespace {

using db::ColumnType;

// load_invoice and get_invoices append their own clauses to this text, so the space at its end has
// to stay. read_invoice_row finds the columns by name, which ties the alias ec and the other
// result names to that function. The inner join drops an invoice whose tenant row is gone.
constexpr std::string_view kInvoiceSelect =
    "SELECT i.id, i.tenant_id, t.name, i.invoice_number, i.status, i.net_amount, i.vat_rate, i.vat_amount, "
    "i.gross_amount, i.currency, i.period_start, i.period_end, i.external_provider, i.external_id, i.created_at, "
    "(SELECT COUNT(*) FROM time_entries WHERE invoice_id = i.id) AS ec "
    "FROM invoices i JOIN tenants t ON i.tenant_id = t.id ";

bool is_number(ColumnType t) { return t == ColumnType::Float || t == ColumnType::Integer; }

// NULL, text and blob values all come back as none. A caller that must tell a bad type from NULL
// has to check the column type first, as bill_entries does for the rate.
std::optional<double> opt_number(const db::Statement& st, int col) {
  if (!is_number(st.column_type(col))) return std::nullopt;
  return st.column_double(col);
}

Json opt_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
Json opt_json(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }

// One text serves a failed query, an entry that does not match and an unusable column type, so the
// caller cannot tell these refusals apart.
std::string not_billable(std::string_view id) {
  return fmt::format("E_VALIDATION: entry {} not billable (already invoiced or foreign)", id);
}

// Running totals over the entries; the net sum stays unrounded, and the period texts mean nothing
// until the first entry has been read.
struct Billed {
  double net = 0;
  std::string period_start;
  std::string period_end;
};

// Steps 7 to 10 of billing, inside the savepoint: link every entry, draw the
// number, store the invoice.
Status bill_entries(db::Connection& conn, const CreateInvoiceInput& input, const std::string& invoice_id,
                    std::optional<double> tenant_rate, std::optional<double> vat_rate) {
  Billed billed;
  bool first = true;
  for (const auto& entry_id : input.time_entry_ids) {
    // The entry is read again on each pass, after the earlier ones were linked. An id listed twice
    // therefore no longer has a NULL invoice_id the second time and is refused, which fails the
    // whole invoice instead of billing the entry twice.
    auto st = conn.prepare(
        "SELECT duration_seconds, hourly_rate, started_at FROM time_entries "
        "WHERE id = ?1 AND tenant_id = ?2 AND invoice_id IS NULL AND stopped_at IS NOT NULL");
    if (!st) return fail(not_billable(entry_id));
    st->bind_all(entry_id, input.tenant_id);
    auto row = st->step();
    if (!row || !*row) return fail(not_billable(entry_id));
    const auto duration_type = st->column_type(0);
    // A NULL duration is accepted and bills as 0 seconds; another non-integer type stops the
    // billing.
    if (duration_type != ColumnType::Integer && duration_type != ColumnType::Null) return fail(not_billable(entry_id));
    if (!is_number(st->column_type(1)) && st->column_type(1) != ColumnType::Null) return fail(not_billable(entry_id));
    if (st->column_type(2) != ColumnType::Text) return fail(not_billable(entry_id));
    const auto seconds = duration_type == ColumnType::Integer ? st->column_int(0) : 0;
    const double rate = billing_rate(opt_number(*st, 1), tenant_rate);
    // The cast comes before the division so that part hours survive: 5400 seconds at a rate of 80
    // give 1.5 * 80 = 120.
    billed.net += static_cast<double>(seconds) / 3600.0 * rate;
    const std::string started = *st->column_text(2);
    // The texts are compared byte by byte, which matches time order only while started_at keeps
    // one sortable format. Without the first flag, period_start would stay empty, since no text
    // sorts below the empty string.
    if (first || started < billed.period_start) billed.period_start = started;
    if (first || started > billed.period_end) billed.period_end = started;
    first = false;

    // The condition on invoice_id is repeated so that the write itself decides whether the entry
    // is still open.
    BRISEL_CHECK(conn.execute(
        "UPDATE time_entries SET invoice_id = ?1, invoiced_at = datetime('now') WHERE id = ?2 AND invoice_id IS NULL",
        invoice_id, entry_id));
    // The count belongs to the UPDATE just run, so no other statement may come between the two.
    // Zero changed rows means the entry was no longer open.
    if (conn.changes() != 1) return fail(fmt::format("E_CONFLICT: entry {} was invoiced concurrently", entry_id));
  }
  // Drawn only after each entry has been linked, so a refused entry ends the billing before the
  // counter is touched.
  BRISEL_TRY(const std::string number, next_invoice_number(conn));
  // The rate is a percentage: 19 on a net of 200 gives 38 and a gross of 238.
  const double vat_amount = vat_rate ? *vat_rate * billed.net / 100.0 : 0.0;
  return conn.execute(
      "INSERT INTO invoices (id, tenant_id, invoice_number, status, net_amount, vat_rate, vat_amount, gross_amount, "
      "currency, period_start, period_end, notes) VALUES (?1, ?2, ?3, 'draft', ?4, ?5, ?6, ?7, 'EUR', ?8, ?9, ?10)",
      invoice_id, input.tenant_id, number, billed.net, vat_rate, vat_amount, billed.net + vat_amount,
      billed.period_start, billed.period_end, input.notes);
}

}  // namespace

// A failed lookup looks the same as a missing default, so entries without a rate of their own then
// count at 0. create_invoice runs its own query instead, because it has to refuse an unknown
// tenant.
std::optional<double> tenant_default_rate(db::Connection& conn, std::string_view tenant_id) {
  auto st = conn.prepare("SELECT default_hourly_rate FROM tenants WHERE id = ?1");
  if (!st) return std::nullopt;
  st->bind(1, tenant_id);
  auto row = st->step();
  if (!row || !*row) return std::nullopt;
  return opt_number(*st, 0);
}

// Zero and negative rates count as unset: an entry at 0 with a default of 90 bills at 90, and an
// entry at -5 without a default bills at 0. The unbilled list, billing and the export all call
// this, which keeps their rates in step.
double billing_rate(std::optional<double> entry_rate, std::optional<double> tenant_default) {
  if (entry_rate && *entry_rate > 0) return *entry_rate;
  if (tenant_default && *tenant_default > 0) return *tenant_default;
  return 0.0;
}

// The first required column that is missing or has the wrong type ends the read with an error
// naming it. load_invoice turns that error into "not found", while get_invoices leaves the row
// out.
Result<Json> read_invoice_row(const db::Statement& st) {
  auto col = [&](const char* name) { return st.column_index(name); };
  auto text = [&](const char* name) -> Result<std::string> {
    const int c = col(name);
    if (c < 0 || st.column_type(c) != ColumnType::Text) return fail(fmt::format("column {} is not text", name));
    return *st.column_text(c);
  };
  auto opt_text = [&](const char* name) -> Result<std::optional<std::string>> {
    // Only a column that exists and holds NULL becomes none. A column absent from the query falls
    // through to text(), which reports it as an error.
    const int c = col(name);
    if (c >= 0 && st.column_type(c) == ColumnType::Null) return std::optional<std::string>();
    BRISEL_TRY(auto v, text(name));
    return std::optional<std::string>(std::move(v));
  };
  auto number = [&](const char* name) -> Result<double> {
    const int c = col(name);
    if (c < 0 || !is_number(st.column_type(c))) return fail(fmt::format("column {} is not a number", name));
    return st.column_double(c);
  };
  auto opt_num = [&](const char* name) -> Result<std::optional<double>> {
    const int c = col(name);
    if (c >= 0 && st.column_type(c) == ColumnType::Null) return std::optional<double>();
    BRISEL_TRY(auto v, number(name));
    return std::optional<double>(v);
  };

  Json out = Json::object();
  BRISEL_TRY(out["id"], text("id"));
  BRISEL_TRY(out["tenant_id"], text("tenant_id"));
  // The tenant name is the one text whose failure is tolerated: it becomes null and the invoice
  // stays readable.
  auto name = text("name");
  out["tenant_name"] = name ? Json(*name) : Json(nullptr);
  BRISEL_TRY(out["invoice_number"], text("invoice_number"));
  BRISEL_TRY(out["status"], text("status"));
  BRISEL_TRY(out["net_amount"], number("net_amount"));
  BRISEL_TRY(auto vat_rate, opt_num("vat_rate"));
  out["vat_rate"] = opt_json(vat_rate);
  BRISEL_TRY(out["vat_amount"], number("vat_amount"));
  BRISEL_TRY(out["gross_amount"], number("gross_amount"));
  BRISEL_TRY(out["currency"], text("currency"));
  for (const char* name_ : {"period_start", "period_end", "external_provider", "external_id"}) {
    BRISEL_TRY(auto v, opt_text(name_));
    out[name_] = opt_json(v);
  }
  // Counted by the query's subselect at read time, so it follows the current links and not a
  // stored figure.
  const int ec = col("ec");
  if (ec < 0 || st.column_type(ec) != ColumnType::Integer) return fail(std::string("column ec is not an integer"));
  out["entry_count"] = st.column_int(ec);
  BRISEL_TRY(out["created_at"], text("created_at"));
  return out;
}

Result<Json> load_invoice(db::Connection& conn, std::string_view id) {
  auto st = conn.prepare(std::string(kInvoiceSelect) + "WHERE i.id = ?1");
  if (!st) return fail(std::string(kInvoiceNotFound));
  st->bind(1, id);
  auto row = st->step();
  if (!row || !*row) return fail(std::string(kInvoiceNotFound));
  auto invoice = read_invoice_row(*st);
  if (!invoice) return fail(std::string(kInvoiceNotFound));
  return invoice;
}

// Uses the same tenant, open and stopped conditions as bill_entries, and the same amount formula,
// so the list previews what billing would charge.
Result<Json> get_unbilled_time_entries(AppState& state, const std::string& tenant_id) {
  BRISEL_TRY(auto db, lock_vault_db(state));
  const auto tenant_rate = tenant_default_rate(db.conn, tenant_id);
  BRISEL_TRY(auto st, db.conn.prepare(
                          "SELECT id, task, started_at, duration_seconds, hourly_rate FROM time_entries "
                          "WHERE tenant_id = ?1 AND invoice_id IS NULL AND stopped_at IS NOT NULL "
                          "ORDER BY started_at ASC"));
  st.bind(1, tenant_id);
  Json list = Json::array();
  while (true) {
    BRISEL_TRY(bool row, st.step());
    if (!row) break;
    // A row with an unusable type is skipped, whereas a failing step returns an error for the
    // whole list.
    if (st.column_type(0) != ColumnType::Text || st.column_type(1) != ColumnType::Text ||
        st.column_type(2) != ColumnType::Text)
      continue;
    const auto duration_type = st.column_type(3);
    if (duration_type != ColumnType::Integer && duration_type != ColumnType::Null) continue;
    if (!is_number(st.column_type(4)) && st.column_type(4) != ColumnType::Null) continue;
    const std::int64_t seconds = duration_type == ColumnType::Integer ? st.column_int(3) : 0;
    const double rate = billing_rate(opt_number(st, 4), tenant_rate);
    Json e = Json::object();
    e["id"] = *st.column_text(0);
    e["task"] = *st.column_text(1);
    e["started_at"] = *st.column_text(2);
    e["duration_seconds"] = seconds;
    // This is the rate that would be billed, not the stored one: an entry without its own rate
    // shows the tenant's default.
    e["hourly_rate"] = rate;
    e["amount"] = static_cast<double>(seconds) / 3600.0 * rate;
    list.push_back(std::move(e));
  }
  return list;
}

Result<Json> create_invoice(AppState& state, const CreateInvoiceInput& input) {
  // Checked before the lock is taken; an empty list would otherwise pass the loop in bill_entries
  // and store an invoice with no period.
  if (input.time_entry_ids.empty()) return fail(std::string("E_VALIDATION: no time entries selected"));
  BRISEL_TRY(auto db, lock_vault_db(state));
  auto& conn = db.conn;

  std::optional<double> tenant_rate;
  std::optional<double> tenant_vat;
  {
    // The enclosing block ends this statement's life before the savepoint is opened.
    auto st = conn.prepare("SELECT default_hourly_rate, vat_rate FROM tenants WHERE id = ?1");
    if (!st) return fail(std::string("E_NOT_FOUND: tenant not found"));
    st->bind(1, input.tenant_id);
    auto row = st->step();
    if (!row || !*row) return fail(std::string("E_NOT_FOUND: tenant not found"));
    tenant_rate = opt_number(*st, 0);
    tenant_vat = opt_number(*st, 1);
  }
  // The test is for presence, not for value: an override of 0 beats a tenant rate of 19 and is
  // stored as 0, not NULL.
  const std::optional<double> vat_rate = input.vat_rate_override ? input.vat_rate_override : tenant_vat;
  // Made up front because the entries are linked to this id before the invoice row is inserted.
  const std::string invoice_id = core::uuid_v4();

  BRISEL_TRY(auto savepoint, db::Savepoint::begin(conn, "create_invoice"));
  // A failure at any step undoes the links made so far. The rollback's own result is dropped so
  // that the caller gets the error that caused it.
  if (auto billed = bill_entries(conn, input, invoice_id, tenant_rate, vat_rate); !billed) {
    (void)savepoint.rollback();
    return fail(std::move(billed.error()));
  }
  BRISEL_CHECK(savepoint.commit());
  // Written after the commit, so a billing that was rolled back leaves no "created" entry.
  write_audit_entry_conn(conn, "created", "invoice", invoice_id, "", std::nullopt);
  // Read back to return values the INSERT did not supply, such as created_at. The commit is
  // already done, so an error from here does not undo the invoice.
  return load_invoice(conn, invoice_id);
}

Result<Json> get_invoices(AppState& state, const std::optional<std::string>& tenant_id) {
  BRISEL_TRY(auto db, lock_vault_db(state));
  // Two statements rather than "?1 IS NULL OR ...", which no index can serve.
  BRISEL_TRY(auto st, db.conn.prepare(std::string(kInvoiceSelect) + (tenant_id ? "WHERE i.tenant_id = ?1 " : "") +
                                      "ORDER BY i.created_at DESC"));
  // The placeholder exists only in the filtered statement, so the bind depends on the same
  // condition.
  if (tenant_id) st.bind(1, *tenant_id);
  Json list = Json::array();
  while (true) {
    BRISEL_TRY(bool row, st.step());
    if (!row) break;
    // An unreadable row is left out without an error, so one bad invoice does not hide the others.
    if (auto invoice = read_invoice_row(st)) list.push_back(std::move(*invoice));
  }
  return list;
}

Result<Json> delete_invoice(AppState& state, const std::string& id) {
  BRISEL_TRY(auto db, lock_vault_db(state));
  auto& conn = db.conn;
  // Fails closed: a hold check that cannot be answered refuses the delete.
  BRISEL_CHECK(ensure_not_under_legal_hold(conn, "invoice", id));
  BRISEL_TRY(auto savepoint, db::Savepoint::begin(conn, "del_invoice"));
  // Running both statements in one lambda gives a single status to test, and so one rollback path:
  // entries are never left released while the invoice remains.
  auto removed = [&]() -> Status {
    BRISEL_CHECK(conn.execute("UPDATE time_entries SET invoice_id = NULL, invoiced_at = NULL WHERE invoice_id = ?1", id));
    // A DELETE that matches no row is not an SQL error, so success here does not prove that the
    // invoice existed.
    return conn.execute("DELETE FROM invoices WHERE id = ?1", id);
  }();
  if (!removed) {
    (void)savepoint.rollback();
    return fail(std::move(removed.error()));
  }
  BRISEL_CHECK(savepoint.commit());
  // Follows the commit for the same reason as in create_invoice: only a deletion that took effect
  // is recorded.
  write_audit_entry_conn(conn, "deleted", "invoice", id, "", std::nullopt);
  return Json(nullptr);
}

}  // namespace brisel::commands::invoicing
