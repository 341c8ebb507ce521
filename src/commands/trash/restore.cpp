#include "commands/trash/restore.hpp"

#include <algorithm>
#include <cctype>
#include <limits>

#include <fmt/format.h>

#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "commands/audit/audit_writer.hpp"
#include "commands/audit/legal_hold.hpp"
#include "commands/tenants/tenants.hpp"
#include "commands/trash/snapshot_json.hpp"
#include "commands/trash/trash.hpp"
#include "logging.hpp"
#include "paths.hpp"

namespace brisel::commands {
namespace {

using namespace snapshot_json;

constexpr std::string_view kLog = "brisel_lib::commands::trash";

// --- restore of one entity by type ------------------------------------------

enum class K {
  Text,       // t
  TextOr,     // t="x"
  IntOr,      // n=d (32-bit)
  IntOpt,     // n?
  BigOpt,     // N?
  RealOpt,    // r?
  RealZero,   // r=0
  Hex,        // hex
  Guarded,    // t, only when the named row exists (sval: its table)
  Parent,     // the parent's id (children only)
};

struct Col {
  std::string_view name;
  K kind = K::Text;
  std::int64_t ival = 0;
  std::string_view sval = {};
};

struct ChildSpec {
  std::string_view member;
  std::string_view table;
  bool or_ignore;
  std::vector<Col> cols;
};

struct EntitySpec {
  std::string_view word;
  std::string_view table;
  bool id_check;
  std::vector<Col> cols;
  std::vector<ChildSpec> children;
};

std::optional<std::int64_t> json_int64(const Json* v) {
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return std::nullopt;
}

std::int64_t low32(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v & 0xFFFFFFFF)); }

std::optional<std::vector<std::uint8_t>> hex_member_to_blob(const Json* v) {
  if (!v || !v->is_string()) return std::nullopt;
  const auto& s = v->get_ref<const std::string&>();
  if (s.empty()) return std::nullopt;
  return core::hex_decode(s);
}

bool row_exists(db::Connection& conn, std::string_view table, const std::string& id) {
  auto n = conn.query_int(fmt::format("SELECT COUNT(*) AS count FROM {} WHERE id = ?1", table), id);
  return n && n->value_or(0) > 0;
}

void bind_col(db::Connection& conn, db::Statement& st, int idx, const Col& c, const Json& row,
              const std::optional<std::string>& parent_id) {
  const Json* v = member(row, c.name);
  switch (c.kind) {
    case K::Text:
    case K::TextOr:
      if (v && v->is_string()) {
        st.bind(idx, v->get_ref<const std::string&>());
      } else if (c.kind == K::TextOr) {
        st.bind(idx, c.sval);
      } else {
        st.bind(idx, nullptr);
      }
      return;
    case K::IntOr:
    case K::IntOpt:
      if (auto i = json_int64(v)) {
        st.bind(idx, low32(*i));
      } else if (c.kind == K::IntOr) {
        st.bind(idx, c.ival);
      } else {
        st.bind(idx, nullptr);
      }
      return;
    case K::BigOpt:
      st.bind(idx, json_int64(v));
      return;
    case K::RealOpt:
    case K::RealZero:
      if (v && v->is_number()) {
        st.bind(idx, v->get<double>());
      } else if (c.kind == K::RealZero) {
        st.bind(idx, 0.0);
      } else {
        st.bind(idx, nullptr);
      }
      return;
    case K::Hex:
      st.bind(idx, hex_member_to_blob(v));
      return;
    case K::Guarded: {
      const bool nonempty_needed = c.sval == "infrastructure";
      if (v && v->is_string() && !(nonempty_needed && v->get_ref<const std::string&>().empty()) &&
          row_exists(conn, c.sval, v->get<std::string>())) {
        st.bind(idx, v->get_ref<const std::string&>());
      } else {
        st.bind(idx, nullptr);
      }
      return;
    }
    case K::Parent:
      st.bind(idx, parent_id);
      return;
  }
}

Status insert_row(db::Connection& conn, std::string_view table, bool or_ignore, const std::vector<Col>& cols,
                  const Json& row, const std::optional<std::string>& parent_id) {
  std::string names, params;
  for (std::size_t i = 0; i < cols.size(); ++i) {
    names += (i ? ", " : "") + std::string(cols[i].name);
    params += fmt::format("{}?{}", i ? ", " : "", i + 1);
  }
  BRISEL_TRY(auto st, conn.prepare(fmt::format("INSERT {}INTO {} ({}) VALUES ({})", or_ignore ? "OR IGNORE " : "",
                                               table, names, params)));
  for (std::size_t i = 0; i < cols.size(); ++i) bind_col(conn, st, static_cast<int>(i + 1), cols[i], row, parent_id);
  return st.run();
}

const std::vector<EntitySpec>& entity_specs() {
  static const std::vector<EntitySpec> specs = [] {
    using V = std::vector<Col>;
    auto t = [](std::string_view n) { return Col{n, K::Text}; };
    auto td = [](std::string_view n, std::string_view d) { return Col{n, K::TextOr, 0, d}; };
    auto nd = [](std::string_view n, std::int64_t d) { return Col{n, K::IntOr, d}; };
    auto no = [](std::string_view n) { return Col{n, K::IntOpt}; };
    auto bo = [](std::string_view n) { return Col{n, K::BigOpt}; };
    auto ro = [](std::string_view n) { return Col{n, K::RealOpt}; };
    auto rz = [](std::string_view n) { return Col{n, K::RealZero}; };
    auto hx = [](std::string_view n) { return Col{n, K::Hex}; };
    auto gd = [](std::string_view n, std::string_view table) { return Col{n, K::Guarded, 0, table}; };
    auto pa = [](std::string_view n) { return Col{n, K::Parent}; };
    std::vector<EntitySpec> s;
    s.push_back({"ticket", "tickets", true,
                 V{t("id"), gd("tenant_id", "tenants"), gd("email_account_id", "email_accounts"), t("subject"),
                   td("status", "open"), td("priority", "normal"), td("source", "manual"), t("sender_email"),
                   t("sender_name"), t("assigned_to"), t("closed_at"), t("sla_deadline"), nd("sla_breached", 0),
                   t("first_response_at"), nd("escalation_level", 0), t("escalated_to"), t("escalation_date"),
                   t("created_at"), t("updated_at")},
                 {{"messages", "ticket_messages", true,
                   V{t("id"), pa("ticket_id"), td("direction", "inbound"), t("sender_email"), t("sender_name"),
                     t("subject"), t("body_text"), t("body_html"), hx("body_encrypted"), t("message_id"),
                     t("in_reply_to"), nd("is_edited", 0), t("edited_at"), t("message_hash"), t("created_at")}},
                  {"attachments", "attachments", true,
                   V{t("id"), td("entity_type", "ticket_message"), t("entity_id"), t("file_name"), t("file_path"),
                     bo("file_size"), t("mime_type"), t("checksum"), t("thumbnail_path"), t("created_at")}},
                  {"sla_breaches", "sla_breaches", true,
                   V{t("id"), pa("ticket_id"), t("sla_type"), t("deadline"), t("breached_at"),
                     bo("breach_duration_minutes"), nd("escalation_level", 1), t("notified_to"), t("resolved_at"),
                     t("created_at")}}}});
    s.push_back({"vendor", "vendors", true,
                 V{t("id"), t("name"), t("contact_name"), t("contact_email"), t("contact_phone"), t("website"),
                   nd("risk_score", 0), t("certifications"), t("last_audit_date"), t("next_audit_date"), t("notes"),
                   nd("assessment_frequency_months", 12), t("compliance_gaps"), t("created_at"), t("updated_at")},
                 {}});
    s.push_back({"contract", "contracts", false,
                 V{t("id"), t("tenant_id"), t("type"), t("title"), t("provider"), t("start_date"),
                   no("duration_months"), no("cancellation_months"), t("next_cancellation_date"), nd("auto_renew", 1),
                   ro("cost"), t("cost_interval"), t("notes"), hx("notes_encrypted"), t("import_id"), t("sync_id"),
                   t("vendor_id"), ro("sla_availability_percent"), bo("sla_response_hours"), t("created_at"),
                   t("updated_at")},
                 {}});
    s.push_back({"document", "documents", false,
                 V{t("id"), t("tenant_id"), t("title"), t("content"), hx("content_encrypted"), t("tags"), t("status"),
                   t("file_path"), bo("file_size"), t("mime_type"), t("checksum"), t("sync_id"),
                   td("classification", "internal"), t("created_at"), t("updated_at")},
                 {}});
    s.push_back({"infrastructure", "infrastructure", false,
                 V{t("id"), t("tenant_id"), t("type"), t("name"), t("provider"), t("details_json"), t("technologies"),
                   t("expires_at"), t("notes"), hx("notes_encrypted"), t("import_id"), t("sync_id"),
                   td("classification", "internal"), t("created_at"), t("updated_at")},
                 {}});
    s.push_back({"change_request", "change_requests", true,
                 V{t("id"), t("tenant_id"), t("title"), t("description"), t("entity_type"), t("entity_id"),
                   td("change_type", "standard"), td("risk_level", "low"), t("old_values"), t("new_values"),
                   td("status", "proposed"), t("requester"), t("approver"), t("approval_date"),
                   t("implementation_date"), t("rollback_plan"), t("created_at"), t("updated_at")},
                 {}});
    s.push_back({"license", "licenses", false,
                 V{t("id"), t("tenant_id"), t("software_name"), hx("license_key_encrypted"), t("type"),
                   t("expires_at"), ro("cost"), t("cost_interval"), t("assigned_to"), t("vendor"), t("notes"),
                   hx("notes_encrypted"), t("import_id"), t("sync_id"), td("classification", "internal"),
                   t("created_at"), t("updated_at")},
                 {}});
    s.push_back({"service", "services", true,
                 V{t("id"), t("name"), t("description"), t("owner"), td("criticality", "standard"),
                   td("status", "active"), t("created_at"), t("updated_at")},
                 {}});
    s.push_back({"problem", "problems", true,
                 V{t("id"), t("tenant_id"), t("title"), t("description"), t("root_cause"), t("affected_services"),
                   t("resolution"), t("resolution_owner"), td("status", "open"), td("priority", "normal"),
                   t("lessons_learned"), t("related_ticket_ids"), t("created_at"), t("updated_at")},
                 {}});
    s.push_back({"invoice", "invoices", true,
                 V{t("id"), t("tenant_id"), t("invoice_number"), td("status", "draft"), rz("net_amount"),
                   ro("vat_rate"), rz("vat_amount"), rz("gross_amount"), td("currency", "EUR"), t("period_start"),
                   t("period_end"), t("external_provider"), t("external_id"), t("last_sync_error"), t("notes"),
                   t("created_at"), t("updated_at"), t("sync_started_at")},
                 {}});
    s.push_back({"dr_test", "dr_tests", true,
                 V{t("id"), t("tenant_id"), t("backup_solution_id"), td("test_type", "full"), t("scheduled_date"),
                   t("executed_date"), no("rto_target_hours"), no("rto_achieved_hours"), no("rpo_target_hours"),
                   no("rpo_achieved_hours"), td("result", "pending"), t("findings"), t("next_test_date"),
                   t("created_at")},
                 {}});
    s.push_back({"risk_assessment", "risk_assessments", false,
                 V{t("id"), t("tenant_id"), t("category"), t("risk_name"), t("description"), nd("probability", 3),
                   nd("impact", 3), t("mitigation"), t("status"), t("responsible"), t("review_date"),
                   hx("description_encrypted"), hx("mitigation_encrypted"), t("created_at"), t("updated_at")},
                 {}});
    s.push_back({"backup_solution", "backup_solutions", false,
                 V{t("id"), t("tenant_id"), gd("infra_id", "infrastructure"), t("name"), t("type"), t("provider"),
                   t("schedule"), no("retention_days"), t("last_tested"), no("rpo_hours"), no("rto_hours"),
                   t("notes"), hx("notes_encrypted"), t("last_restore_verification_date"),
                   no("restore_time_achieved_minutes"), td("integrity_check_status", "pending"), t("created_at"),
                   t("updated_at")},
                 {}});
    s.push_back({"infra_connection", "infra_connections", false,
                 V{t("id"), t("tenant_id"), t("from_id"), t("to_id"), t("connection_type"), t("label"),
                   t("created_at")},
                 {}});
    s.push_back({"incident_runbook", "incident_runbooks", true,
                 V{t("id"), t("name"), t("incident_type"), t("trigger_conditions"), td("actions", "[]"),
                   nd("is_active", 1), t("last_triggered"), nd("trigger_count", 0), t("created_at"),
                   t("updated_at")},
                 {}});
    s.push_back({"credential", "credentials", false,
                 V{t("id"), t("tenant_id"), t("name"), t("type"), t("url"), t("host"), bo("port"), t("username"),
                   hx("password_encrypted"), hx("notes_encrypted"), hx("otp_secret_encrypted"), t("tags"),
                   bo("strength"), t("password_changed_at"), nd("rotation_days", 0), t("last_used"), t("import_id"),
                   t("sync_id"), td("classification", "confidential"), nd("rotation_required", 0),
                   t("last_rotation_alert"), bo("max_age_days"), td("encryption_algorithm", "AES-256-GCM"),
                   t("last_crypto_review"), t("created_at"), t("updated_at")},
                 {}});
    s.push_back({"time_entry", "time_entries", false,
                 V{t("id"), t("tenant_id"), t("task"), t("category_id"), t("notes"), hx("notes_encrypted"),
                   t("started_at"), t("stopped_at"), bo("duration_seconds"), ro("hourly_rate"), t("created_at"),
                   t("ticket_id"), t("timer_id"), t("invoice_id"), t("invoiced_at")},
                 {}});
    s.push_back({"kb_article", "kb_articles", false,
                 V{t("id"), t("tenant_id"), t("title"), hx("content_encrypted"), t("tags"), nd("version", 1),
                   t("sync_id"), t("created_at"), t("updated_at")},
                 {{"versions", "kb_article_versions", false,
                   V{t("id"), pa("article_id"), t("title"), hx("content_encrypted"), nd("version", 1),
                     t("created_at")}}}});
    s.push_back({"vulnerability", "vulnerabilities", true,
                 V{t("id"), t("tenant_id"), t("cve_id"), t("software_name"), t("affected_version"),
                   td("severity", "medium"), ro("cvss_score"), t("description"), t("discovered_at"),
                   t("fixed_version"), td("patch_status", "unpatched"), t("responsible"), t("review_date"),
                   t("remediation_notes"), t("compliance_requirement"), td("compliance_level", "unknown"),
                   td("lifecycle_status", "reported"), t("disclosure_date"), t("embargo_until"),
                   t("vendor_notified_date"), t("vendor_response_date"), t("created_at"), t("updated_at")},
                 {{"disclosures", "vulnerability_disclosures", true,
                   V{t("id"), pa("vulnerability_id"), t("disclosed_to"), t("disclosure_date"), t("response_date"),
                     t("response_summary"), nd("escalation_level", 0), t("public_url"), t("created_at")}}}});
    s.push_back({"email_account", "email_accounts", true,
                 V{t("id"), t("label"), t("imap_host"), nd("imap_port", 993), nd("imap_tls", 1), t("smtp_host"),
                   nd("smtp_port", 587), nd("smtp_tls", 1), t("email_address"), t("username"),
                   hx("password_encrypted"), t("last_fetched_uid"), nd("poll_interval_seconds", 300),
                   nd("is_active", 1), t("created_at"), t("updated_at")},
                 {}});
    s.push_back({"business_function", "business_functions", true,
                 V{t("id"), t("tenant_id"), t("name"), t("description"), nd("criticality_tier", 3),
                   no("max_downtime_minutes"), no("rpo_hours"), no("rto_hours"), t("dependencies"),
                   t("recovery_owner"), t("recovery_procedure"), t("last_reviewed"), t("created_at"),
                   t("updated_at")},
                 {}});
    return s;
  }();
  return specs;
}

// The restored tenant's 32 columns, bound by the same conversion kinds.
const std::vector<Col>& tenant_columns() {
  static const std::vector<Col> cols = [] {
    std::vector<Col> c;
    for (std::string_view n : {"id", "name", "color", "customer_number", "address", "city", "zip", "country",
                               "website", "contact_name", "contact_deputy", "contact_email", "contact_phone",
                               "opening_hours"})
      c.push_back({n, K::Text});
    c.push_back({"default_hourly_rate", K::RealOpt});
    c.push_back({"template_id", K::Text});
    c.push_back({"notes", K::Text});
    c.push_back({"notes_encrypted", K::Hex});
    c.push_back({"custom_fields", K::Text});
    c.push_back({"is_favorite", K::IntOr, 0});
    for (std::string_view n : {"logo_path", "sync_id", "import_id"}) c.push_back({n, K::Text});
    c.push_back({"contact_email_encrypted", K::Hex});
    c.push_back({"contact_phone_encrypted", K::Hex});
    c.push_back({"sla_response_hours", K::BigOpt});
    c.push_back({"sla_resolve_hours", K::BigOpt});
    c.push_back({"vat_rate", K::RealOpt});
    for (std::string_view n : {"vat_number", "payment_terms", "created_at", "updated_at"}) c.push_back({n, K::Text});
    return c;
  }();
  return cols;
}

Status check_restore_conflict(db::Connection& conn, std::string_view table, const Json& row) {
  const std::string id = string_member(row, "id").value_or("");
  auto n = conn.query_int(fmt::format("SELECT COUNT(*) AS count FROM {} WHERE id = ?1", table), id);
  if (n && n->value_or(0) > 0)
    return fail(fmt::format("E_CONFLICT: {} with this ID already exists. Was it already restored?", table));
  return {};
}

void relink_backup_solutions(db::Connection& conn, const Json& snapshot) {
  const Json* ids = member(snapshot, "backup_solution_ids");
  if (!ids || !ids->is_array()) return;
  const std::string infra_id = string_member(snapshot, "id").value_or("");
  for (const auto& el : *ids) {
    if (!el.is_string()) continue;
    const std::string bid = el.get<std::string>();
    auto r = conn.execute(
        "UPDATE backup_solutions SET infra_id = ?1, updated_at = datetime('now') WHERE id = ?2 AND infra_id IS NULL",
        infra_id, bid);
    if (!r) logging::warn(kLog, "Backup-Verknuepfung {} wiederherstellen fehlgeschlagen: {}", bid, r.error());
  }
}

// --- tenant restore ----------------------------------------------------------

// The kinds of a tenant's records, with the plural names the import undo writes.
constexpr std::string_view kTenantChildTypes =
    "'credential', 'license', 'contract', 'infrastructure', 'time_entry', 'document', 'risk_assessment', "
    "'backup_solution', 'infra_connection', 'ticket', 'kb_article', 'invoice', 'vulnerability', 'change_request', "
    "'problem', 'business_function', 'dr_test', 'credentials', 'licenses', 'contracts'";

// Moves plain contact values of the restored tenant into the sealed columns.
Status reseal_restored_tenant_contacts(db::Connection& conn, const core::Key32& key, const std::string& tenant_id) {
  auto st = conn.prepare(
      "SELECT contact_email, contact_email_encrypted, contact_phone, contact_phone_encrypted FROM tenants WHERE id = "
      "?1");
  if (!st) return {};
  st->bind(1, tenant_id);
  auto row = st->step();
  if (!row || !*row) return {};
  const auto email = st->column_text(0), phone = st->column_text(2);
  const bool email_sealed = st->column_type(1) != db::ColumnType::Null;
  const bool phone_sealed = st->column_type(3) != db::ColumnType::Null;
  if (!email && !phone) return {};
  struct Item {
    std::string_view plain, sealed;
    const std::optional<std::string>& value;
    bool has_sealed;
  };
  for (const Item& it : {Item{"contact_email", "contact_email_encrypted", email, email_sealed},
                         Item{"contact_phone", "contact_phone_encrypted", phone, phone_sealed}}) {
    if (!it.value) continue;
    if (!it.has_sealed) {
      BRISEL_TRY(auto blob, encrypt_contact_field(*it.value, key));
      BRISEL_CHECK(conn.execute(fmt::format("UPDATE tenants SET {} = ?1 WHERE id = ?2", it.sealed), blob, tenant_id));
    }
    BRISEL_CHECK(conn.execute(fmt::format("UPDATE tenants SET {} = NULL WHERE id = ?1", it.plain), tenant_id));
  }
  return {};
}

struct ChildRow {
  std::string id;
  std::string entity_type;
  std::string canonical;
  std::string text;
};

Result<std::vector<std::string>> restore_tenant(db::Connection& conn, const Json& snap, const core::Key32& key) {
  const std::string id = string_member(snap, "id").value_or("");
  const std::string name = string_member(snap, "name").value_or("");
  if (row_exists(conn, "tenants", id))
    return fail(std::string("E_CONFLICT: tenant with this ID already exists. Was it already restored?"));
  auto same_name = conn.query_int("SELECT COUNT(*) AS count FROM tenants WHERE name = ?1", name);
  if (same_name && same_name->value_or(0) > 0)
    return fail(fmt::format(
        "E_CONFLICT: a tenant with the name '{}' already exists. Please rename or delete the existing one first.",
        name));
  BRISEL_CHECK(insert_row(conn, "tenants", false, tenant_columns(), snap, std::nullopt));
  if (string_member(snap, "id")) {
    if (auto r = reseal_restored_tenant_contacts(conn, key, id); !r)
      logging::warn(kLog, "Kontakt-PII nach Restore nicht versiegelt (Mandant {}): {}", id, r.error());
  }

  std::vector<ChildRow> children;
  {
    BRISEL_TRY(auto st, conn.prepare(fmt::format("SELECT id, entity_type, entity_data FROM trash WHERE entity_type "
                                                 "IN ({})",
                                                 kTenantChildTypes)));
    for (;;) {
      auto row = st.step();
      if (!row || !*row) break;
      auto cid = st.column_text(0), type = st.column_text(1), data = st.column_text(2);
      if (!cid || !type || !data) continue;
      auto text = decrypt_trash_payload(*data, key);
      if (!text) continue;
      const Json child = parse_or_discarded(*text);
      if (child.is_discarded()) continue;
      if (snapshot_tenant_id(child) != id) continue;
      std::string canonical = canonical_entity_type(*type);
      children.push_back({std::move(*cid), std::move(*type), std::move(canonical), std::move(*text)});
    }
  }
  std::stable_sort(children.begin(), children.end(), [](const ChildRow& a, const ChildRow& b) {
    return restore_priority(a.canonical) < restore_priority(b.canonical);
  });

  std::vector<std::string> warnings;
  for (const auto& c : children) {
    const Json child = parse_or_discarded(c.text);
    if (auto r = check_trash_snapshot_keys(child, key); !r) {
      logging::warn(kLog, "Kind-Eintrag {} nicht restaurierbar: {}", c.entity_type, r.error());
      warnings.push_back(fmt::format("{}: {}", c.entity_type, r.error()));
      continue;
    }
    // Each child in its own savepoint: a child that fails halfway leaves nothing behind.
    BRISEL_TRY(auto sp, db::Savepoint::begin(conn, "trash_child"));
    if (auto r = restore_trashed_entity(conn, c.entity_type, child); !r) {
      (void)sp.rollback();
      logging::warn(kLog, "Kind-Eintrag {} konnte nicht wiederhergestellt werden: {}", c.entity_type, r.error());
      warnings.push_back(fmt::format("{}: {}", c.entity_type, r.error()));
      continue;
    }
    BRISEL_CHECK(conn.execute("DELETE FROM trash WHERE id = ?1", c.id));
    BRISEL_CHECK(sp.commit());
  }
  return warnings;
}

Result<std::vector<std::string>> restore_from_trash_core(db::Connection& conn, const Json& snap,
                                                         const std::string& type, const core::Key32& key,
                                                         const std::string& trash_id) {
  std::string record_id = string_member(snap, "id").value_or("");
  if (!string_member(snap, "id") && snap.is_object()) {
    const Json ticket_id = snap.value(Json::json_pointer("/ticket/id"), Json());
    if (ticket_id.is_string()) record_id = ticket_id.get<std::string>();
  }
  const auto tenant_id = snapshot_tenant_id(snap);
  const std::optional<std::string_view> tenant_view =
      tenant_id ? std::optional<std::string_view>(*tenant_id) : std::nullopt;
  if (hold_blocks(conn, type, record_id, tenant_view))
    return fail(std::string("E_FORBIDDEN: entity is under legal hold and cannot be restored"));

  std::vector<std::string> warnings;
  if (type == "tenant") {
    BRISEL_TRY(warnings, restore_tenant(conn, snap, key));
  } else {
    if (type != "ticket" && tenant_id) {
      auto n = conn.query_int("SELECT COUNT(*) AS cnt FROM tenants WHERE id = ?1", *tenant_id);
      if (!n || n->value_or(0) == 0)
        return fail(std::string("E_CONFLICT: the tenant of this entry no longer exists (deleted or merged) \u2014 "
                                "restore the tenant from the trash first"));
    }
    BRISEL_CHECK(restore_trashed_entity(conn, type, snap));
  }
  BRISEL_CHECK(conn.execute("DELETE FROM trash WHERE id = ?1", trash_id));
  return warnings;
}

bool is_encrypted_member(std::string_view name) {
  constexpr std::string_view kSuffix = "_encrypted";
  return name.size() >= kSuffix.size() && name.substr(name.size() - kSuffix.size()) == kSuffix;
}

}  // namespace

// --- restore -------------------------------------------------------------------------

std::vector<RestoreColumnList> restore_column_lists() {
  auto names = [](const std::vector<Col>& cols) {
    std::vector<std::string_view> out;
    for (const auto& c : cols) out.push_back(c.name);
    return out;
  };
  auto parent_of = [](const std::vector<Col>& cols) {
    for (const auto& c : cols)
      if (c.kind == K::Parent) return c.name;
    return std::string_view{};
  };
  std::vector<RestoreColumnList> lists;
  for (const auto& s : entity_specs()) {
    lists.push_back({s.word, s.table, {}, {}, {}, names(s.cols)});
    for (const auto& c : s.children) lists.push_back({s.word, c.table, s.table, c.member, parent_of(c.cols), names(c.cols)});
  }
  lists.push_back({"tenant", "tenants", {}, {}, {}, names(tenant_columns())});
  return lists;
}

Status check_trash_snapshot_keys(const Json& snapshot, const core::Key32& field_key) {
  if (snapshot.is_array()) {
    for (const auto& el : snapshot) BRISEL_CHECK(check_trash_snapshot_keys(el, field_key));
    return {};
  }
  if (!snapshot.is_object()) return {};
  // Members in ascending byte order of their names.
  std::vector<const std::string*> names;
  for (auto it = snapshot.begin(); it != snapshot.end(); ++it) names.push_back(&it.key());
  std::sort(names.begin(), names.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
  for (const std::string* name : names) {
    const Json& v = snapshot.at(*name);
    if (is_encrypted_member(*name)) {
      if (!v.is_string() || v.get_ref<const std::string&>().empty()) continue;
      auto raw = core::hex_decode(v.get_ref<const std::string&>());
      if (!raw) return fail(fmt::format("E_CRYPTO: trash field '{}' is not valid hex", *name));
      if (!core::decrypt_bytes(*raw, field_key))
        return fail(fmt::format("E_CRYPTO: trash field '{}' cannot be decrypted \u2014 the entry likely predates a "
                                "master password change and cannot be restored",
                                *name));
      continue;
    }
    BRISEL_CHECK(check_trash_snapshot_keys(v, field_key));
  }
  return {};
}

int restore_priority(std::string_view t) {
  for (std::string_view w : {"ticket", "license", "invoice", "contract", "document", "credential", "kb_article",
                             "vulnerability", "risk_assessment"})
    if (t == w) return 0;
  if (t == "time_entry" || t == "infrastructure") return 1;
  if (t == "backup_solution" || t == "infra_connection") return 2;
  return 3;
}

Status restore_trashed_entity(db::Connection& conn, std::string_view entity_type, const Json& snapshot) {
  const std::string word = canonical_entity_type(entity_type);
  const EntitySpec* entity = nullptr;
  for (const auto& s : entity_specs())
    if (s.word == word) entity = &s;
  if (!entity) return fail(fmt::format("E_VALIDATION: restore of '{}' is not supported", entity_type));

  // A ticket snapshot carries its row under "ticket"; the arrays sit beside it.
  const Json* row = &snapshot;
  if (word == "ticket") {
    if (const Json* t = member(snapshot, "ticket")) row = t;
  }
  static const Json kEmpty = Json::object();
  if (!row->is_object()) row = &kEmpty;
  if (entity->id_check) BRISEL_CHECK(check_restore_conflict(conn, entity->table, *row));
  BRISEL_CHECK(insert_row(conn, entity->table, false, entity->cols, *row, std::nullopt));
  const std::optional<std::string> parent_id = string_member(*row, "id");
  for (const auto& child : entity->children) {
    const Json* arr = member(snapshot, child.member);
    if (!arr || !arr->is_array()) continue;
    for (const auto& el : *arr)
      BRISEL_CHECK(insert_row(conn, child.table, child.or_ignore, child.cols, el.is_object() ? el : kEmpty,
                              parent_id));
  }
  if (word == "infrastructure") relink_backup_solutions(conn, snapshot);
  return {};
}

Result<Json> restore_from_trash(AppState& state, const std::string& trash_id) {
  BRISEL_TRY(auto db, lock_vault_db(state));
  BRISEL_TRY(auto key, trash_field_key(state));
  db::Connection& conn = db.conn;
  std::string stored_type, data;
  {
    BRISEL_TRY(auto st, conn.prepare("SELECT entity_type, entity_data FROM trash WHERE id = ?1"));
    st.bind(1, trash_id);
    BRISEL_TRY(bool row, st.step());
    if (!row) return fail(std::string("Query returned no rows"));
    stored_type = db_text(st, 0);
    data = db_text(st, 1);
  }
  const std::string type = canonical_entity_type(stored_type);
  BRISEL_TRY(auto text, decrypt_trash_payload(data, key));
  BRISEL_TRY(auto snap, parse_json(text));
  BRISEL_CHECK(check_trash_snapshot_keys(snap, key));

  BRISEL_TRY(auto tx, db::Transaction::begin(conn));
  BRISEL_TRY(auto warnings, restore_from_trash_core(conn, snap, type, key, trash_id));
  BRISEL_CHECK(tx.commit());
  write_audit_entry_conn(conn, "restored", type, trash_id, snapshot_display_name(snap), std::nullopt);
  if (warnings.empty()) return Json("OK");
  std::string joined;
  for (const auto& w : warnings) joined += (joined.empty() ? "" : "; ") + w;
  return Json("Wiederhergestellt mit Warnungen: " + joined);
}

}  // namespace brisel::commands
