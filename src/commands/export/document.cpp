// The export document: its options, the build under the caller's db lock
// with its audit entry, and its JSON text.
#include <fmt/format.h>

#include "app_state.hpp"
#include "brisel/core/wipe.hpp"
#include "commands/audit/audit_writer.hpp"
#include "commands/export/export.hpp"
#include "dispatch/args.hpp"
#include "json/answer_text.hpp"

namespace brisel::commands::exports {

namespace {

// The order is part of the interface: the array form is matched by position, so a field inserted
// or moved ahead of others would shift the values callers send.
constexpr dispatch::FieldSpec kOptionFields[] = {
    dispatch::opt_field("tenant_id"),
    {"include_credentials", dispatch::ArgKind::Bool},
    {"include_licenses", dispatch::ArgKind::Bool},
    {"include_contracts", dispatch::ArgKind::Bool},
    {"include_infrastructure", dispatch::ArgKind::Bool},
    {"include_documents", dispatch::ArgKind::Bool},
    {"include_time_entries", dispatch::ArgKind::Bool},
    {"passwords_mode", dispatch::ArgKind::Text},
    dispatch::opt_field("include_tickets", dispatch::ArgKind::Bool),
    dispatch::opt_field("include_audit_log", dispatch::ArgKind::Bool),
};
// The two trailing booleans may be left out of the array form.
constexpr std::size_t kRequiredOptionFields = 8;

// Null and other non-booleans read as false, so a section is exported only on an explicit true.
bool flag(const Json& record, const char* name) {
  const auto& v = record.at(name);
  return v.is_boolean() && v.get<bool>();
}

// Rust's debug form of a text, as the audit trail has always shown it.
std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (const char ch : s) {
    // The unsigned copy matters where char is signed: a UTF-8 byte such as 0xC3 would be negative
    // there, pass the c < 0x20 test and be escaped instead of copied.
    const auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

}  // namespace

Result<ExportOptions> read_export_options(const dispatch::ArgReader& a, std::string_view key) {
  BRISEL_TRY(const Json rec, a.record(key, "ExportOptions", kOptionFields, kRequiredOptionFields));
  ExportOptions o;
  // Anything but a string leaves tenant_id unset, which widens the export to every tenant.
  if (rec.at("tenant_id").is_string()) o.tenant_id = rec.at("tenant_id").get<std::string>();
  o.include_credentials = flag(rec, "include_credentials");
  o.include_licenses = flag(rec, "include_licenses");
  o.include_contracts = flag(rec, "include_contracts");
  o.include_infrastructure = flag(rec, "include_infrastructure");
  o.include_documents = flag(rec, "include_documents");
  o.include_time_entries = flag(rec, "include_time_entries");
  // The mode is taken as sent; an unknown word is not refused here.
  o.passwords_mode = rec.at("passwords_mode").get<std::string>();
  o.include_tickets = flag(rec, "include_tickets");
  o.include_audit_log = flag(rec, "include_audit_log");
  return o;
}

// Mode masked with the id a"b gives: mode: masked, tenant: Some("a\"b"). The quoting keeps an id
// that contains ", tenant: None" recognisable as part of the id.
std::string export_audit_details(const ExportOptions& o) {
  return fmt::format("mode: {}, tenant: {}", o.passwords_mode,
                     o.tenant_id ? "Some(" + debug_quoted(*o.tenant_id) + ")" : std::string("None"));
}

Result<ExportDocument> build_export_document(db::Connection& conn, const core::Key32& field_key,
                                             const ExportOptions& options) {
  BRISEL_TRY(auto doc, build_export_document_sections(conn, field_key, options));
  // Uses the caller's connection, since build_export_document_locked still holds the db guard at
  // this point. The entry is written before any serialising, so an encrypted export that fails
  // later still leaves it; one that succeeds adds a second entry naming the file.
  write_audit_entry_conn(conn, "exported", "export", "", "", export_audit_details(options));
  return doc;
}

Json export_document_json(ExportDocument doc) {
  // Must match the put calls below: ten sections that are written even when empty plus three that
  // are not. A section added without raising it can make the object grow again.
  constexpr std::size_t kSections = 13;
  Json out = Json::object();
  // Room for every section at once: a growing object copies its members.
  out.get_ref<Json::object_t&>().reserve(kSections);
  // With `always` an empty section still appears as [], so a reader finds its key; without it the
  // key is absent. Rows are moved, not copied, so the clear secrets in them are not duplicated,
  // and the lists in `doc` must not be read afterwards.
  const auto put = [&](const char* name, Rows& rows, bool always) {
    if (!always && rows.empty()) return;
    Json list = Json::array();
    for (auto& r : rows) list.push_back(std::move(r));
    out[name] = std::move(list);
  };
  put("tenants", doc.tenants, true);
  put("credentials", doc.credentials, true);
  put("licenses", doc.licenses, true);
  put("contracts", doc.contracts, true);
  put("infrastructure", doc.infrastructure, true);
  put("documents", doc.documents, true);
  put("time_entries", doc.time_entries, true);
  put("risk_assessments", doc.risk_assessments, true);
  put("backup_solutions", doc.backup_solutions, true);
  put("infra_connections", doc.infra_connections, true);
  put("tickets", doc.tickets, false);
  put("audit_log", doc.audit_log, false);
  put("kb_articles", doc.kb_articles, false);
  return out;
}

namespace {

// Every text through text(), so the buffer grows only by reserve_wiping.
void write_value(JsonTextWriter& w, const Json& v) {
  // Recurses once per nesting level and keeps the order in which the tree holds its members, so
  // the text shows the sections as export_document_json put them.
  switch (v.type()) {
    case Json::value_t::object:
      w.begin_object();
      for (auto it = v.begin(); it != v.end(); ++it) {
        w.constant_key(it.key());
        write_value(w, it.value());
      }
      w.end_object();
      return;
    case Json::value_t::array:
      w.begin_array();
      for (const auto& e : v) write_value(w, e);
      w.end_array();
      return;
    case Json::value_t::string: w.text(v.get_ref<const std::string&>()); return;
    case Json::value_t::boolean: w.boolean(v.get<bool>()); return;
    case Json::value_t::number_float: w.number(v.get<double>()); return;
    case Json::value_t::number_integer: w.integer(v.get<std::int64_t>()); return;
    // Null lands here, and so do unsigned integers, which are a value type apart from
    // number_integer.
    default: w.value(v); return;
  }
}

}  // namespace

// The returned text holds the secrets in clear, so its owner has to wipe it; export_data_encrypted
// does so right after sealing.
std::string export_document_text(const Json& doc) {
  std::string out;
  JsonTextWriter w(out);
  write_value(w, doc);
  return out;
}

// Walks the tree down to its strings and zeroes each in place. Member names, numbers and booleans
// are left as they are, so a secret must be stored as a string value to be covered.
void wipe_export_document(Json& doc) {
  if (doc.is_string()) {
    core::wipe_string(doc.get_ref<std::string&>());
    return;
  }
  // The loop variable has to be a reference: a copy would be zeroed while the original text stayed
  // in memory. For an object the loop visits the values, not the names.
  if (doc.is_object() || doc.is_array())
    for (auto& e : doc) wipe_export_document(e);
}

// Field key first (its lock released again), then the db lock for the whole
// build, so every section reads one unchanged state of the vault.
Result<ExportDocument> build_export_document_locked(AppState& state, const ExportOptions& options) {
  // A failure here returns before the db lock is requested.
  BRISEL_TRY(const core::Key32 key, require_field_key(state));
  BRISEL_TRY(auto db, lock_vault_db(state));
  return build_export_document(db.conn, key, options);
}

Result<Json> export_data(AppState& state, const ExportOptions& options) {
  BRISEL_TRY(auto doc, build_export_document_locked(state, options));
  // Moving the document lets its rows pass into the answer without a second copy of their texts.
  return export_document_json(std::move(doc));
}

}  // namespace brisel::commands::exports
