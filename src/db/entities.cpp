/*
 * Keeps one static list that describes the vault's tables and answers questions about it. An entry
 * says which columns are restored and how, which are sealed, which record the table is a part of
 * and where it comes in a tenant's removal. The look-ups return pointers into the list, and the
 * builders at the end turn an entry's columns into SQL text for json_object calls and WHERE
 * conditions. Parts and records are joined by table name: a part's embedded_in equals its record's
 * table. Changing an entry therefore changes the SQL built from it.
 */
#include "db/entities.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace brisel::db {
namespace {

// Column constructors, named after how the restore reads the member back.
Column t(std::string_view n) { return {n, RestoreAs::Text}; }
// The last member holds the fallback text here but a table name in if_row_in and link; the 0 only
// fills the number's place before it.
Column t_or(std::string_view n, std::string_view d) { return {n, RestoreAs::TextOr, 0, d}; }
Column int_or(std::string_view n, std::int64_t d) { return {n, RestoreAs::IntOr, d}; }
Column int_opt(std::string_view n) { return {n, RestoreAs::IntOpt}; }
Column big_opt(std::string_view n) { return {n, RestoreAs::BigOpt}; }
Column real_opt(std::string_view n) { return {n, RestoreAs::RealOpt}; }
Column real_zero(std::string_view n) { return {n, RestoreAs::RealZero}; }
// For sealed bytes. json_object_args writes such a column as hex text, so a blob column declared
// with another constructor would reach json_object raw.
Column hex(std::string_view n) { return {n, RestoreAs::Hex}; }
// The table named here is not an owner: part_rows_of and embedded_json_members look at Parent and
// Link columns only.
Column if_row_in(std::string_view n, std::string_view table) { return {n, RestoreAs::Guarded, 0, table}; }
// The column that points at the record the row is embedded in. It becomes the condition that finds
// the rows and is left out of their JSON objects, where the nesting already tells the owner.
Column parent(std::string_view n) { return {n, RestoreAs::Parent}; }
// A reference to a row of the given table. When that table is the embedding record's own, the
// column helps to find the rows like a parent, but its value stays in the JSON, since a row with
// two links needs both ends.
Column link(std::string_view n, std::string_view table) { return {n, RestoreAs::Link, 0, table}; }

// Setting it as tenant_column puts a table into tenant_tables(). Embedded parts leave it unset, as
// they are reached through their record.
constexpr std::string_view kTenant = "tenant_id";

// The list is built once, on the first call, and C++ makes that initialisation safe between
// threads. It is const afterwards, so the pointers and spans handed out stay valid until the
// program's static objects are destroyed. Growth by push_back happens only inside the lambda,
// before anything can point into it.
const std::vector<Entity>& rows() {
  static const std::vector<Entity> all = [] {
    std::vector<Entity> e;

    // Fields an entry does not name keep their defaults, and designated initialisers must follow
    // the declaration order of Entity. The three sealed columns are read with hex and listed again
    // under encrypted; a new sealed column needs both. None of them is in versioned, which holds
    // for the other entries too.
    e.push_back(
        {.word = "credential",
         .table = "credentials",
         .tenant_column = kTenant,
         .shared_snapshot = true,
         .fetchable = true,
         .restorable = true,
         .columns = {t("id"),
                     t("tenant_id"),
                     t("name"),
                     t("type"),
                     t("url"),
                     t("host"),
                     big_opt("port"),
                     t("username"),
                     hex("password_encrypted"),
                     hex("notes_encrypted"),
                     hex("otp_secret_encrypted"),
                     t("tags"),
                     big_opt("strength"),
                     t("password_changed_at"),
                     int_or("rotation_days", 0),
                     t("last_used"),
                     t("import_id"),
                     t("sync_id"),
                     t_or("classification", "confidential"),
                     int_or("rotation_required", 0),
                     t("last_rotation_alert"),
                     big_opt("max_age_days"),
                     t_or("encryption_algorithm", "AES-256-GCM"),
                     t("last_crypto_review"),
                     t("created_at"),
                     t("updated_at")},
         .versioned = {"name", "type", "url", "host", "port", "username", "tags", "strength", "rotation_days",
                       "password_changed_at"},
         .encrypted = {{"password_encrypted", "", 1}, {"notes_encrypted", "", 7}, {"otp_secret_encrypted", "", 6}},
         .reseal = Reseal::EveryRow,
         .reseal_name = "credentials",
         .cascade = {8, CascadeStep::AllRows, {}, 0}});

    // The second name in an encrypted item is the plain column beside the sealed one: notes for
    // notes_encrypted. It is empty for license_key_encrypted, which has no plain column in the
    // list. Where an entry gives such a name, the column is also in its columns, so both values
    // are written by json_object_args.
    e.push_back({.word = "license",
                 .table = "licenses",
                 .tenant_column = kTenant,
                 .shared_snapshot = true,
                 .fetchable = true,
                 .restorable = true,
                 .columns = {t("id"), t("tenant_id"), t("software_name"), hex("license_key_encrypted"), t("type"),
                             t("expires_at"), real_opt("cost"), t("cost_interval"), t("assigned_to"), t("vendor"),
                             t("notes"), hex("notes_encrypted"), t("import_id"), t("sync_id"),
                             t_or("classification", "internal"), t("created_at"), t("updated_at")},
                 .versioned = {"software_name", "type", "expires_at", "cost", "cost_interval", "assigned_to", "vendor",
                               "notes"},
                 .encrypted = {{"license_key_encrypted", "", 2}, {"notes_encrypted", "notes", 10}},
                 .reseal = Reseal::EveryRow,
                 .reseal_name = "licenses",
                 .cascade = {9, CascadeStep::AllRows, {}, 0}});

    e.push_back({.word = "contract",
                 .table = "contracts",
                 .tenant_column = kTenant,
                 .shared_snapshot = true,
                 .fetchable = true,
                 .restorable = true,
                 .columns = {t("id"),
                             t("tenant_id"),
                             t("type"),
                             t("title"),
                             t("provider"),
                             t("start_date"),
                             int_opt("duration_months"),
                             int_opt("cancellation_months"),
                             t("next_cancellation_date"),
                             int_or("auto_renew", 1),
                             real_opt("cost"),
                             t("cost_interval"),
                             t("notes"),
                             hex("notes_encrypted"),
                             t("import_id"),
                             t("sync_id"),
                             t("vendor_id"),
                             real_opt("sla_availability_percent"),
                             big_opt("sla_response_hours"),
                             t("created_at"),
                             t("updated_at")},
                 .versioned = {"title", "type", "provider", "start_date", "duration_months", "cancellation_months",
                               "next_cancellation_date", "auto_renew", "cost", "cost_interval", "notes"},
                 .encrypted = {{"notes_encrypted", "notes", 9}},
                 .reseal = Reseal::RowsWithValue,
                 .reseal_name = "contracts",
                 .cascade = {10, CascadeStep::AllRows, {}, 0}});

    // Word and table are the same here, so entity_by_word and entity_by_table find this entry
    // under one string.
    e.push_back({.word = "infrastructure",
                 .table = "infrastructure",
                 .tenant_column = kTenant,
                 .old_plural = "infrastructures",
                 .shared_snapshot = true,
                 .fetchable = true,
                 .restorable = true,
                 .columns = {t("id"), t("tenant_id"), t("type"), t("name"), t("provider"), t("details_json"),
                             t("technologies"), t("expires_at"), t("notes"), hex("notes_encrypted"), t("import_id"),
                             t("sync_id"), t_or("classification", "internal"), t("created_at"), t("updated_at")},
                 .versioned = {"name", "type", "provider", "details_json", "technologies", "expires_at", "notes"},
                 .encrypted = {{"notes_encrypted", "notes", 8}},
                 .reseal = Reseal::RowsWithValue,
                 .reseal_name = "infrastructure",
                 .cascade = {11, CascadeStep::AllRows, {}, 1}});

    // A connection's tenant is that of the items it joins.
    e.push_back({.word = "infra_connection",
                 .table = "infra_connections",
                 .tenant_column = kTenant,
                 .shared_snapshot = true,
                 .fetchable = true,
                 .restorable = true,
                 .columns = {t("id"), t("tenant_id"), t("from_id"), t("to_id"), t("connection_type"), t("label"),
                             t("created_at")},
                 .cascade = {5, CascadeStep::AllRows, {}, 2},
                 .counted_in_merge = false});

    // The older versions of an article are an entry of their own, tied to this one by embedded_in.
    e.push_back({.word = "kb_article",
                 .table = "kb_articles",
                 .tenant_column = kTenant,
                 .restorable = true,
                 .columns = {t("id"), t("tenant_id"), t("title"), hex("content_encrypted"), t("tags"),
                             int_or("version", 1), t("sync_id"), t("created_at"), t("updated_at")},
                 .encrypted = {{"content_encrypted", "", 5}},
                 .reseal = Reseal::RowsWithValue,
                 .reseal_name = "kb_articles",
                 .cascade = {2, CascadeStep::OwnDelete, {}, 0}});

    // A part without a word: entity_by_word cannot find it, and without a hold_word entity_held_as
    // cannot either. It is reached by its table or through embedded_rows. For owners "?1"
    // part_rows_of gives "article_id IN (?1)".
    e.push_back({.table = "kb_article_versions",
                 .columns = {t("id"), parent("article_id"), t("title"), hex("content_encrypted"), int_or("version", 1),
                             t("created_at")},
                 .embedded_in = "kb_articles",
                 .member = "versions",
                 .encrypted = {{"content_encrypted"}},
                 .reseal = Reseal::RowsWithValue,
                 .reseal_name = "kb_article_versions"});

    // The keys of the external services; not a record type.
    e.push_back({.table = "external_api_credentials",
                 .key = "provider",
                 .encrypted = {{"api_key_encrypted"}},
                 .reseal = Reseal::RowsWithValue,
                 .reseal_name = "api creds"});

    // The tenant's own snapshot and restore (tenant delete, merge); its
    // records come back through the tenant restore.
    e.push_back({.word = "tenant",
                 .table = "tenants",
                 .restorable = true,
                 .columns = {t("id"),
                             t("name"),
                             t("color"),
                             t("customer_number"),
                             t("address"),
                             t("city"),
                             t("zip"),
                             t("country"),
                             t("website"),
                             t("contact_name"),
                             t("contact_deputy"),
                             t("contact_email"),
                             t("contact_phone"),
                             t("opening_hours"),
                             real_opt("default_hourly_rate"),
                             t("template_id"),
                             t("notes"),
                             hex("notes_encrypted"),
                             t("custom_fields"),
                             int_or("is_favorite", 0),
                             t("logo_path"),
                             t("sync_id"),
                             t("import_id"),
                             hex("contact_email_encrypted"),
                             hex("contact_phone_encrypted"),
                             big_opt("sla_response_hours"),
                             big_opt("sla_resolve_hours"),
                             real_opt("vat_rate"),
                             t("vat_number"),
                             t("payment_terms"),
                             t("created_at"),
                             t("updated_at")},
                 .versioned = {"name", "color", "contact_name", "address", "city", "zip", "country", "website",
                               "customer_number", "notes"},
                 .encrypted = {{"notes_encrypted", "notes", 11},
                               {"contact_email_encrypted", "contact_email", 0, true},
                               {"contact_phone_encrypted", "contact_phone", 0, true}},
                 .reseal = Reseal::RowsWithAnyValue,
                 .reseal_name = "tenants"});

    e.push_back({.word = "time_entry",
                 .table = "time_entries",
                 .tenant_column = kTenant,
                 .shared_snapshot = true,
                 .fetchable = true,
                 .restorable = true,
                 .columns = {t("id"), t("tenant_id"), t("task"), t("category_id"), t("notes"), hex("notes_encrypted"),
                             t("started_at"), t("stopped_at"), big_opt("duration_seconds"), real_opt("hourly_rate"),
                             t("ticket_id"), t("timer_id"), t("invoice_id"), t("invoiced_at"), t("created_at")},
                 .encrypted = {{"notes_encrypted", "notes", 12}},
                 .reseal = Reseal::RowsWithValue,
                 .reseal_name = "time entries",
                 .cascade = {12, CascadeStep::AllRows, {}, 1}});

    // Two sealed columns, and the reseal mode is RowsWithAnyValue, as for the tenants. The entries
    // with RowsWithValue have one sealed column each, so check the mode when adding a second one
    // to any of them.
    e.push_back({.word = "risk_assessment",
                 .table = "risk_assessments",
                 .tenant_column = kTenant,
                 .shared_snapshot = true,
                 .fetchable = true,
                 .restorable = true,
                 .columns = {t("id"), t("tenant_id"), t("category"), t("risk_name"), t("description"),
                             hex("description_encrypted"), int_or("probability", 3), int_or("impact", 3),
                             t("mitigation"), hex("mitigation_encrypted"), t("status"), t("responsible"),
                             t("review_date"), t("created_at"), t("updated_at")},
                 .versioned = {"category", "risk_name", "description", "probability", "impact", "mitigation", "status",
                               "responsible", "review_date"},
                 .encrypted = {{"description_encrypted", "description"}, {"mitigation_encrypted", "mitigation"}},
                 .reseal = Reseal::RowsWithAnyValue,
                 .reseal_name = "risk assessments",
                 .cascade = {7, CascadeStep::AllRows, {}, 0}});

    e.push_back({.word = "backup_solution",
                 .table = "backup_solutions",
                 .tenant_column = kTenant,
                 .shared_snapshot = true,
                 .fetchable = true,
                 .restorable = true,
                 .columns = {t("id"), t("tenant_id"), if_row_in("infra_id", "infrastructure"), t("name"), t("type"),
                             t("provider"), t("schedule"), int_opt("retention_days"), t("last_tested"),
                             int_opt("rpo_hours"), int_opt("rto_hours"), t("notes"), hex("notes_encrypted"),
                             t("last_restore_verification_date"), int_opt("restore_time_achieved_minutes"),
                             t_or("integrity_check_status", "pending"), t("created_at"), t("updated_at")},
                 .encrypted = {{"notes_encrypted", "notes", 13}},
                 .reseal = Reseal::RowsWithValue,
                 .reseal_name = "backup solutions",
                 .cascade = {6, CascadeStep::AllRows, {}, 2}});

    e.push_back({.word = "document",
                 .table = "documents",
                 .tenant_column = kTenant,
                 .shared_snapshot = true,
                 .fetchable = true,
                 .restorable = true,
                 .columns = {t("id"), t("tenant_id"), t("title"), t("content"), hex("content_encrypted"), t("tags"),
                             t("status"), t("file_path"), big_opt("file_size"), t("mime_type"), t("checksum"),
                             t("sync_id"), t_or("classification", "internal"), t("created_at"), t("updated_at")},
                 .versioned = {"title", "content", "tags", "status"},
                 .encrypted = {{"content_encrypted", "content", 4}},
                 .reseal = Reseal::RowsWithValue,
                 .reseal_name = "documents",
                 .cascade = {13, CascadeStep::AllRows, {}, 0}});

    // Belongs to no tenant: with neither a tenant_column nor a cascade step it stays out of
    // tenant_tables() and tenant_cascade(). Vendors, services and runbooks are set up the same
    // way.
    e.push_back(
        {.word = "email_account",
         .table = "email_accounts",
         .shared_snapshot = true,
         .restorable = true,
         .id_check = true,
         .columns = {t("id"), t("label"), t("imap_host"), int_or("imap_port", 993), int_or("imap_tls", 1),
                     t("smtp_host"), int_or("smtp_port", 587), int_or("smtp_tls", 1), t("email_address"), t("username"),
                     hex("password_encrypted"), t("last_fetched_uid"), int_or("poll_interval_seconds", 300),
                     int_or("is_active", 1), t("created_at"), t("updated_at")},
         .encrypted = {{"password_encrypted"}},
         .reseal = Reseal::RowsWithValue,
         .reseal_name = "email accounts"});

    // First in the tenant cascade. The ticket's tenant_id is guarded by the tenants table, where
    // the other entries that list a tenant_id read it as plain text. Three parts follow under
    // embedded_in: messages, attachments and SLA breaches.
    e.push_back(
        {.word = "ticket",
         .table = "tickets",
         .tenant_column = kTenant,
         .restorable = true,
         .id_check = true,
         .columns = {t("id"), if_row_in("tenant_id", "tenants"), if_row_in("email_account_id", "email_accounts"),
                     t("subject"), t_or("status", "open"), t_or("priority", "normal"), t_or("source", "manual"),
                     t("sender_email"), t("sender_name"), t("assigned_to"), t("closed_at"), t("sla_deadline"),
                     int_or("sla_breached", 0), t("first_response_at"), int_or("escalation_level", 0),
                     t("escalated_to"), t("escalation_date"), t("created_at"), t("updated_at")},
         .cascade = {1, CascadeStep::OwnDelete, {}, 0}});

    // The hold_word makes a single message something entity_held_as can find, although it has no
    // word of its own. The attachments below are found through this table.
    e.push_back(
        {.table = "ticket_messages",
         .columns = {t("id"), parent("ticket_id"), t_or("direction", "inbound"), t("sender_email"), t("sender_name"),
                     t("subject"), t("body_text"), t("body_html"), hex("body_encrypted"), t("message_id"),
                     t("in_reply_to"), int_or("is_edited", 0), t("edited_at"), t("message_hash"), t("created_at")},
         .embedded_in = "tickets",
         .member = "messages",
         .or_ignore = true,
         .hold_word = "ticket_message",
         .encrypted = {{"body_encrypted", "", 3}},
         .reseal = Reseal::RowsWithValue,
         .reseal_name = "ticket messages"});

    // An attachment has no column naming its ticket, only the message it hangs on, so part_of
    // spells the condition out and part_rows_of fills the owners into its one pair of braces. The
    // condition reads ticket_messages: once a ticket's messages are deleted it finds no
    // attachments, so use it before that. Any literal brace added to this text has to be doubled
    // for fmt.
    e.push_back(
        {.table = "attachments",
         .columns = {t("id"), t_or("entity_type", "ticket_message"), t("entity_id"), t("file_name"), t("file_path"),
                     big_opt("file_size"), t("mime_type"), t("checksum"), t("thumbnail_path"), t("created_at")},
         .embedded_in = "tickets",
         .member = "attachments",
         .or_ignore = true,
         .hold_word = "attachment",
         .part_of = "entity_type = 'ticket_message' AND entity_id IN (SELECT id FROM ticket_messages WHERE ticket_id "
                    "IN ({}))"});

    // Without a hold_word this part is missing from holdable_parts of a ticket, which answers
    // messages and attachments.
    e.push_back({.table = "sla_breaches",
                 .columns = {t("id"), parent("ticket_id"), t("sla_type"), t("deadline"), t("breached_at"),
                             big_opt("breach_duration_minutes"), int_or("escalation_level", 1), t("notified_to"),
                             t("resolved_at"), t("created_at")},
                 .embedded_in = "tickets",
                 .member = "sla_breaches",
                 .or_ignore = true});

    // The second factors' sealed secrets; not a record type.
    e.push_back({.table = "two_factor_auth",
                 .encrypted = {{"credential_data"}},
                 .reseal = Reseal::EveryRowNoNull,
                 .reseal_name = "2FA"});

    // The only entry with the EachRow step. The three amounts use real_zero while vat_rate uses
    // real_opt, which keeps a rate that was never set apart from a rate of 0.
    e.push_back(
        {.word = "invoice",
         .table = "invoices",
         .tenant_column = kTenant,
         .restorable = true,
         .id_check = true,
         .columns = {t("id"), t("tenant_id"), t("invoice_number"), t_or("status", "draft"), real_zero("net_amount"),
                     real_opt("vat_rate"), real_zero("vat_amount"), real_zero("gross_amount"), t_or("currency", "EUR"),
                     t("period_start"), t("period_end"), t("external_provider"), t("external_id"), t("last_sync_error"),
                     t("notes"), t("created_at"), t("updated_at"), t("sync_started_at")},
         .cascade = {3, CascadeStep::EachRow, {}, 0}});

    e.push_back({.word = "vulnerability",
                 .table = "vulnerabilities",
                 .tenant_column = kTenant,
                 .restorable = true,
                 .id_check = true,
                 .columns = {t("id"),
                             t("tenant_id"),
                             t("cve_id"),
                             t("software_name"),
                             t("affected_version"),
                             t_or("severity", "medium"),
                             real_opt("cvss_score"),
                             t("description"),
                             t("discovered_at"),
                             t("fixed_version"),
                             t_or("patch_status", "unpatched"),
                             t("responsible"),
                             t("review_date"),
                             t("remediation_notes"),
                             t("compliance_requirement"),
                             t_or("compliance_level", "unknown"),
                             t_or("lifecycle_status", "reported"),
                             t("disclosure_date"),
                             t("embargo_until"),
                             t("vendor_notified_date"),
                             t("vendor_response_date"),
                             t("created_at"),
                             t("updated_at")},
                 .cascade = {4, CascadeStep::OwnDelete, {}, 0}});

    e.push_back(
        {.table = "vulnerability_disclosures",
         .columns = {t("id"), parent("vulnerability_id"), t("disclosed_to"), t("disclosure_date"), t("response_date"),
                     t("response_summary"), int_or("escalation_level", 0), t("public_url"), t("created_at")},
         .embedded_in = "vulnerabilities",
         .member = "disclosures",
         .or_ignore = true,
         .hold_word = "vulnerability_disclosure"});

    e.push_back(
        {.word = "problem",
         .table = "problems",
         .tenant_column = kTenant,
         .shared_snapshot = true,
         .restorable = true,
         .id_check = true,
         .columns = {t("id"), t("tenant_id"), t("title"), t("description"), t("root_cause"), t("affected_services"),
                     t("resolution"), t("resolution_owner"), t_or("status", "open"), t_or("priority", "normal"),
                     t("lessons_learned"), t("related_ticket_ids"), t("created_at"), t("updated_at")},
         .cascade = {15, CascadeStep::AllRows}});

    e.push_back({.word = "dr_test",
                 .table = "dr_tests",
                 .tenant_column = kTenant,
                 .shared_snapshot = true,
                 .restorable = true,
                 .id_check = true,
                 .columns = {t("id"), t("tenant_id"), t("backup_solution_id"), t_or("test_type", "full"),
                             t("scheduled_date"), t("executed_date"), int_opt("rto_target_hours"),
                             int_opt("rto_achieved_hours"), int_opt("rpo_target_hours"), int_opt("rpo_achieved_hours"),
                             t_or("result", "pending"), t("findings"), t("next_test_date"), t("created_at")},
                 .cascade = {17, CascadeStep::AllRows}});

    // The only entry with an audit member. None of its columns holds the reason for a rejection,
    // so audit_member_arg fetches it from the audit log under these two names.
    e.push_back(
        {.word = "change_request",
         .table = "change_requests",
         .tenant_column = kTenant,
         .shared_snapshot = true,
         .restorable = true,
         .id_check = true,
         .columns = {t("id"), t("tenant_id"), t("title"), t("description"), t("entity_type"), t("entity_id"),
                     t_or("change_type", "standard"), t_or("risk_level", "low"), t("old_values"), t("new_values"),
                     t_or("status", "proposed"), t("requester"), t("approver"), t("approval_date"),
                     t("implementation_date"), t("rollback_plan"), t("created_at"), t("updated_at")},
         .audit_member = "rejection_reason",
         .audit_action = "rejected",
         .cascade = {14, CascadeStep::AllRows}});

    e.push_back({.word = "business_function",
                 .table = "business_functions",
                 .tenant_column = kTenant,
                 .shared_snapshot = true,
                 .restorable = true,
                 .id_check = true,
                 .columns = {t("id"), t("tenant_id"), t("name"), t("description"), int_or("criticality_tier", 3),
                             int_opt("max_downtime_minutes"), int_opt("rpo_hours"), int_opt("rto_hours"),
                             t("dependencies"), t("recovery_owner"), t("recovery_procedure"), t("last_reviewed"),
                             t("created_at"), t("updated_at")},
                 .cascade = {16, CascadeStep::AllRows}});

    e.push_back({.table = "function_assets",
                 .columns = {t("id"), parent("function_id"), t("asset_type"), t("asset_id"),
                             t_or("dependency_type", "required"), t("created_at")},
                 .embedded_in = "business_functions",
                 .member = "assets",
                 .or_ignore = true});

    e.push_back({.word = "vendor",
                 .table = "vendors",
                 .shared_snapshot = true,
                 .restorable = true,
                 .id_check = true,
                 .columns = {t("id"), t("name"), t("contact_name"), t("contact_email"), t("contact_phone"),
                             t("website"), int_or("risk_score", 0), t("certifications"), t("last_audit_date"),
                             t("next_audit_date"), t("notes"), int_or("assessment_frequency_months", 12),
                             t("compliance_gaps"), t("created_at"), t("updated_at")}});

    // The assessments the vendor's risk score was computed from.
    e.push_back(
        {.table = "vendor_assessments",
         .columns = {t("id"), parent("vendor_id"), t("category"), int_or("score", 0), int_or("max_score", 100),
                     t("evidence"), t("assessor"), t("assessment_date"), t("next_assessment_date"), t("created_at")},
         .embedded_in = "vendors",
         .member = "assessments",
         .or_ignore = true,
         .hold_word = "vendor_assessment"});

    // Has two parts, its assets and its dependencies. The dependencies are found from either end,
    // so an edge between two services shows up in the JSON built for both.
    e.push_back({.word = "service",
                 .table = "services",
                 .shared_snapshot = true,
                 .restorable = true,
                 .id_check = true,
                 .columns = {t("id"), t("name"), t("description"), t("owner"), t_or("criticality", "standard"),
                             t_or("status", "active"), t("created_at"), t("updated_at")}});

    e.push_back({.table = "service_assets",
                 .columns = {t("id"), parent("service_id"), t("asset_type"), t("asset_id"), t_or("role", "primary"),
                             t("created_at")},
                 .embedded_in = "services",
                 .member = "assets",
                 .or_ignore = true});

    // Both directions of an edge: the service's own dependencies and the
    // services that depend on it. An edge to a service that lies in the trash
    // by the restore goes into that service's entry; one to a service gone for
    // good stays out.
    e.push_back({.table = "service_dependencies",
                 .columns = {t("id"), link("service_id", "services"), link("depends_on_service_id", "services"),
                             t_or("dependency_type", "required"), t("description"), t("created_at")},
                 .embedded_in = "services",
                 .member = "dependencies",
                 .or_ignore = true});

    e.push_back({.word = "incident_runbook",
                 .table = "incident_runbooks",
                 .shared_snapshot = true,
                 .restorable = true,
                 .id_check = true,
                 .columns = {t("id"), t("name"), t("incident_type"), t("trigger_conditions"), t_or("actions", "[]"),
                             int_or("is_active", 1), t("last_triggered"), int_or("trigger_count", 0), t("created_at"),
                             t("updated_at")}});

    // Deleted at once, its decision log and risk assessments with it by their
    // foreign keys (no trash entry); here for the hold on an assessment.
    e.push_back({.table = "ai_systems", .hold_word = "ai_system"});
    // The columns are just enough for part_rows_of, which gives "ai_system_id IN (...)"; the other
    // columns of the table are not listed here.
    e.push_back({.table = "ai_risk_assessments",
                 .columns = {t("id"), parent("ai_system_id")},
                 .embedded_in = "ai_systems",
                 .member = "risk_assessments",
                 .hold_word = "ai_risk_assessment"});

    // Audit evidence: no command deletes a report, but the tenant delete takes
    // its reports into the trash and the tenant's restore brings them back.
    e.push_back({.word = "compliance_report",
                 .table = "compliance_reports",
                 .tenant_column = kTenant,
                 .shared_snapshot = true,
                 .restorable = true,
                 .id_check = true,
                 .columns = {t("id"), t("tenant_id"), t("standard"), t("title"), int_opt("score_percent"),
                             int_opt("total_controls"), int_opt("fulfilled_controls"), int_opt("partial_controls"),
                             int_opt("gap_controls"), t("findings"), t("generated_by"), t("signed_by"),
                             t("report_period_start"), t("report_period_end"), t("created_at")},
                 .cascade = {18, CascadeStep::AllRows}});

    // A tenant's rows that are no record type: removed with it, no trash entry.
    e.push_back({.table = "discovery_exports", .tenant_column = kTenant, .cascade = {19, CascadeStep::DeleteOnly}});
    // The row is identified by its tenant, so key and tenant_column name the same column.
    e.push_back({.table = "rmm_sync_jobs",
                 .key = "tenant_id",
                 .tenant_column = kTenant,
                 .cascade = {20, CascadeStep::DeleteOnly}});
    // The highest place in the cascade, so the holds come after every other table of the tenant. A
    // new table should get a lower free place if it must go before them.
    e.push_back({.table = "legal_holds", .tenant_column = kTenant, .cascade = {21, CascadeStep::DeleteOnly}});
    return e;
  }();
  return all;
}

}  // namespace

std::span<const Entity> entities() { return rows(); }

const Entity* entity_by_word(std::string_view word) {
  // Parts have an empty word, so without this test an empty argument would match the first of
  // them, kb_article_versions.
  if (word.empty()) return nullptr;
  for (const auto& e : rows())
    if (e.word == word) return &e;
  return nullptr;
}

// Needs no test for an empty name, because each entry has a table and an empty one matches
// nothing.
const Entity* entity_by_table(std::string_view table) {
  for (const auto& e : rows())
    if (e.table == table) return &e;
  return nullptr;
}

std::vector<const Entity*> tenant_cascade() {
  std::vector<const Entity*> out;
  for (const auto& e : rows())
    if (e.cascade.step != CascadeStep::None) out.push_back(&e);
  // The places run from 1 (tickets) to 21 (legal_holds) without a duplicate. That matters because
  // std::sort may put equal places in either order; give a new entry a place of its own. The order
  // differs from the list's: infra_connections at 5 and backup_solutions at 6 precede
  // infrastructure at 11.
  std::sort(out.begin(), out.end(),
            [](const Entity* a, const Entity* b) { return a->cascade.place < b->cascade.place; });
  return out;
}

// In list order, not in removal order. The entries with a tenant_column are the same 21 that have
// a cascade step, so a new tenant table needs both fields to appear in both lists. The tenants
// table itself is in neither.
std::vector<const Entity*> tenant_tables() {
  std::vector<const Entity*> out;
  for (const auto& e : rows())
    if (!e.tenant_column.empty()) out.push_back(&e);
  return out;
}

// Keeps the list's order, which is also the order of the members in embedded_json_members: for
// tickets the messages, then the attachments, then the breaches.
std::vector<const Entity*> embedded_rows(const Entity& record) {
  std::vector<const Entity*> out;
  for (const auto& e : rows())
    if (!e.embedded_in.empty() && e.embedded_in == record.table) out.push_back(&e);
  return out;
}

// Finds the entry a hold's entity type means. A word counts first and a hold_word only for an
// entry without one: "ticket" gives tickets, "ticket_message" gives ticket_messages. Parts with
// neither, such as sla_breaches, cannot be matched, because an empty type is turned away at the
// start.
const Entity* entity_held_as(std::string_view entity_type) {
  if (entity_type.empty()) return nullptr;
  for (const auto& e : rows())
    if (e.word == entity_type || (e.word.empty() && e.hold_word == entity_type)) return &e;
  return nullptr;
}

std::vector<const Entity*> holdable_parts(const Entity& record) {
  std::vector<const Entity*> out;
  for (const Entity* e : embedded_rows(record))
    if (!e->hold_word.empty()) out.push_back(e);
  return out;
}

// Builds the condition that selects a part's rows for the given owners. The owners text goes into
// the SQL as it stands, so it must be placeholders or a subselect, not a value. With two links it
// is repeated: "service_id IN (?1) OR depends_on_service_id IN (?1)", where a bare "?" would count
// as two parameters. The OR is not bracketed, so a caller that adds an AND has to bracket the
// result. A part without an owner column or part_of gives an empty string.
std::string part_rows_of(const Entity& record, const Entity& part, std::string_view owners) {
  if (!part.part_of.empty()) return fmt::format(fmt::runtime(part.part_of), owners);
  std::string out;
  for (const auto& c : part.columns) {
    // A Parent column is taken without checking its table, so the part must be one of this
    // record's own, as embedded_rows returns them; a Link is compared by table.
    const bool names_owner = c.restore == RestoreAs::Parent || (c.restore == RestoreAs::Link && c.text == record.table);
    if (names_owner) out += fmt::format("{}{} IN ({})", out.empty() ? "" : " OR ", c.name, owners);
  }
  return out;
}

// Gives the name and value pairs for json_object: id and notes_encrypted become "'id', id,
// 'notes_encrypted', hex(notes_encrypted)". Each column costs two arguments, 52 for the 26 of
// credentials, which counts against SQLite's limit for one call. Names are written unquoted and
// unqualified, so they must be plain identifiers.
std::string json_object_args(const std::vector<Column>& columns) {
  std::string out;
  for (const auto& c : columns) {
    if (!out.empty()) out += ", ";
    // SQLite's json_object raises an error on a blob, hence the hex text. hex() of NULL is an
    // empty string, so a sealed column that is NULL is written as "" and not as null.
    out += c.restore == RestoreAs::Hex ? fmt::format("'{0}', hex({0})", c.name) : fmt::format("'{0}', {0}", c.name);
  }
  return out;
}

// Starts with a comma because it is appended to the pairs of json_object_args inside the same
// call. The subselect names the record's table to reach the outer row, so the outer query must
// read that table without an alias. Of the matching log rows the one with the highest rowid is
// taken; if there is none, the member is null.
std::string audit_member_arg(const Entity& record) {
  if (record.audit_member.empty()) return "";
  return fmt::format(
      ", '{}', (SELECT details FROM audit_log WHERE entity_type = '{}' AND entity_id = {}.{} AND action = '{}' AND "
      "event_hash IS NULL ORDER BY rowid DESC LIMIT 1)",
      record.audit_member, record.word, record.table, record.key, record.audit_action);
}

// Adds one array member per part, again with a leading comma, and nothing for a record without
// parts. Each part needs a Parent column or a Link to this record, since the WHERE is made of
// those alone and part_of is not used. Attachments have neither, so this does not fit tickets,
// whose entry leaves shared_snapshot unset.
std::string embedded_json_members(const Entity& record) {
  std::string out;
  for (const Entity* child : embedded_rows(record)) {
    std::vector<Column> columns;
    std::string parent, links;
    for (const auto& c : child->columns) {
      if (c.restore == RestoreAs::Parent) {
        // Qualified with the record's table: a bare id inside the subselect would mean the part's
        // own id.
        parent = fmt::format("{} = {}.id", c.name, record.table);
        continue;
      }
      // There is no continue here, unlike for the parent: the link both selects the row and stays
      // in its object. For services the condition becomes "service_id = services.id OR
      // depends_on_service_id = services.id".
      if (c.restore == RestoreAs::Link && c.text == record.table)
        links += fmt::format("{}{} = {}.id", links.empty() ? "" : " OR ", c.name, record.table);
      columns.push_back(c);
    }
    // For vendors this adds the member 'assessments' with the rows WHERE vendor_id = vendors.id.
    // The outer json() marks the text as JSON again; without it the array could end up in the
    // enclosing object as one quoted string. COALESCE turns a NULL into an empty array, so the
    // member is an array in either case. A parent condition takes precedence over links.
    out += fmt::format(
        ", '{}', json(COALESCE((SELECT json_group_array(json_object({})) FROM {} WHERE {}), "
        "'[]'))",
        child->member, json_object_args(columns), child->table, parent.empty() ? links : parent);
  }
  return out;
}

}  // namespace brisel::db
