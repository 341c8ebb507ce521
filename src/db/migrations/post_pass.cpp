// The post-migration pass: runs on every open, after the numbered steps.
// Every statement either adds what is missing or changes nothing.
#include "db/migrations/steps.hpp"

namespace brisel::db::steps {
namespace {

// Most entries repeat a column a step already makes; they matter only on a
// database that lacks it. Entries for risk_assessments and backup_solutions
// meet "no such table" until the late tables exist, whose definitions carry
// those columns.
constexpr std::string_view kSafeColumns[] = {
    "ALTER TABLE tenants ADD COLUMN customer_number TEXT",
    "ALTER TABLE tenants ADD COLUMN address TEXT",
    "ALTER TABLE tenants ADD COLUMN city TEXT",
    "ALTER TABLE tenants ADD COLUMN zip TEXT",
    "ALTER TABLE tenants ADD COLUMN country TEXT",
    "ALTER TABLE tenants ADD COLUMN website TEXT",
    "ALTER TABLE tenants ADD COLUMN contact_deputy TEXT",
    "ALTER TABLE tenants ADD COLUMN opening_hours TEXT",
    "ALTER TABLE tenants ADD COLUMN custom_fields TEXT",
    "ALTER TABLE documents ADD COLUMN file_path TEXT",
    "ALTER TABLE documents ADD COLUMN file_size INTEGER",
    "ALTER TABLE documents ADD COLUMN mime_type TEXT",
    "ALTER TABLE tenants ADD COLUMN logo_path TEXT",
    "ALTER TABLE infrastructure ADD COLUMN notes_encrypted BLOB",
    "ALTER TABLE contracts ADD COLUMN notes_encrypted BLOB",
    "ALTER TABLE licenses ADD COLUMN notes_encrypted BLOB",
    "ALTER TABLE credentials ADD COLUMN import_id TEXT",
    "ALTER TABLE licenses ADD COLUMN import_id TEXT",
    "ALTER TABLE contracts ADD COLUMN import_id TEXT",
    "ALTER TABLE infrastructure ADD COLUMN import_id TEXT",
    "ALTER TABLE tenants ADD COLUMN import_id TEXT",
    "ALTER TABLE tenants ADD COLUMN notes_encrypted BLOB",
    "ALTER TABLE time_entries ADD COLUMN notes_encrypted BLOB",
    "ALTER TABLE risk_assessments ADD COLUMN description_encrypted BLOB",
    "ALTER TABLE risk_assessments ADD COLUMN mitigation_encrypted BLOB",
    "ALTER TABLE backup_solutions ADD COLUMN notes_encrypted BLOB",
    "ALTER TABLE documents ADD COLUMN content_encrypted BLOB",
    "ALTER TABLE documents ADD COLUMN checksum TEXT",
    "ALTER TABLE tenants ADD COLUMN sla_response_hours INTEGER",
    "ALTER TABLE tenants ADD COLUMN sla_resolve_hours INTEGER",
    "ALTER TABLE tickets ADD COLUMN sla_deadline TEXT",
    "ALTER TABLE tickets ADD COLUMN sla_breached INTEGER DEFAULT 0",
    "ALTER TABLE tickets ADD COLUMN first_response_at TEXT",
    "ALTER TABLE time_entries ADD COLUMN ticket_id TEXT",
    "ALTER TABLE time_entries ADD COLUMN timer_id TEXT",
    "ALTER TABLE attachments ADD COLUMN checksum TEXT",
    "ALTER TABLE attachments ADD COLUMN thumbnail_path TEXT",
    "ALTER TABLE credentials ADD COLUMN classification TEXT DEFAULT 'confidential'",
    "ALTER TABLE documents ADD COLUMN classification TEXT DEFAULT 'internal'",
    "ALTER TABLE licenses ADD COLUMN classification TEXT DEFAULT 'internal'",
    "ALTER TABLE infrastructure ADD COLUMN classification TEXT DEFAULT 'internal'",
    "ALTER TABLE credentials ADD COLUMN rotation_required INTEGER DEFAULT 0",
    "ALTER TABLE credentials ADD COLUMN last_rotation_alert TEXT",
    "ALTER TABLE credentials ADD COLUMN max_age_days INTEGER",
    "ALTER TABLE contracts ADD COLUMN vendor_id TEXT",
    "ALTER TABLE contracts ADD COLUMN sla_availability_percent REAL",
    "ALTER TABLE contracts ADD COLUMN sla_response_hours INTEGER",
    "ALTER TABLE tickets ADD COLUMN escalation_level INTEGER DEFAULT 0",
    "ALTER TABLE tickets ADD COLUMN escalated_to TEXT",
    "ALTER TABLE tickets ADD COLUMN escalation_date TEXT",
    "ALTER TABLE services ADD COLUMN description TEXT",
    "ALTER TABLE services ADD COLUMN owner TEXT",
    "ALTER TABLE services ADD COLUMN criticality TEXT DEFAULT 'standard'",
    "ALTER TABLE services ADD COLUMN status TEXT DEFAULT 'active'",
    "ALTER TABLE service_assets ADD COLUMN role TEXT DEFAULT 'primary'",
    "ALTER TABLE problems ADD COLUMN root_cause TEXT",
    "ALTER TABLE problems ADD COLUMN affected_services TEXT",
    "ALTER TABLE problems ADD COLUMN resolution TEXT",
    "ALTER TABLE problems ADD COLUMN resolution_owner TEXT",
    "ALTER TABLE problems ADD COLUMN lessons_learned TEXT",
    "ALTER TABLE problems ADD COLUMN related_ticket_ids TEXT",
    "ALTER TABLE business_functions ADD COLUMN max_downtime_minutes INTEGER",
    "ALTER TABLE business_functions ADD COLUMN rpo_hours INTEGER",
    "ALTER TABLE business_functions ADD COLUMN rto_hours INTEGER",
    "ALTER TABLE business_functions ADD COLUMN dependencies TEXT",
    "ALTER TABLE business_functions ADD COLUMN recovery_owner TEXT",
    "ALTER TABLE business_functions ADD COLUMN recovery_procedure TEXT",
    "ALTER TABLE business_functions ADD COLUMN last_reviewed TEXT",
    "ALTER TABLE function_assets ADD COLUMN dependency_type TEXT DEFAULT 'required'",
    "ALTER TABLE ticket_messages ADD COLUMN message_hash TEXT",
    "ALTER TABLE vulnerabilities ADD COLUMN compliance_requirement TEXT",
    "ALTER TABLE vulnerabilities ADD COLUMN compliance_level TEXT DEFAULT 'unknown'",
    "ALTER TABLE credentials ADD COLUMN encryption_algorithm TEXT DEFAULT 'AES-256-GCM'",
    "ALTER TABLE credentials ADD COLUMN last_crypto_review TEXT",
    "ALTER TABLE vendors ADD COLUMN assessment_frequency_months INTEGER DEFAULT 12",
    "ALTER TABLE vendors ADD COLUMN compliance_gaps TEXT",
    "ALTER TABLE backup_solutions ADD COLUMN last_restore_verification_date TEXT",
    "ALTER TABLE backup_solutions ADD COLUMN restore_time_achieved_minutes INTEGER",
    "ALTER TABLE backup_solutions ADD COLUMN integrity_check_status TEXT DEFAULT 'pending'",
    "ALTER TABLE service_dependencies ADD COLUMN description TEXT",
    "ALTER TABLE vendor_assessments ADD COLUMN next_assessment_date TEXT",
    "ALTER TABLE audit_log ADD COLUMN event_code TEXT",
    "ALTER TABLE audit_log ADD COLUMN security_severity TEXT DEFAULT 'none'",
    "ALTER TABLE audit_log ADD COLUMN event_hash TEXT",
    "ALTER TABLE audit_log ADD COLUMN source_info TEXT",
    "ALTER TABLE trash ADD COLUMN wipe_method TEXT",
    "ALTER TABLE trash ADD COLUMN wipe_verified INTEGER DEFAULT 0",
    "ALTER TABLE trash ADD COLUMN wiped_at TEXT",
    "ALTER TABLE vulnerabilities ADD COLUMN lifecycle_status TEXT DEFAULT 'reported'",
    "ALTER TABLE vulnerabilities ADD COLUMN disclosure_date TEXT",
    "ALTER TABLE vulnerabilities ADD COLUMN embargo_until TEXT",
    "ALTER TABLE vulnerabilities ADD COLUMN vendor_notified_date TEXT",
    "ALTER TABLE vulnerabilities ADD COLUMN vendor_response_date TEXT",
    "ALTER TABLE vulnerability_disclosures ADD COLUMN escalation_level INTEGER DEFAULT 0",
    "ALTER TABLE vulnerability_disclosures ADD COLUMN public_url TEXT",
    "ALTER TABLE investigation_checklists ADD COLUMN is_template INTEGER DEFAULT 0",
    "ALTER TABLE investigation_validations ADD COLUMN score_percent INTEGER DEFAULT 0",
    "ALTER TABLE investigation_validations ADD COLUMN validated_by TEXT",
    "ALTER TABLE investigation_validations ADD COLUMN validated_at TEXT",
    "ALTER TABLE investigation_validations ADD COLUMN notes TEXT",
    "ALTER TABLE security_alerts ADD COLUMN source_entity_type TEXT",
    "ALTER TABLE security_alerts ADD COLUMN source_entity_id TEXT",
    "ALTER TABLE security_alerts ADD COLUMN is_acknowledged INTEGER DEFAULT 0",
    "ALTER TABLE security_alerts ADD COLUMN acknowledged_by TEXT",
    "ALTER TABLE security_alerts ADD COLUMN acknowledged_at TEXT",
    "ALTER TABLE security_alerts ADD COLUMN is_resolved INTEGER DEFAULT 0",
    "ALTER TABLE security_alerts ADD COLUMN resolved_at TEXT",
    "ALTER TABLE security_alerts ADD COLUMN resolution_notes TEXT",
    "ALTER TABLE login_anomaly_rules ADD COLUMN time_window_minutes INTEGER DEFAULT 60",
    "ALTER TABLE login_anomaly_rules ADD COLUMN is_active INTEGER DEFAULT 1",
    "ALTER TABLE login_history ADD COLUMN ip_address TEXT",
    "ALTER TABLE login_history ADD COLUMN user_agent TEXT",
    "ALTER TABLE legal_holds ADD COLUMN entity_type TEXT",
    "ALTER TABLE legal_holds ADD COLUMN entity_id TEXT",
    "ALTER TABLE legal_holds ADD COLUMN tenant_id TEXT",
    "ALTER TABLE legal_holds ADD COLUMN held_by TEXT",
    "ALTER TABLE legal_holds ADD COLUMN hold_end TEXT",
    "ALTER TABLE legal_holds ADD COLUMN is_active INTEGER DEFAULT 1",
    "ALTER TABLE discovery_exports ADD COLUMN query_params TEXT",
    "ALTER TABLE discovery_exports ADD COLUMN entity_types TEXT",
    "ALTER TABLE discovery_exports ADD COLUMN date_from TEXT",
    "ALTER TABLE discovery_exports ADD COLUMN date_to TEXT",
    "ALTER TABLE discovery_exports ADD COLUMN tenant_id TEXT",
    "ALTER TABLE discovery_exports ADD COLUMN record_count INTEGER DEFAULT 0",
    "ALTER TABLE discovery_exports ADD COLUMN export_format TEXT DEFAULT 'json'",
    "ALTER TABLE discovery_exports ADD COLUMN file_hash TEXT",
    "ALTER TABLE discovery_exports ADD COLUMN exported_by TEXT",
    "ALTER TABLE two_factor_auth ADD COLUMN last_used_step INTEGER",
    "ALTER TABLE tenants ADD COLUMN contact_email_encrypted BLOB",
    "ALTER TABLE tenants ADD COLUMN contact_phone_encrypted BLOB",
    "ALTER TABLE credentials ADD COLUMN otp_secret_encrypted BLOB",
    "ALTER TABLE time_entries ADD COLUMN invoice_id TEXT",
    "ALTER TABLE time_entries ADD COLUMN invoiced_at TEXT",
    "ALTER TABLE tenants ADD COLUMN vat_rate REAL",
    "ALTER TABLE tenants ADD COLUMN vat_number TEXT",
    "ALTER TABLE tenants ADD COLUMN payment_terms TEXT",
    "ALTER TABLE invoices ADD COLUMN sync_started_at TEXT",
    // Audit chain order: security events of the same second keep the order
    // in which they were written, across VACUUM (see commands/audit/audit.hpp).
    "ALTER TABLE audit_log ADD COLUMN chain_seq INTEGER",
};

// The indexes on risk_assessments, infra_connections and backup_solutions
// name late tables, so on a new vault they appear only at the next open.
constexpr std::string_view kIndexes[] = {
    "CREATE INDEX IF NOT EXISTS idx_credentials_tenant ON credentials(tenant_id)",
    // The insights' duplicate-login pairs join credentials on url and
    // username; without an index the engine builds one on every call (most
    // of the insights' time). With id last its order within one login is the
    // one that built index had, so the ten pairs answered stay the same.
    "CREATE INDEX IF NOT EXISTS idx_credentials_login ON credentials(url, username, id)",
    "CREATE INDEX IF NOT EXISTS idx_licenses_tenant ON licenses(tenant_id)",
    "CREATE INDEX IF NOT EXISTS idx_contracts_tenant ON contracts(tenant_id)",
    "CREATE INDEX IF NOT EXISTS idx_infrastructure_tenant ON infrastructure(tenant_id)",
    "CREATE INDEX IF NOT EXISTS idx_documents_tenant ON documents(tenant_id)",
    "CREATE INDEX IF NOT EXISTS idx_time_entries_tenant ON time_entries(tenant_id)",
    "CREATE INDEX IF NOT EXISTS idx_risk_assessments_tenant ON risk_assessments(tenant_id)",
    "CREATE INDEX IF NOT EXISTS idx_audit_log_entity ON audit_log(entity_type, entity_id)",
    "CREATE INDEX IF NOT EXISTS idx_field_access_entity ON field_access_log(entity_type, entity_id)",
    "CREATE INDEX IF NOT EXISTS idx_infra_connections_tenant ON infra_connections(tenant_id)",
    "CREATE INDEX IF NOT EXISTS idx_tickets_tenant ON tickets(tenant_id)",
    // The registers of a tenant: each listing reads its rows by tenant, and
    // a large customer holds thousands of findings and changes.
    "CREATE INDEX IF NOT EXISTS idx_vulnerabilities_tenant ON vulnerabilities(tenant_id)",
    "CREATE INDEX IF NOT EXISTS idx_problems_tenant ON problems(tenant_id)",
    // Change requests list newest first, of one tenant or of all: read along
    // these the engine sorts nothing (its sorter copies every row into
    // locked memory of its own, most of the listing's time).
    "CREATE INDEX IF NOT EXISTS idx_change_requests_tenant ON change_requests(tenant_id, created_at)",
    "CREATE INDEX IF NOT EXISTS idx_change_requests_created ON change_requests(created_at)",
    "CREATE INDEX IF NOT EXISTS idx_dr_tests_tenant ON dr_tests(tenant_id)",
    "CREATE INDEX IF NOT EXISTS idx_business_functions_tenant ON business_functions(tenant_id)",
    "CREATE INDEX IF NOT EXISTS idx_compliance_reports_tenant ON compliance_reports(tenant_id)",
    // Lookups by parent record: a ticket's attachments and an invoice's
    // entries are read on every open of the thread or the invoice, an item's
    // connections and backup links on its delete (the foreign-key checks of
    // that delete search the same columns), a mail's thread by Message-ID.
    "CREATE INDEX IF NOT EXISTS idx_attachments_entity ON attachments(entity_type, entity_id)",
    "CREATE INDEX IF NOT EXISTS idx_time_entries_invoice ON time_entries(invoice_id)",
    "CREATE INDEX IF NOT EXISTS idx_ticket_messages_msgid ON ticket_messages(message_id)",
    // A ticket's thread in its order: read along this index the engine sorts
    // nothing (its sorter copied every row into locked memory of its own).
    // Equal timestamps follow the row id, the index's own last key, which is
    // the order the sorter gave them in too.
    "CREATE INDEX IF NOT EXISTS idx_ticket_messages_thread ON ticket_messages(ticket_id, created_at)",
    "CREATE INDEX IF NOT EXISTS idx_infra_connections_from ON infra_connections(from_id)",
    "CREATE INDEX IF NOT EXISTS idx_infra_connections_to ON infra_connections(to_id)",
    "CREATE INDEX IF NOT EXISTS idx_backup_solutions_infra ON backup_solutions(infra_id)",
    "CREATE INDEX IF NOT EXISTS idx_backup_solutions_tenant ON backup_solutions(tenant_id)",
    "CREATE INDEX IF NOT EXISTS idx_sla_breaches_ticket ON sla_breaches(ticket_id)",
    // Audit chain: walking the events in chain order (the index covers what
    // the check reads) and drawing the next sequence number, both without
    // touching the plain entries.
    "CREATE INDEX IF NOT EXISTS idx_audit_log_chain ON audit_log(created_at, chain_seq, event_code, "
    "security_severity, entity_type, entity_id, entity_name, event_hash, id) WHERE event_hash IS NOT NULL",
    "CREATE INDEX IF NOT EXISTS idx_audit_log_chain_seq ON audit_log(chain_seq) WHERE event_hash IS NOT NULL",
};

}  // namespace

const std::string_view kSettingsFallback = "CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)";

const std::string_view kLateTables = R"sql(
CREATE TABLE IF NOT EXISTS infra_connections (
    id TEXT PRIMARY KEY,
    tenant_id TEXT NOT NULL,
    from_id TEXT NOT NULL REFERENCES infrastructure(id),
    to_id TEXT NOT NULL REFERENCES infrastructure(id),
    connection_type TEXT NOT NULL DEFAULT 'ethernet',
    label TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS risk_assessments (
    id TEXT PRIMARY KEY,
    tenant_id TEXT NOT NULL REFERENCES tenants(id),
    category TEXT NOT NULL,
    risk_name TEXT NOT NULL,
    description TEXT,
    probability INTEGER NOT NULL DEFAULT 3,
    impact INTEGER NOT NULL DEFAULT 3,
    mitigation TEXT,
    status TEXT NOT NULL DEFAULT 'open',
    responsible TEXT,
    review_date TEXT,
    description_encrypted BLOB,
    mitigation_encrypted BLOB,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS backup_solutions (
    id TEXT PRIMARY KEY,
    tenant_id TEXT NOT NULL REFERENCES tenants(id),
    infra_id TEXT REFERENCES infrastructure(id),
    name TEXT NOT NULL,
    type TEXT NOT NULL DEFAULT 'backup',
    provider TEXT,
    schedule TEXT,
    retention_days INTEGER,
    last_tested TEXT,
    rpo_hours INTEGER,
    rto_hours INTEGER,
    notes TEXT,
    notes_encrypted BLOB,
    last_restore_verification_date TEXT,
    restore_time_achieved_minutes INTEGER,
    integrity_check_status TEXT DEFAULT 'pending',
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
)sql";

std::span<const std::string_view> safe_columns() { return kSafeColumns; }
std::span<const std::string_view> pass_indexes() { return kIndexes; }

}  // namespace brisel::db::steps
