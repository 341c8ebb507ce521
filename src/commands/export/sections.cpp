// The sections of the export document: one statement each on the vault the
// caller holds, its rows read strictly (a row that does not fit its section
// is left out, a failing step ends the section with the rows read so far).
#include <cmath>
#include <map>

#include "brisel/core/crypto.hpp"
#include "brisel/core/unicode.hpp"
#include "commands/export/export.hpp"
#include "db/field_key.hpp"
#include "db/typed_row.hpp"
#include "db/utf8.hpp"
#include "text.hpp"

namespace brisel::commands::exports {

namespace {

// A row object under construction: a map, so its members come out in byte
// order of their names whatever order they were filled in.
using Members = std::map<std::string, Json>;

Json row_object(Members&& members) {
  Json out = Json::object();
  for (auto& [name, value] : members) out[name] = std::move(value);
  return out;
}

Json opt_json(std::optional<std::string> s) { return s ? Json(std::move(*s)) : Json(nullptr); }

// The sealed value as text: decrypts with the field key and is UTF-8.
std::optional<std::string> decrypt_to_text(const std::optional<std::vector<std::uint8_t>>& blob,
                                           const core::Key32& key) {
  if (!blob) return std::nullopt;
  auto plain = core::decrypt_bytes(*blob, key);
  if (!plain) return std::nullopt;
  const auto& v = plain->vec();
  std::string text(v.begin(), v.end());
  if (!db::is_valid_utf8(text)) return std::nullopt;
  return text;
}

// TypedRow with the export's readings: texts must also be valid UTF-8.
class SectionRow {
 public:
  explicit SectionRow(db::TypedRow& r) : r_(r) {}
  bool ok() const { return r_.ok() && utf8_ok_; }

  Json text(int c) { return checked(r_.text(c)); }
  std::optional<std::string> opt_string(int c) {
    auto s = r_.opt_text(c);
    if (s && !db::is_valid_utf8(*s)) utf8_ok_ = false;
    return s;
  }
  Json opt_text(int c) { return opt_json(opt_string(c)); }
  Json opt_int(int c) {
    auto v = r_.opt_i32(c);
    return v ? Json(*v) : Json(nullptr);
  }
  Json int32(int c) { return r_.i32(c); }
  Json wide(int c) { return r_.i64(c); }
  Json flag(int c) { return r_.i32(c) != 0; }
  Json opt_real(int c) {
    auto v = r_.opt_f64(c);
    if (!v || !std::isfinite(*v)) return nullptr;
    return *v;
  }
  std::optional<std::vector<std::uint8_t>> blob(int c) { return r_.opt_blob(c); }

 private:
  Json checked(std::string s) {
    if (!db::is_valid_utf8(s)) utf8_ok_ = false;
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
  BRISEL_TRY(auto st, conn.prepare(sql));
  if (param) st.bind(1, *param);
  Rows rows;
  db::for_each_typed_row(st, [&](db::TypedRow& tr) {
    SectionRow r(tr);
    Members m;
    read(r, m);
    if (r.ok()) rows.push_back(row_object(std::move(m)));
  });
  return rows;
}

std::string statement(std::string_view head, std::string_view clause, std::string_view order) {
  return std::string(head) + " " + std::string(clause) + " " + std::string(order);
}

// The member of a secret column under the passwords mode.
Json secret_by_mode(const std::optional<std::vector<std::uint8_t>>& blob, const std::string& mode,
                    const core::Key32& key) {
  if (mode == "cleartext") return opt_json(decrypt_to_text(blob, key));
  if (mode == "masked") return blob ? Json("****") : Json(nullptr);
  return nullptr;
}

struct Filter {
  const std::optional<std::string>& tenant;
  std::string_view id_clause() const { return tenant ? "WHERE id = ?1" : ""; }
  std::string_view tenant_clause() const { return tenant ? "WHERE tenant_id = ?1" : ""; }
};

Result<Rows> tenants_section(db::Connection& conn, const core::Key32& key, const Filter& f) {
  const auto sql = statement(
      "SELECT id, name, color, customer_number, address, city, zip, country, website, contact_name, "
      "contact_deputy, contact_email, contact_phone, contact_email_encrypted, contact_phone_encrypted, "
      "opening_hours, default_hourly_rate, notes, notes_encrypted, custom_fields, is_favorite, created_at, "
      "updated_at FROM tenants",
      f.id_clause(), "ORDER BY name");
  return run_section(conn, sql, f.tenant, [&](SectionRow& r, Members& m) {
    static constexpr std::pair<const char*, int> kTexts[] = {{"id", 0},
                                                             {"name", 1},
                                                             {"color", 2},
                                                             {"customer_number", 3},
                                                             {"address", 4},
                                                             {"city", 5},
                                                             {"zip", 6},
                                                             {"country", 7},
                                                             {"website", 8},
                                                             {"contact_name", 9},
                                                             {"contact_deputy", 10},
                                                             {"opening_hours", 15},
                                                             {"custom_fields", 19},
                                                             {"created_at", 21},
                                                             {"updated_at", 22}};
    for (const auto& [name, col] : kTexts) m[name] = r.opt_text(col);
    auto email = r.opt_string(11);
    auto phone = r.opt_string(12);
    auto email_blob = r.blob(13);
    auto phone_blob = r.blob(14);
    m["contact_email"] = opt_json(db::decrypt_text_or_fallback(email_blob, std::move(email), key));
    m["contact_phone"] = opt_json(db::decrypt_text_or_fallback(phone_blob, std::move(phone), key));
    m["default_hourly_rate"] = r.opt_real(16);
    auto notes = r.opt_string(17);
    auto notes_blob = r.blob(18);
    m["notes"] = opt_json(db::decrypt_text_or_fallback(notes_blob, std::move(notes), key));
    m["is_favorite"] = r.wide(20);
  });
}

Result<Rows> credentials_section(db::Connection& conn, const core::Key32& key, const ExportOptions& o,
                                 const Filter& f) {
  const auto sql = statement(
      "SELECT id, tenant_id, name, type, url, host, port, username, password_encrypted, notes_encrypted, "
      "otp_secret_encrypted, tags, strength, password_changed_at, created_at, updated_at FROM credentials",
      f.tenant_clause(), "ORDER BY name");
  return run_section(conn, sql, f.tenant, [&](SectionRow& r, Members& m) {
    m["id"] = r.text(0);
    m["tenant_id"] = r.text(1);
    m["name"] = r.text(2);
    m["type"] = r.opt_text(3);
    m["url"] = r.opt_text(4);
    m["host"] = r.opt_text(5);
    m["port"] = r.opt_int(6);
    m["username"] = r.opt_text(7);
    m["password"] = secret_by_mode(r.blob(8), o.passwords_mode, key);
    m["notes"] = opt_json(decrypt_to_text(r.blob(9), key));
    m["otp_secret"] = secret_by_mode(r.blob(10), o.passwords_mode, key);
    m["tags"] = r.opt_text(11);
    m["strength"] = r.opt_int(12);
    m["password_changed_at"] = r.opt_text(13);
  });
}

Result<Rows> licenses_section(db::Connection& conn, const core::Key32& key, const ExportOptions& o, const Filter& f) {
  const auto sql = statement(
      "SELECT id, tenant_id, software_name, license_key_encrypted, type, expires_at, cost, cost_interval, "
      "assigned_to, vendor, notes, notes_encrypted, created_at, updated_at FROM licenses",
      f.tenant_clause(), "ORDER BY software_name");
  return run_section(conn, sql, f.tenant, [&](SectionRow& r, Members& m) {
    m["id"] = r.text(0);
    m["tenant_id"] = r.text(1);
    m["software_name"] = r.text(2);
    m["license_key"] = secret_by_mode(r.blob(3), o.passwords_mode, key);
    m["type"] = r.opt_text(4);
    m["expires_at"] = r.opt_text(5);
    m["cost"] = r.opt_real(6);
    m["cost_interval"] = r.opt_text(7);
    m["assigned_to"] = r.opt_text(8);
    m["vendor"] = r.opt_text(9);
    auto notes = r.opt_string(10);
    m["notes"] = opt_json(export_notes_text(r.blob(11), std::move(notes), key));
  });
}

Result<Rows> contracts_section(db::Connection& conn, const core::Key32& key, const Filter& f) {
  const auto sql = statement(
      "SELECT id, tenant_id, title, type, provider, start_date, duration_months, cancellation_months, "
      "next_cancellation_date, auto_renew, cost, cost_interval, notes, notes_encrypted, created_at, updated_at "
      "FROM contracts",
      f.tenant_clause(), "ORDER BY title");
  return run_section(conn, sql, f.tenant, [&](SectionRow& r, Members& m) {
    m["id"] = r.text(0);
    m["tenant_id"] = r.text(1);
    m["title"] = r.text(2);
    m["type"] = r.opt_text(3);
    m["provider"] = r.opt_text(4);
    m["start_date"] = r.opt_text(5);
    m["duration_months"] = r.opt_int(6);
    m["cancellation_months"] = r.opt_int(7);
    m["next_cancellation_date"] = r.opt_text(8);
    m["auto_renew"] = r.flag(9);
    m["cost"] = r.opt_real(10);
    m["cost_interval"] = r.opt_text(11);
    auto notes = r.opt_string(12);
    m["notes"] = opt_json(export_notes_text(r.blob(13), std::move(notes), key));
  });
}

Result<Rows> infrastructure_section(db::Connection& conn, const core::Key32& key, const Filter& f) {
  const auto sql = statement(
      "SELECT id, tenant_id, name, type, provider, details_json, technologies, expires_at, notes, "
      "notes_encrypted, created_at, updated_at FROM infrastructure",
      f.tenant_clause(), "ORDER BY name");
  return run_section(conn, sql, f.tenant, [&](SectionRow& r, Members& m) {
    m["id"] = r.text(0);
    m["tenant_id"] = r.text(1);
    m["name"] = r.text(2);
    m["type"] = r.opt_text(3);
    m["provider"] = r.opt_text(4);
    m["details_json"] = r.opt_text(5);
    m["technologies"] = r.opt_text(6);
    m["expires_at"] = r.opt_text(7);
    auto notes = r.opt_string(8);
    m["notes"] = opt_json(export_notes_text(r.blob(9), std::move(notes), key));
  });
}

// The tenant id is bound, never spliced into the text; with no filter the
// statement has no parameter.
Result<Rows> tickets_section(db::Connection& conn, const Filter& f) {
  const auto sql = statement(
      "SELECT tk.id, tk.tenant_id, tk.subject, tk.status, tk.priority, tk.source, tk.sender_email, "
      "tk.sender_name, tk.created_at, tk.updated_at FROM tickets tk",
      f.tenant ? "WHERE tk.tenant_id = ?1" : "", "ORDER BY tk.created_at DESC");
  return run_section(conn, sql, f.tenant, [&](SectionRow& r, Members& m) {
    m["id"] = r.text(0);
    m["tenant_id"] = r.opt_text(1);
    m["subject"] = r.text(2);
    m["status"] = r.text(3);
    m["priority"] = r.text(4);
    m["source"] = r.opt_text(5);
    m["sender_email"] = r.opt_text(6);
    m["sender_name"] = r.opt_text(7);
    m["created_at"] = r.text(8);
    m["updated_at"] = r.text(9);
  });
}

Result<Rows> kb_articles_section(db::Connection& conn, const core::Key32& key, const ExportOptions& o,
                                 const Filter& f) {
  const auto sql = statement(
      "SELECT id, tenant_id, title, content_encrypted, tags, version, created_at, updated_at FROM kb_articles",
      f.tenant_clause(), "ORDER BY updated_at DESC");
  const bool hide = o.passwords_mode == "none";
  return run_section(conn, sql, f.tenant, [&](SectionRow& r, Members& m) {
    m["id"] = r.text(0);
    m["tenant_id"] = r.opt_text(1);
    m["title"] = r.text(2);
    auto blob = r.blob(3);
    m["content"] = hide ? Json(nullptr) : opt_json(decrypt_to_text(blob, key));
    m["tags"] = r.opt_text(4);
    m["version"] = r.int32(5);
    m["created_at"] = r.text(6);
    m["updated_at"] = r.text(7);
  });
}

// The tables whose rows' audit entries belong to a tenant's export.
constexpr std::string_view kAuditTenantTables[] = {"credentials",      "licenses",     "contracts", "infrastructure",
                                                   "documents",        "time_entries", "tickets",   "risk_assessments",
                                                   "backup_solutions", "kb_articles",  "invoices",  "vulnerabilities"};

std::string audit_statement(bool filtered) {
  std::string sql = "SELECT id, action, entity_type, entity_id, entity_name, details, created_at FROM audit_log ";
  if (filtered) {
    sql += "WHERE entity_id = ?1 OR entity_id IN (";
    bool first = true;
    for (auto table : kAuditTenantTables) {
      if (!first) sql += " UNION ";
      first = false;
      sql += "SELECT id FROM " + std::string(table) + " WHERE tenant_id = ?1";
    }
    sql += ") ";
  } else {
    sql += " ";
  }
  return sql + "ORDER BY created_at DESC LIMIT 10000";
}

constexpr SealedTwin kDocumentTwins[] = {{"content_encrypted", "content"}};
constexpr SealedTwin kNotesTwins[] = {{"notes_encrypted", "notes"}};
constexpr SealedTwin kRiskTwins[] = {{"description_encrypted", "description"}, {"mitigation_encrypted", "mitigation"}};

}  // namespace

std::string escape_formula_text(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t next = i;
    const char32_t cp = core::next_code_point(text, next);
    if (core::is_white_space(cp)) {
      i = next;
      continue;
    }
    if (cp == U'=' || cp == U'+' || cp == U'-' || cp == U'@') return "'" + std::string(text);
    break;
  }
  return std::string(text);
}

std::optional<std::string> export_notes_text(const std::optional<std::vector<std::uint8_t>>& blob,
                                             std::optional<std::string> plain, const core::Key32& field_key) {
  auto text = db::decrypt_text_or_fallback(blob, std::move(plain), field_key);
  if (!text) return std::nullopt;
  return escape_formula_text(*text);
}

Result<Rows> query_export_rows(db::Connection& conn, std::string_view sql, const std::optional<std::string>& param,
                               const core::Key32* field_key, std::span<const SealedTwin> twins) {
  BRISEL_TRY(auto st, conn.prepare(sql));
  if (param) st.bind(1, *param);
  const int n = st.column_count();
  std::vector<std::string> names;
  std::vector<const SealedTwin*> twin_of(static_cast<std::size_t>(n), nullptr);
  names.reserve(static_cast<std::size_t>(n));
  for (int c = 0; c < n; ++c) {
    std::string name = st.column_name(c);
    names.push_back(name.empty() ? "?" : name);
    for (const auto& t : twins)
      if (t.column == names.back()) twin_of[static_cast<std::size_t>(c)] = &t;
  }
  Rows rows;
  db::for_each_row(st, [&](const db::Statement& row) {
    Members m;
    std::vector<std::pair<std::string_view, std::string>> opened;
    for (int c = 0; c < n; ++c) {
      const auto idx = static_cast<std::size_t>(c);
      const auto type = row.column_type(c);
      if (twin_of[idx] != nullptr) {
        if (field_key != nullptr && type == db::ColumnType::Blob) {
          if (auto text = decrypt_to_text(row.column_blob(c), *field_key))
            opened.emplace_back(twin_of[idx]->member, std::move(*text));
        }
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
          if (!db::is_valid_utf8(s)) s = utf8_lossy(s);
          v = escape_formula_text(s);
          break;
        }
        case db::ColumnType::Blob: v = "[binary]"; break;
        case db::ColumnType::Null: v = nullptr; break;
      }
      m[names[idx]] = std::move(v);
    }
    for (auto& [member, text] : opened) m[std::string(member)] = escape_formula_text(text);
    rows.push_back(row_object(std::move(m)));
  });
  return rows;
}

Result<ExportDocument> build_export_document_sections(db::Connection& conn, const core::Key32& key,
                                                      const ExportOptions& o) {
  ExportDocument doc;
  const Filter f{o.tenant_id};
  const auto clause = std::string(f.tenant_clause());
  const auto generic = [&](std::string_view head, std::string_view order, std::span<const SealedTwin> twins) {
    return query_export_rows(conn, statement(head, clause, order), o.tenant_id, &key, twins);
  };
  BRISEL_TRY(doc.tenants, tenants_section(conn, key, f));
  if (o.include_credentials) {
    BRISEL_TRY(doc.credentials, credentials_section(conn, key, o, f));
  }
  if (o.include_licenses) {
    BRISEL_TRY(doc.licenses, licenses_section(conn, key, o, f));
  }
  if (o.include_contracts) {
    BRISEL_TRY(doc.contracts, contracts_section(conn, key, f));
  }
  if (o.include_infrastructure) {
    BRISEL_TRY(doc.infrastructure, infrastructure_section(conn, key, f));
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
  if (o.include_infrastructure) {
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
    BRISEL_TRY(doc.infra_connections,
               generic("SELECT id, tenant_id, from_id, to_id, connection_type, label, created_at "
                       "FROM infra_connections",
                       "ORDER BY created_at", {}));
  }
  if (o.include_tickets) {
    BRISEL_TRY(doc.tickets, tickets_section(conn, f));
  }
  if (o.include_audit_log) {
    BRISEL_TRY(doc.audit_log, query_export_rows(conn, audit_statement(o.tenant_id.has_value()), o.tenant_id));
  }
  BRISEL_TRY(doc.kb_articles, kb_articles_section(conn, key, o, f));
  return doc;
}

}  // namespace brisel::commands::exports
