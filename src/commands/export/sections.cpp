// The sections of the export document: one statement each on the vault the
// caller holds, its rows read strictly (a row that does not fit its section
// is left out, a failing step ends the section with the rows read so far).
#include <cmath>
#include <map>

#include "brisel/core/crypto.hpp"
#include "brisel/core/unicode.hpp"
#include "brisel/core/wipe.hpp"
#include "commands/export/export.hpp"
#include "db/field_key.hpp"
#include "db/typed_row.hpp"
#include "text.hpp"
#include "utf8.hpp"

namespace brisel::commands::exports {

namespace {

// A row object under construction: a map, so its members come out in byte
// order of their names whatever order they were filled in.
using Members = std::map<std::string, Json>;

// Consumes the map: the values are moved out and only the names are copied. They are added in the
// map's sorted order, which the object then keeps.
Json row_object(Members&& members) {
  Json out = Json::object();
  // An object's members sit in a vector of pairs with a const name, which
  // copies its values, opened secrets among them, whenever it grows: it is
  // given its room at once.
  out.get_ref<Json::object_t&>().reserve(members.size());
  for (auto& [name, value] : members) out[name] = std::move(value);
  return out;
}

// An absent value becomes null rather than a missing member, so the rows of a section keep the
// same set of members. An empty string stays an empty string.
Json opt_json(std::optional<std::string> s) { return s ? Json(std::move(*s)) : Json(nullptr); }

// The sealed value as text: decrypts with the field key and is UTF-8.
std::optional<std::string> decrypt_to_text(const std::optional<std::vector<std::uint8_t>>& blob,
                                           const core::Key32& key) {
  // A NULL column, a failed decryption and a plaintext that is not UTF-8 all end as nullopt, and
  // the caller cannot tell them apart. None of them rejects the row in a typed section; the member
  // is simply null.
  if (!blob) return std::nullopt;
  auto plain = core::decrypt_bytes(*blob, key);
  if (!plain) return std::nullopt;
  const auto& v = plain->vec();
  if (!is_valid_utf8(std::string_view(reinterpret_cast<const char*>(v.data()), v.size()))) return std::nullopt;
  return std::string(v.begin(), v.end());
}

// TypedRow with the export's readings: texts must also be valid UTF-8.
class SectionRow {
 public:
  // Only borrows the row, so it must not outlive the callback in run_section that creates it.
  explicit SectionRow(db::TypedRow& r) : r_(r) {}
  // utf8_ok_ never goes back to true, so one bad text spoils the whole row. The answer counts only
  // after the last column has been read.
  bool ok() const { return r_.ok() && utf8_ok_; }

  Json text(int c) { return checked(r_.text(c)); }
  // Broken UTF-8 is still returned to the caller; the flag alone records it and ok() later rejects
  // the row. NULL passes through without touching the flag.
  std::optional<std::string> opt_string(int c) {
    auto s = r_.opt_text(c);
    if (s && !is_valid_utf8(*s)) utf8_ok_ = false;
    return s;
  }
  Json opt_text(int c) { return opt_json(opt_string(c)); }
  Json opt_int(int c) {
    auto v = r_.opt_i32(c);
    return v ? Json(*v) : Json(nullptr);
  }
  Json int32(int c) { return r_.i32(c); }
  Json wide(int c) { return r_.i64(c); }
  // Any nonzero integer reads as true, so 2 gives the same result as 1.
  Json flag(int c) { return r_.i32(c) != 0; }
  Json opt_real(int c) {
    auto v = r_.opt_f64(c);
    // JSON has no notation for NaN or infinity, so they become null just as a NULL column does,
    // and the row is kept.
    if (!v || !std::isfinite(*v)) return nullptr;
    return *v;
  }
  // No UTF-8 check here, since sealed bytes are not text; decrypt_to_text checks the opened value
  // instead.
  std::optional<std::vector<std::uint8_t>> blob(int c) { return r_.opt_blob(c); }

 private:
  Json checked(std::string s) {
    if (!is_valid_utf8(s)) utf8_ok_ = false;
    return s;
  }
  db::TypedRow& r_;
  bool utf8_ok_ = true;
};

// Prepares the section's statement, binds the tenant filter and reads every
// row through `read`, which answers false for a row to leave out.
template <class F>
Result<Rows> run_section(db::Connection& conn, const std::string& sql, const std::optional<std::string>& param,
                         F&& read) {
  // A statement that cannot be prepared is returned as an error, which makes
  // build_export_document_sections give up the whole document.
  BRISEL_TRY(auto st, conn.prepare(sql));
  // Index 1 exists only if the statement contains ?1, so the clause and this value have to come
  // from the same tenant filter: both present or both absent.
  if (param) st.bind(1, *param);
  Rows rows;
  db::for_each_typed_row(st, [&](db::TypedRow& tr) {
    SectionRow r(tr);
    Members m;
    read(r, m);
    // Decided after `read` has gone through the columns, and by r.ok() alone. A text with broken
    // UTF-8 drops the row, while a secret that cannot be opened only leaves a null in it.
    if (r.ok()) rows.push_back(row_object(std::move(m)));
  });
  return rows;
}

// With no filter the clause is empty and two spaces meet, as in "FROM tenants  ORDER BY name",
// which SQL reads as one.
std::string statement(std::string_view head, std::string_view clause, std::string_view order) {
  return std::string(head) + " " + std::string(clause) + " " + std::string(order);
}

// The member of a secret column under the passwords mode.
Json secret_by_mode(const std::optional<std::vector<std::uint8_t>>& blob, const std::string& mode,
                    const core::Key32& key) {
  // For a stored value, "cleartext" gives the opened text, "masked" gives "****" and any other
  // mode gives null. Masking does not open the value, so a blob the key does not fit still shows
  // stars, where "cleartext" shows null.
  if (mode == "cleartext") return opt_json(decrypt_to_text(blob, key));
  if (mode == "masked") return blob ? Json("****") : Json(nullptr);
  return nullptr;
}

// Holds a reference to the tenant id, so the options it was built from must outlive it. Both
// clauses use the same ?1, and at most one of them goes into a statement.
struct Filter {
  const std::optional<std::string>& tenant;
  std::string_view id_clause() const { return tenant ? "WHERE id = ?1" : ""; }
  std::string_view tenant_clause() const { return tenant ? "WHERE tenant_id = ?1" : ""; }
};

// How a typed section reads the columns of its statement, in their order.
// The two-column kinds read a plain column and, right after it, its sealed
// twin.
enum class As {
  Text,     // required text
  OptText,  // text or NULL
  OptInt,   // 32-bit integer or NULL
  Int32,    // required 32-bit integer
  Wide,     // required integer of any width
  Flag,     // integer as true/false
  OptReal,  // finite real or NULL
  Secret,   // sealed secret, shown by the passwords mode
  Sealed,   // sealed text
  Content,  // sealed text, left out when passwords are not exported
  Contact,  // plain text + sealed twin, the sealed one preferred
  Notes,    // as Contact, escaped against spreadsheet formulas
};

// One entry makes one member but may use up two columns of the statement, so a list of these can
// be shorter than the select list it belongs to.
struct Col {
  const char* member;
  As as;
};

// `cols` must follow the select list in `head` column by column. The match is by position and
// nothing compares the two, so adding, removing or moving a column means changing both together.
struct TypedSection {
  std::string_view head;
  bool by_id;  // the tenant filter applies to the row's own id (the tenants)
  std::string_view order;
  std::span<const Col> cols;
};

void read_members(SectionRow& r, Members& m, std::span<const Col> cols, const core::Key32& key,
                  const ExportOptions& o) {
  // Index of the next unread column, which runs ahead of the entry's position once a two-column
  // kind has been read. In kTenants, contact_email is entry 11 and takes columns 11 and 12, so
  // contact_phone, entry 12, starts at column 13.
  int c = 0;
  for (const auto& col : cols) {
    switch (col.as) {
      case As::Text: m[col.member] = r.text(c++); break;
      case As::OptText: m[col.member] = r.opt_text(c++); break;
      case As::OptInt: m[col.member] = r.opt_int(c++); break;
      case As::Int32: m[col.member] = r.int32(c++); break;
      case As::Wide: m[col.member] = r.wide(c++); break;
      case As::Flag: m[col.member] = r.flag(c++); break;
      case As::OptReal: m[col.member] = r.opt_real(c++); break;
      // The blob is an argument of the call and so is read in every mode, which keeps `c` in step
      // even when the result is null.
      case As::Secret: m[col.member] = secret_by_mode(r.blob(c++), o.passwords_mode, key); break;
      // The passwords mode has no say here: sealed text, such as the notes of a credential, is
      // opened in each of them.
      case As::Sealed: m[col.member] = opt_json(decrypt_to_text(r.blob(c++), key)); break;
      case As::Content: {
        // Read before the mode is looked at, so that `c` moves on in any case and the columns
        // after it stay aligned.
        auto blob = r.blob(c++);
        // Only "none" withholds the content. Under "masked" it is opened in full, unlike an
        // As::Secret column.
        m[col.member] = o.passwords_mode == "none" ? Json(nullptr) : opt_json(decrypt_to_text(blob, key));
        break;
      }
      case As::Contact:
      case As::Notes: {
        // The plain column goes through the UTF-8 check even if its sealed twin is the one shown,
        // so broken bytes there drop the row.
        auto plain = r.opt_string(c);
        auto blob = r.blob(c + 1);
        c += 2;
        // Only Notes get the formula mark. A contact phone that begins with a plus sign comes out
        // unchanged.
        m[col.member] = opt_json(col.as == As::Notes ? export_notes_text(blob, std::move(plain), key)
                                                     : db::decrypt_text_or_fallback(blob, std::move(plain), key));
        break;
      }
    }
  }
}

// The tenant id is bound, never spliced into the text; with no filter the
// statement has no parameter.
Result<Rows> typed_section(db::Connection& conn, const core::Key32& key, const ExportOptions& o, const Filter& f,
                           const TypedSection& t) {
  // The tenants table has no tenant_id to filter on; its own id takes that place. Since f.tenant
  // decides both the clause and the bound value, the two always agree.
  const auto sql = statement(t.head, t.by_id ? f.id_clause() : f.tenant_clause(), t.order);
  return run_section(conn, sql, f.tenant, [&](SectionRow& r, Members& m) { read_members(r, m, t.cols, key, o); });
}

// Every text is optional here, id and name included, so a NULL in them does not cost the tenant
// its row. is_favorite is the one required column and is exported as a number, not as true/false.
constexpr Col kTenantCols[] = {{"id", As::OptText},
                               {"name", As::OptText},
                               {"color", As::OptText},
                               {"customer_number", As::OptText},
                               {"address", As::OptText},
                               {"city", As::OptText},
                               {"zip", As::OptText},
                               {"country", As::OptText},
                               {"website", As::OptText},
                               {"contact_name", As::OptText},
                               {"contact_deputy", As::OptText},
                               {"contact_email", As::Contact},
                               {"contact_phone", As::Contact},
                               {"opening_hours", As::OptText},
                               {"default_hourly_rate", As::OptReal},
                               {"notes", As::Contact},
                               {"custom_fields", As::OptText},
                               {"is_favorite", As::Wide},
                               {"created_at", As::OptText},
                               {"updated_at", As::OptText}};
// The 20 entries of kTenantCols match 23 selected columns, because contact_email, contact_phone
// and notes each take a plain column and its sealed twin. The twin has to come directly after its
// plain column.
constexpr TypedSection kTenants{
    "SELECT id, name, color, customer_number, address, city, zip, country, website, contact_name, "
    "contact_deputy, contact_email, contact_email_encrypted, contact_phone, contact_phone_encrypted, "
    "opening_hours, default_hourly_rate, notes, notes_encrypted, custom_fields, is_favorite, created_at, "
    "updated_at FROM tenants",
    true, "ORDER BY name", kTenantCols};

// Each entry reads exactly one column. The notes have no plain twin in this statement, hence
// Sealed: the kind Notes would take otp_secret_encrypted for the twin and shift every column after
// it.
constexpr Col kCredentialCols[] = {{"id", As::Text},           {"tenant_id", As::Text},
                                   {"name", As::Text},         {"type", As::OptText},
                                   {"url", As::OptText},       {"host", As::OptText},
                                   {"port", As::OptInt},       {"username", As::OptText},
                                   {"password", As::Secret},   {"notes", As::Sealed},
                                   {"otp_secret", As::Secret}, {"tags", As::OptText},
                                   {"strength", As::OptInt},   {"password_changed_at", As::OptText}};
constexpr TypedSection kCredentials{
    "SELECT id, tenant_id, name, type, url, host, port, username, password_encrypted, notes_encrypted, "
    "otp_secret_encrypted, tags, strength, password_changed_at FROM credentials",
    false, "ORDER BY name", kCredentialCols};

// The license key follows the passwords mode just as a credential's password does. The 11 entries
// cover 12 columns, the last two of which feed the notes.
constexpr Col kLicenseCols[] = {{"id", As::Text},
                                {"tenant_id", As::Text},
                                {"software_name", As::Text},
                                {"license_key", As::Secret},
                                {"type", As::OptText},
                                {"expires_at", As::OptText},
                                {"cost", As::OptReal},
                                {"cost_interval", As::OptText},
                                {"assigned_to", As::OptText},
                                {"vendor", As::OptText},
                                {"notes", As::Notes}};
constexpr TypedSection kLicenses{
    "SELECT id, tenant_id, software_name, license_key_encrypted, type, expires_at, cost, cost_interval, "
    "assigned_to, vendor, notes, notes_encrypted FROM licenses",
    false, "ORDER BY software_name", kLicenseCols};

// auto_renew is a Flag and comes out as true/false. The 13 entries cover 14 columns, with the
// notes pair at the end.
constexpr Col kContractCols[] = {{"id", As::Text},
                                 {"tenant_id", As::Text},
                                 {"title", As::Text},
                                 {"type", As::OptText},
                                 {"provider", As::OptText},
                                 {"start_date", As::OptText},
                                 {"duration_months", As::OptInt},
                                 {"cancellation_months", As::OptInt},
                                 {"next_cancellation_date", As::OptText},
                                 {"auto_renew", As::Flag},
                                 {"cost", As::OptReal},
                                 {"cost_interval", As::OptText},
                                 {"notes", As::Notes}};
constexpr TypedSection kContracts{
    "SELECT id, tenant_id, title, type, provider, start_date, duration_months, cancellation_months, "
    "next_cancellation_date, auto_renew, cost, cost_interval, notes, notes_encrypted FROM contracts",
    false, "ORDER BY title", kContractCols};

// details_json is passed on as a string holding JSON text; it is neither parsed nor checked here.
constexpr Col kInfrastructureCols[] = {{"id", As::Text},
                                       {"tenant_id", As::Text},
                                       {"name", As::Text},
                                       {"type", As::OptText},
                                       {"provider", As::OptText},
                                       {"details_json", As::OptText},
                                       {"technologies", As::OptText},
                                       {"expires_at", As::OptText},
                                       {"notes", As::Notes}};
constexpr TypedSection kInfrastructure{
    "SELECT id, tenant_id, name, type, provider, details_json, technologies, expires_at, notes, "
    "notes_encrypted FROM infrastructure",
    false, "ORDER BY name", kInfrastructureCols};

// tenant_id may be NULL, so a ticket without a tenant appears in an unfiltered export. Under a
// filter it is absent, because a comparison with NULL is never true in SQL.
constexpr Col kTicketCols[] = {
    {"id", As::Text},         {"tenant_id", As::OptText}, {"subject", As::Text},         {"status", As::Text},
    {"priority", As::Text},   {"source", As::OptText},    {"sender_email", As::OptText}, {"sender_name", As::OptText},
    {"created_at", As::Text}, {"updated_at", As::Text}};
constexpr TypedSection kTickets{
    "SELECT id, tenant_id, subject, status, priority, source, sender_email, sender_name, created_at, updated_at "
    "FROM tickets",
    false, "ORDER BY created_at DESC", kTicketCols};

// As with the tickets, an article without a tenant shows up only when no tenant filter is set.
constexpr Col kKbCols[] = {{"id", As::Text},         {"tenant_id", As::OptText}, {"title", As::Text},
                           {"content", As::Content}, {"tags", As::OptText},      {"version", As::Int32},
                           {"created_at", As::Text}, {"updated_at", As::Text}};
constexpr TypedSection kKbArticles{
    "SELECT id, tenant_id, title, content_encrypted, tags, version, created_at, updated_at FROM kb_articles", false,
    "ORDER BY updated_at DESC", kKbCols};

// The tables whose rows' audit entries belong to a tenant's export.
constexpr std::string_view kAuditTenantTables[] = {"credentials",      "licenses",     "contracts", "infrastructure",
                                                   "documents",        "time_entries", "tickets",   "risk_assessments",
                                                   "backup_solutions", "kb_articles",  "invoices",  "vulnerabilities"};

// The filtered form finds a tenant's entries through the ids its tables hold now, so entries about
// a row that has since been deleted are not matched. The numbered ?1 stands for one value wherever
// it occurs, which is why a single bind serves the outer condition and all the subqueries.
std::string audit_statement(bool filtered) {
  std::string sql = "SELECT id, action, entity_type, entity_id, entity_name, details, created_at FROM audit_log ";
  if (filtered) {
    // The first condition catches entries about the tenant itself, whose id is in none of the
    // subqueries.
    sql += "WHERE entity_id = ?1 OR entity_id IN (";
    bool first = true;
    for (auto table : kAuditTenantTables) {
      if (!first) sql += " UNION ";
      first = false;
      // A table name cannot be bound as a parameter, so it is spliced in from the constant list
      // above; the tenant id stays bound.
      sql += "SELECT id FROM " + std::string(table) + " WHERE tenant_id = ?1";
    }
    sql += ") ";
  } else {
    sql += " ";
  }
  // Newest first, so the limit cuts off the oldest entries: of 12000 matching ones the latest
  // 10000 remain.
  return sql + "ORDER BY created_at DESC LIMIT 10000";
}

// Twins are matched by column name, not by position, so here the order of the select list is free.
// The first name is the sealed column, the second the member its opened text is stored under.
constexpr SealedTwin kDocumentTwins[] = {{"content_encrypted", "content"}};
constexpr SealedTwin kNotesTwins[] = {{"notes_encrypted", "notes"}};
constexpr SealedTwin kRiskTwins[] = {{"description_encrypted", "description"}, {"mitigation_encrypted", "mitigation"}};

}  // namespace

namespace {

// Skips leading white space and judges the first other character: "  =A1" is a formula start,
// "a=b" is not. A text that is empty or all white space is none either.
bool starts_formula(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t next = i;
    const char32_t cp = core::next_code_point(text, next);
    if (core::is_white_space(cp)) {
      i = next;
      continue;
    }
    return cp == U'=' || cp == U'+' || cp == U'-' || cp == U'@';
  }
  return false;
}

// escape_formula_text for an opened secret: the text itself where it needs
// no mark, else the marked copy, with the opened one zeroed.
std::string escape_opened_text(std::string&& text) {
  if (!starts_formula(text)) return std::move(text);
  std::string out;
  // Room for the mark and the text is taken before the secret is copied in; growing later would
  // leave a part of it behind in a released buffer.
  out.reserve(text.size() + 1);
  out += '\'';
  out += text;
  // `text` still refers to the caller's string, as nothing was moved out of it on this path. The
  // wipe has to follow the copy above.
  core::wipe_string(text);
  return out;
}

}  // namespace

// The mark goes before any leading white space: "  =A1" becomes "'  =A1", and "-5" becomes "'-5".
// Other texts come back as they are.
std::string escape_formula_text(std::string_view text) {
  if (starts_formula(text)) return "'" + std::string(text);
  return std::string(text);
}

std::optional<std::string> export_notes_text(const std::optional<std::vector<std::uint8_t>>& blob,
                                             std::optional<std::string> plain, const core::Key32& field_key) {
  // The choice between sealed and plain text comes first and the escape second, so the mark is
  // applied whichever of the two was used.
  auto text = db::decrypt_text_or_fallback(blob, std::move(plain), field_key);
  if (!text) return std::nullopt;
  return escape_opened_text(std::move(*text));
}

// Reads any statement without a column list: members are named after the result columns, and each
// cell is converted by the type it holds in that row. Unlike run_section it rejects no row; values
// that do not fit are replaced.
Result<Rows> query_export_rows(db::Connection& conn, std::string_view sql, const std::optional<std::string>& param,
                               const core::Key32* field_key, std::span<const SealedTwin> twins) {
  BRISEL_TRY(auto st, conn.prepare(sql));
  if (param) st.bind(1, *param);
  const int n = st.column_count();
  std::vector<std::string> names;
  // Worked out once per statement, so that the names are not compared again for every row. The
  // pointers lead into the caller's span, and a null marks an ordinary column.
  std::vector<const SealedTwin*> twin_of(static_cast<std::size_t>(n), nullptr);
  names.reserve(static_cast<std::size_t>(n));
  for (int c = 0; c < n; ++c) {
    std::string name = st.column_name(c);
    // Columns without a name would share the member "?", and the last of them would win.
    names.push_back(name.empty() ? "?" : name);
    for (const auto& t : twins)
      if (t.column == names.back()) twin_of[static_cast<std::size_t>(c)] = &t;
  }
  Rows rows;
  db::for_each_row(st, [&](const db::Statement& row) {
    Members m;
    // Opened texts wait here until the row's plain columns are stored. Written at once, one could
    // be overwritten by a plain column that stands after its twin in the select list.
    std::vector<std::pair<std::string_view, std::string>> opened;
    for (int c = 0; c < n; ++c) {
      const auto idx = static_cast<std::size_t>(c);
      const auto type = row.column_type(c);
      if (twin_of[idx] != nullptr) {
        // Without a key, or for a cell that is not a blob, nothing is opened and the plain
        // column's value stays in place. A failed decryption ends the same way.
        if (field_key != nullptr && type == db::ColumnType::Blob) {
          if (auto text = decrypt_to_text(row.column_blob(c), *field_key))
            opened.emplace_back(twin_of[idx]->member, std::move(*text));
        }
        // A sealed column never appears under its own name, whether or not it could be opened.
        continue;
      }
      Json v;
      switch (type) {
        case db::ColumnType::Integer: v = row.column_int(c); break;
        case db::ColumnType::Float: {
          const double d = row.column_double(c);
          v = std::isfinite(d) ? Json(d) : Json(nullptr);
          break;
        }
        case db::ColumnType::Text: {
          // Stored text is UTF-8 by the rest of the system; anything else
          // is replaced rather than dropped, so the row still shows.
          auto s = row.column_text(c).value_or(std::string());
          if (!is_valid_utf8(s)) s = utf8_lossy(s);
          // Here every text cell is escaped, not only notes: a document title that begins with "="
          // comes out with the mark.
          v = escape_formula_text(s);
          break;
        }
        // A blob that is no declared twin is shown only by this marker, so its presence is visible
        // but not its bytes.
        case db::ColumnType::Blob: v = "[binary]"; break;
        case db::ColumnType::Null: v = nullptr; break;
      }
      m[names[idx]] = std::move(v);
    }
    // Replaces the plain member of that name. If a time entry has an empty `notes` and a sealed
    // "call back", the member ends up as "call back".
    for (auto& [member, text] : opened) m[std::string(member)] = escape_opened_text(std::move(text));
    rows.push_back(row_object(std::move(m)));
  });
  return rows;
}

// Sections run one after another on the same connection, and the first error returns in place of
// the document, with what was collected so far discarded. A section that is switched off keeps the
// value ExportDocument starts with.
Result<ExportDocument> build_export_document_sections(db::Connection& conn, const core::Key32& key,
                                                      const ExportOptions& o) {
  ExportDocument doc;
  const Filter f{o.tenant_id};
  const auto clause = std::string(f.tenant_clause());
  // Captures by reference, so it is usable only inside this function. The clause and the bound id
  // both come from o.tenant_id.
  const auto generic = [&](std::string_view head, std::string_view order, std::span<const SealedTwin> twins) {
    return query_export_rows(conn, statement(head, clause, order), o.tenant_id, &key, twins);
  };
  // Not tied to any include option: the tenants are in every export, narrowed to one by the
  // filter.
  BRISEL_TRY(doc.tenants, typed_section(conn, key, o, f, kTenants));
  if (o.include_credentials) {
    BRISEL_TRY(doc.credentials, typed_section(conn, key, o, f, kCredentials));
  }
  if (o.include_licenses) {
    BRISEL_TRY(doc.licenses, typed_section(conn, key, o, f, kLicenses));
  }
  if (o.include_contracts) {
    BRISEL_TRY(doc.contracts, typed_section(conn, key, o, f, kContracts));
  }
  if (o.include_infrastructure) {
    BRISEL_TRY(doc.infrastructure, typed_section(conn, key, o, f, kInfrastructure));
  }
  if (o.include_documents) {
    BRISEL_TRY(doc.documents, generic("SELECT id, tenant_id, title, content, content_encrypted, tags, status, "
                                      "created_at, updated_at FROM documents",
                                      "ORDER BY title", kDocumentTwins));
  }
  if (o.include_time_entries) {
    BRISEL_TRY(doc.time_entries, generic("SELECT id, tenant_id, task, category_id, notes, notes_encrypted, started_at, "
                                         "stopped_at, duration_seconds, hourly_rate, created_at FROM time_entries",
                                         "ORDER BY started_at DESC", kNotesTwins));
  }
  // The infrastructure option also governs these three related sections.
  if (o.include_infrastructure) {
    // Sorted by the product of the two ratings, highest first: 4 and 5 give 20 and come before 3
    // and 3 with 9.
    BRISEL_TRY(doc.risk_assessments,
               generic("SELECT id, tenant_id, category, risk_name, description, description_encrypted, "
                       "probability, impact, mitigation, mitigation_encrypted, status, responsible, "
                       "review_date, created_at, updated_at FROM risk_assessments",
                       "ORDER BY (probability * impact) DESC", kRiskTwins));
    BRISEL_TRY(doc.backup_solutions,
               generic("SELECT id, tenant_id, infra_id, name, type, provider, schedule, retention_days, "
                       "last_tested, rpo_hours, rto_hours, notes, notes_encrypted, created_at, updated_at "
                       "FROM backup_solutions",
                       "ORDER BY name", kNotesTwins));
    // An empty twin list, as no sealed column is selected here.
    BRISEL_TRY(doc.infra_connections,
               generic("SELECT id, tenant_id, from_id, to_id, connection_type, label, created_at "
                       "FROM infra_connections",
                       "ORDER BY created_at", {}));
  }
  if (o.include_tickets) {
    BRISEL_TRY(doc.tickets, typed_section(conn, key, o, f, kTickets));
  }
  if (o.include_audit_log) {
    // No key and no twins are passed. Whether the statement has a ?1 is decided by the same
    // tenant_id that is bound to it.
    BRISEL_TRY(doc.audit_log, query_export_rows(conn, audit_statement(o.tenant_id.has_value()), o.tenant_id));
  }
  // Also independent of the include options, though the articles' content still obeys the
  // passwords mode.
  BRISEL_TRY(doc.kb_articles, typed_section(conn, key, o, f, kKbArticles));
  return doc;
}

}  // namespace brisel::commands::exports
