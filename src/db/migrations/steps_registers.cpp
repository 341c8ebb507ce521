// Schema step 4 (iso_compliance): compliance, continuity, service-management,
// security-monitoring, legal-hold, application-security and AI registers, and
// columns of older tables. Every CREATE uses IF NOT EXISTS and every column
// addition tolerates existing columns and missing tables, so the step also
// completes on a database that already has part of it.
#include "db/migrations/steps.hpp"

#include "db/migrations/migrations.hpp"

namespace brisel::db::steps {
namespace {

// Action 1. The last seven columns of vulnerabilities and the last two of
// vendors come from actions 5 and 8.
constexpr std::string_view kRegisters = R"sql(
CREATE TABLE IF NOT EXISTS vulnerabilities (
    id TEXT PRIMARY KEY,
    tenant_id TEXT NOT NULL REFERENCES tenants(id),
    cve_id TEXT,
    software_name TEXT NOT NULL,
    affected_version TEXT,
    severity TEXT NOT NULL DEFAULT 'medium',
    cvss_score REAL,
    description TEXT,
    discovered_at TEXT NOT NULL DEFAULT (datetime('now')),
    fixed_version TEXT,
    patch_status TEXT NOT NULL DEFAULT 'unpatched',
    responsible TEXT,
    review_date TEXT,
    remediation_notes TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS sla_breaches (
    id TEXT PRIMARY KEY,
    ticket_id TEXT NOT NULL REFERENCES tickets(id),
    sla_type TEXT NOT NULL,
    deadline TEXT NOT NULL,
    breached_at TEXT NOT NULL DEFAULT (datetime('now')),
    breach_duration_minutes INTEGER,
    escalation_level INTEGER NOT NULL DEFAULT 1,
    notified_to TEXT,
    resolved_at TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS compliance_reports (
    id TEXT PRIMARY KEY,
    tenant_id TEXT,
    standard TEXT NOT NULL,
    title TEXT NOT NULL,
    score_percent INTEGER,
    total_controls INTEGER,
    fulfilled_controls INTEGER,
    partial_controls INTEGER,
    gap_controls INTEGER,
    findings TEXT,
    generated_by TEXT,
    signed_by TEXT,
    report_period_start TEXT,
    report_period_end TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS change_requests (
    id TEXT PRIMARY KEY,
    tenant_id TEXT,
    title TEXT NOT NULL,
    description TEXT,
    entity_type TEXT,
    entity_id TEXT,
    change_type TEXT NOT NULL DEFAULT 'standard',
    risk_level TEXT NOT NULL DEFAULT 'low',
    old_values TEXT,
    new_values TEXT,
    status TEXT NOT NULL DEFAULT 'proposed',
    requester TEXT,
    approver TEXT,
    approval_date TEXT,
    implementation_date TEXT,
    rollback_plan TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS vendors (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    contact_name TEXT,
    contact_email TEXT,
    contact_phone TEXT,
    website TEXT,
    risk_score INTEGER DEFAULT 0,
    certifications TEXT,
    last_audit_date TEXT,
    next_audit_date TEXT,
    notes TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS dr_tests (
    id TEXT PRIMARY KEY,
    tenant_id TEXT,
    backup_solution_id TEXT,
    test_type TEXT NOT NULL DEFAULT 'full',
    scheduled_date TEXT,
    executed_date TEXT,
    rto_target_hours INTEGER,
    rto_achieved_hours INTEGER,
    rpo_target_hours INTEGER,
    rpo_achieved_hours INTEGER,
    result TEXT NOT NULL DEFAULT 'pending',
    findings TEXT,
    next_test_date TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS classification_policies (
    id TEXT PRIMARY KEY,
    level TEXT NOT NULL,
    label TEXT NOT NULL,
    description TEXT,
    color TEXT,
    requires_encryption INTEGER DEFAULT 0,
    export_allowed INTEGER DEFAULT 1,
    retention_days INTEGER,
    sort_order INTEGER DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS incident_runbooks (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    incident_type TEXT NOT NULL,
    trigger_conditions TEXT,
    actions TEXT NOT NULL DEFAULT '[]',
    is_active INTEGER DEFAULT 1,
    last_triggered TEXT,
    trigger_count INTEGER DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS services (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    description TEXT,
    owner TEXT,
    criticality TEXT NOT NULL DEFAULT 'standard',
    status TEXT NOT NULL DEFAULT 'active',
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS service_assets (
    id TEXT PRIMARY KEY,
    service_id TEXT NOT NULL REFERENCES services(id) ON DELETE CASCADE,
    asset_type TEXT NOT NULL,
    asset_id TEXT NOT NULL,
    role TEXT NOT NULL DEFAULT 'primary',
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS problems (
    id TEXT PRIMARY KEY,
    tenant_id TEXT,
    title TEXT NOT NULL,
    description TEXT,
    root_cause TEXT,
    affected_services TEXT,
    resolution TEXT,
    resolution_owner TEXT,
    status TEXT NOT NULL DEFAULT 'open',
    priority TEXT NOT NULL DEFAULT 'normal',
    lessons_learned TEXT,
    related_ticket_ids TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS business_functions (
    id TEXT PRIMARY KEY,
    tenant_id TEXT,
    name TEXT NOT NULL,
    description TEXT,
    criticality_tier INTEGER NOT NULL DEFAULT 3,
    max_downtime_minutes INTEGER,
    rpo_hours INTEGER,
    rto_hours INTEGER,
    dependencies TEXT,
    recovery_owner TEXT,
    recovery_procedure TEXT,
    last_reviewed TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS function_assets (
    id TEXT PRIMARY KEY,
    function_id TEXT NOT NULL REFERENCES business_functions(id) ON DELETE CASCADE,
    asset_type TEXT NOT NULL,
    asset_id TEXT NOT NULL,
    dependency_type TEXT NOT NULL DEFAULT 'required',
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS sla_metrics (
    id TEXT PRIMARY KEY,
    period TEXT NOT NULL,
    total_tickets INTEGER DEFAULT 0,
    resolved_tickets INTEGER DEFAULT 0,
    avg_response_minutes INTEGER,
    avg_resolution_minutes INTEGER,
    first_contact_resolution_percent REAL,
    sla_compliance_percent REAL,
    breaches INTEGER DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS service_dependencies (
    id TEXT PRIMARY KEY,
    service_id TEXT NOT NULL REFERENCES services(id) ON DELETE CASCADE,
    depends_on_service_id TEXT NOT NULL REFERENCES services(id) ON DELETE CASCADE,
    dependency_type TEXT NOT NULL DEFAULT 'required',
    description TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS vendor_assessments (
    id TEXT PRIMARY KEY,
    vendor_id TEXT NOT NULL REFERENCES vendors(id) ON DELETE CASCADE,
    category TEXT NOT NULL,
    score INTEGER NOT NULL DEFAULT 0,
    max_score INTEGER NOT NULL DEFAULT 100,
    evidence TEXT,
    assessor TEXT,
    assessment_date TEXT NOT NULL DEFAULT (datetime('now')),
    next_assessment_date TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
)sql";

// Audit rows written before this step read 'none' for security_severity and NULL for the other
// three, so readers must accept rows without an event_code or event_hash. Defaults in such lists
// have to be constants: SQLite refuses to add a column with an expression default like
// (datetime('now')) to a table that has rows.
constexpr std::string_view kAuditColumns[] = {
    "ALTER TABLE audit_log ADD COLUMN event_code TEXT",
    "ALTER TABLE audit_log ADD COLUMN security_severity TEXT DEFAULT 'none'",
    "ALTER TABLE audit_log ADD COLUMN event_hash TEXT",
    "ALTER TABLE audit_log ADD COLUMN source_info TEXT",
};

// The record is named by type and id without a foreign key, so log rows stay when the record they
// point to is deleted. accessed_at is filled in UTC if the insert leaves it out, while accessed_by
// and access_reason may stay NULL.
constexpr std::string_view kFieldAccessLog = R"sql(
CREATE TABLE IF NOT EXISTS field_access_log (
    id TEXT PRIMARY KEY,
    entity_type TEXT NOT NULL,
    entity_id TEXT NOT NULL,
    field_name TEXT NOT NULL,
    accessed_by TEXT,
    accessed_at TEXT NOT NULL DEFAULT (datetime('now')),
    access_reason TEXT
);
)sql";

// Entries already in the trash get wipe_verified 0 and NULL for the other two, so they read as not
// verified. wipe_verified may also hold NULL, because the column has a default but no NOT NULL; a
// test for = 0 would miss such a row.
constexpr std::string_view kTrashColumns[] = {
    "ALTER TABLE trash ADD COLUMN wipe_method TEXT",
    "ALTER TABLE trash ADD COLUMN wipe_verified INTEGER DEFAULT 0",
    "ALTER TABLE trash ADD COLUMN wiped_at TEXT",
};

// Needs the vulnerabilities table from kRegisters. Because a missing table is tolerated, running
// this list first would report success and leave the five columns out for good. Rows that already
// exist take 'reported' as their lifecycle_status. Together with the two entries in kLaterColumns
// the table grows from 16 columns to 23.
constexpr std::string_view kVulnerabilityLifecycleColumns[] = {
    "ALTER TABLE vulnerabilities ADD COLUMN lifecycle_status TEXT DEFAULT 'reported'",
    "ALTER TABLE vulnerabilities ADD COLUMN disclosure_date TEXT",
    "ALTER TABLE vulnerabilities ADD COLUMN embargo_until TEXT",
    "ALTER TABLE vulnerabilities ADD COLUMN vendor_notified_date TEXT",
    "ALTER TABLE vulnerabilities ADD COLUMN vendor_response_date TEXT",
};

// Holds many disclosures per vulnerability, apart from the single disclosure_date on the
// vulnerability itself; nothing in the schema keeps the two in step. The cascade removes these
// rows with their vulnerability, but SQLite applies it only while foreign key enforcement is on
// for the connection. escalation_level starts at 0 here, whereas in sla_breaches it starts at 1.
constexpr std::string_view kVulnerabilityDisclosures = R"sql(
CREATE TABLE IF NOT EXISTS vulnerability_disclosures (
    id TEXT PRIMARY KEY,
    vulnerability_id TEXT NOT NULL REFERENCES vulnerabilities(id) ON DELETE CASCADE,
    disclosed_to TEXT NOT NULL,
    disclosure_date TEXT NOT NULL DEFAULT (datetime('now')),
    response_date TEXT,
    response_summary TEXT,
    escalation_level INTEGER DEFAULT 0,
    public_url TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
)sql";

// The reference to the checklist has no cascade, so with foreign keys enforced a checklist that
// has validations cannot be deleted. ticket_id has no constraint at all. The item lists are text
// that defaults to an empty JSON array, and SQLite does not check their form. total_items,
// completed_count and score_percent are ordinary columns, so whoever changes completed_items must
// update them too.
constexpr std::string_view kInvestigations = R"sql(
CREATE TABLE IF NOT EXISTS investigation_checklists (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    description TEXT,
    checklist_items TEXT NOT NULL DEFAULT '[]',
    is_template INTEGER DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS investigation_validations (
    id TEXT PRIMARY KEY,
    ticket_id TEXT,
    checklist_id TEXT NOT NULL REFERENCES investigation_checklists(id),
    completed_items TEXT NOT NULL DEFAULT '[]',
    total_items INTEGER DEFAULT 0,
    completed_count INTEGER DEFAULT 0,
    score_percent INTEGER DEFAULT 0,
    validated_by TEXT,
    validated_at TEXT,
    notes TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
)sql";

// backup_solutions usually does not exist yet here (the pass creates it with
// these columns); the three statements then meet "no such table".
constexpr std::string_view kLaterColumns[] = {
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
};

// The three tables are not linked by foreign keys, and an alert names its source by type and id
// alone. Each flag of an alert is independent of its timestamp: setting is_resolved does not fill
// resolved_at, so writers must set both. A rule must be given a threshold but falls back to a
// window of 60 minutes. login_history has no user column, so its rows cannot be told apart by
// account.
constexpr std::string_view kSecurityMonitoring = R"sql(
CREATE TABLE IF NOT EXISTS security_alerts (
    id TEXT PRIMARY KEY,
    alert_type TEXT NOT NULL,
    severity TEXT NOT NULL DEFAULT 'medium',
    title TEXT NOT NULL,
    description TEXT,
    source_entity_type TEXT,
    source_entity_id TEXT,
    is_acknowledged INTEGER DEFAULT 0,
    acknowledged_by TEXT,
    acknowledged_at TEXT,
    is_resolved INTEGER DEFAULT 0,
    resolved_at TEXT,
    resolution_notes TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS login_anomaly_rules (
    id TEXT PRIMARY KEY,
    rule_type TEXT NOT NULL,
    threshold INTEGER NOT NULL,
    time_window_minutes INTEGER NOT NULL DEFAULT 60,
    is_active INTEGER DEFAULT 1,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS login_history (
    id TEXT PRIMARY KEY,
    success INTEGER NOT NULL,
    method TEXT NOT NULL DEFAULT 'password',
    ip_address TEXT,
    user_agent TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
)sql";

// is_active and hold_end are separate facts: when hold_end passes, the row keeps is_active 1 until
// some code changes it. hold_reason has no default and must be supplied. tenant_id is not a
// foreign key in either table, so holds and export records outlive a deleted tenant.
constexpr std::string_view kLegalHolds = R"sql(
CREATE TABLE IF NOT EXISTS legal_holds (
    id TEXT PRIMARY KEY,
    title TEXT NOT NULL,
    description TEXT,
    entity_type TEXT,
    entity_id TEXT,
    tenant_id TEXT,
    hold_reason TEXT NOT NULL,
    held_by TEXT,
    hold_start TEXT NOT NULL DEFAULT (datetime('now')),
    hold_end TEXT,
    is_active INTEGER DEFAULT 1,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS discovery_exports (
    id TEXT PRIMARY KEY,
    title TEXT NOT NULL,
    query_params TEXT,
    entity_types TEXT,
    date_from TEXT,
    date_to TEXT,
    tenant_id TEXT,
    record_count INTEGER DEFAULT 0,
    export_format TEXT DEFAULT 'json',
    file_hash TEXT,
    exported_by TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
)sql";

// Package findings are kept apart from the vulnerabilities table: they have no tenant, start as
// 'open' where the other starts as 'unpatched', and default to severity 'unknown' where the other
// uses 'medium'. No UNIQUE constraint covers package and cve_id, so inserting the same finding
// twice gives two rows. In security_reviews, findings_count is stored and not summed from the four
// severity counts.
constexpr std::string_view kAppSecurity = R"sql(
CREATE TABLE IF NOT EXISTS dependency_vulnerabilities (
    id TEXT PRIMARY KEY,
    package_name TEXT NOT NULL,
    package_version TEXT,
    ecosystem TEXT NOT NULL DEFAULT 'unknown',
    cve_id TEXT,
    severity TEXT NOT NULL DEFAULT 'unknown',
    cvss_score REAL,
    description TEXT,
    fixed_version TEXT,
    status TEXT NOT NULL DEFAULT 'open',
    detected_at TEXT NOT NULL DEFAULT (datetime('now')),
    resolved_at TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS security_reviews (
    id TEXT PRIMARY KEY,
    review_type TEXT NOT NULL,
    scope TEXT,
    findings_count INTEGER DEFAULT 0,
    critical_count INTEGER DEFAULT 0,
    high_count INTEGER DEFAULT 0,
    medium_count INTEGER DEFAULT 0,
    low_count INTEGER DEFAULT 0,
    reviewer TEXT,
    review_date TEXT NOT NULL DEFAULT (datetime('now')),
    next_review_date TEXT,
    status TEXT NOT NULL DEFAULT 'completed',
    notes TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
)sql";

// Decisions and risk assessments belong to one ai_systems row and are deleted with it when foreign
// keys are enforced, so removing a system also removes its decision history; setting is_active to
// 0 keeps it. probability and impact both start at 3 and have no CHECK, so the allowed range is
// left to the writing code.
constexpr std::string_view kAiRegister = R"sql(
CREATE TABLE IF NOT EXISTS ai_systems (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    purpose TEXT NOT NULL,
    model_type TEXT,
    provider TEXT,
    version TEXT,
    training_data_source TEXT,
    input_data_types TEXT,
    output_data_types TEXT,
    risk_level TEXT NOT NULL DEFAULT 'low',
    bias_assessment TEXT,
    accuracy_metrics TEXT,
    explainability_level TEXT DEFAULT 'medium',
    data_privacy_impact TEXT,
    human_oversight_required INTEGER DEFAULT 1,
    is_active INTEGER DEFAULT 1,
    last_reviewed TEXT,
    next_review_date TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS ai_decisions (
    id TEXT PRIMARY KEY,
    ai_system_id TEXT NOT NULL REFERENCES ai_systems(id) ON DELETE CASCADE,
    decision_type TEXT NOT NULL,
    input_summary TEXT,
    output_summary TEXT,
    confidence_score REAL,
    was_overridden INTEGER DEFAULT 0,
    override_reason TEXT,
    override_by TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS ai_risk_assessments (
    id TEXT PRIMARY KEY,
    ai_system_id TEXT NOT NULL REFERENCES ai_systems(id) ON DELETE CASCADE,
    risk_category TEXT NOT NULL,
    risk_description TEXT,
    probability INTEGER DEFAULT 3,
    impact INTEGER DEFAULT 3,
    mitigation TEXT,
    status TEXT DEFAULT 'open',
    assessed_by TEXT,
    assessed_at TEXT NOT NULL DEFAULT (datetime('now')),
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
)sql";

}  // namespace

// Runs twelve actions in a fixed order and stops at the first error. The column lists are the
// sensitive part: they skip missing tables without an error, so a list must come after the batch
// that creates its table. IF NOT EXISTS compares the table name alone, so an older table of the
// same name but other columns is left as it is and gains just the columns named in the lists.
DbStatus iso_compliance(Connection& conn) {
  // Must stay first, since later actions add columns to vulnerabilities and vendors and reference
  // vulnerabilities. sla_breaches refers to tickets, which this step does not create; SQLite
  // accepts that in CREATE TABLE and looks for the parent table when rows are written.
  if (auto r = batch(conn, kRegisters); !r) return r;
  // audit_log comes from step 1. Success here means that no other error occurred, not that the
  // columns exist, because a missing table is passed over as well.
  if (auto r = add_column_if_missing(conn, kAuditColumns); !r) return r;
  // Does not depend on the other actions, as its table has no foreign keys.
  if (auto r = batch(conn, kFieldAccessLog); !r) return r;
  // The trash table also dates from step 1, so its rows may be older than these columns.
  if (auto r = add_column_if_missing(conn, kTrashColumns); !r) return r;
  // Follows action 1, which guarantees that vulnerabilities exists by now.
  if (auto r = add_column_if_missing(conn, kVulnerabilityLifecycleColumns); !r) return r;
  // The child table comes after its parent, although SQLite would accept the reverse order until
  // rows are written.
  if (auto r = batch(conn, kVulnerabilityDisclosures); !r) return r;
  // Creates the checklists before the validations that point to them.
  if (auto r = batch(conn, kInvestigations); !r) return r;
  // Touches five tables. vendors and vulnerabilities are present since action 1 and credentials
  // since step 1; existing credentials then read 'AES-256-GCM' as their algorithm and existing
  // vendors a frequency of 12 months.
  if (auto r = add_column_if_missing(conn, kLaterColumns); !r) return r;
  // From here on the step only creates tables, so a repeated run changes nothing in those that
  // exist.
  if (auto r = batch(conn, kSecurityMonitoring); !r) return r;
  // An error here leaves the earlier actions as they are; this function has no rollback of its
  // own.
  if (auto r = batch(conn, kLegalHolds); !r) return r;
  // Both tables stand alone, so their place among the last four actions is free.
  if (auto r = batch(conn, kAppSecurity); !r) return r;
  // The last batch's status becomes the result, so success means that none of the twelve actions
  // reported an error.
  return batch(conn, kAiRegister);
}

}  // namespace brisel::db::steps
