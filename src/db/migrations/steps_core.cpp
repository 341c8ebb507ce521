// Schema steps 1 (initial_schema) and 2 (tenant_extended): the core records.
#include "db/migrations/steps.hpp"

namespace brisel::db::steps {
namespace {

// Plain CREATE (the step fails when a table exists), except attachments and links.
constexpr std::string_view kInitialTables = R"sql(
CREATE TABLE tenants (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    color TEXT,
    contact_name TEXT,
    contact_email TEXT,
    contact_phone TEXT,
    default_hourly_rate REAL,
    template_id TEXT,
    notes TEXT,
    is_favorite INTEGER DEFAULT 0,
    sync_id TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE users (
    id TEXT PRIMARY KEY,
    username TEXT UNIQUE NOT NULL,
    password_hash TEXT NOT NULL,
    role TEXT NOT NULL DEFAULT 'mitarbeiter',
    failed_attempts INTEGER DEFAULT 0,
    locked_until TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE two_factor_auth (
    id TEXT PRIMARY KEY,
    user_id TEXT,
    method TEXT NOT NULL,
    label TEXT,
    credential_data BLOB,
    is_enabled INTEGER DEFAULT 1,
    last_used TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE credentials (
    id TEXT PRIMARY KEY,
    tenant_id TEXT NOT NULL REFERENCES tenants(id),
    name TEXT NOT NULL,
    type TEXT,
    url TEXT,
    host TEXT,
    port INTEGER,
    username TEXT,
    password_encrypted BLOB,
    notes_encrypted BLOB,
    tags TEXT,
    strength INTEGER,
    password_changed_at TEXT,
    rotation_days INTEGER DEFAULT 0,
    last_used TEXT,
    sync_id TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE licenses (
    id TEXT PRIMARY KEY,
    tenant_id TEXT NOT NULL REFERENCES tenants(id),
    software_name TEXT NOT NULL,
    license_key_encrypted BLOB,
    type TEXT,
    expires_at TEXT,
    cost REAL,
    cost_interval TEXT,
    assigned_to TEXT,
    vendor TEXT,
    notes TEXT,
    sync_id TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE contracts (
    id TEXT PRIMARY KEY,
    tenant_id TEXT NOT NULL REFERENCES tenants(id),
    type TEXT,
    title TEXT NOT NULL,
    provider TEXT,
    start_date TEXT,
    duration_months INTEGER,
    cancellation_months INTEGER,
    next_cancellation_date TEXT,
    auto_renew INTEGER DEFAULT 1,
    cost REAL,
    cost_interval TEXT,
    notes TEXT,
    sync_id TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE infrastructure (
    id TEXT PRIMARY KEY,
    tenant_id TEXT NOT NULL REFERENCES tenants(id),
    type TEXT,
    name TEXT NOT NULL,
    provider TEXT,
    details_json TEXT,
    technologies TEXT,
    expires_at TEXT,
    notes TEXT,
    sync_id TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE time_categories (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    default_hourly_rate REAL,
    color TEXT,
    sort_order INTEGER,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE time_entries (
    id TEXT PRIMARY KEY,
    tenant_id TEXT NOT NULL REFERENCES tenants(id),
    task TEXT NOT NULL,
    category_id TEXT REFERENCES time_categories(id),
    notes TEXT,
    started_at TEXT NOT NULL,
    stopped_at TEXT,
    duration_seconds INTEGER,
    hourly_rate REAL,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE documents (
    id TEXT PRIMARY KEY,
    tenant_id TEXT NOT NULL REFERENCES tenants(id),
    title TEXT NOT NULL,
    content TEXT,
    tags TEXT,
    status TEXT DEFAULT 'draft',
    sync_id TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS attachments (
    id TEXT PRIMARY KEY,
    entity_type TEXT NOT NULL,
    entity_id TEXT NOT NULL,
    file_name TEXT NOT NULL,
    file_path TEXT NOT NULL,
    file_size INTEGER,
    mime_type TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS links (
    id TEXT PRIMARY KEY,
    source_type TEXT NOT NULL,
    source_id TEXT NOT NULL,
    target_type TEXT NOT NULL,
    target_id TEXT NOT NULL,
    relationship TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE templates (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    type TEXT NOT NULL,
    fields_json TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE entity_versions (
    id TEXT PRIMARY KEY,
    entity_type TEXT NOT NULL,
    entity_id TEXT NOT NULL,
    version INTEGER NOT NULL,
    changed_fields TEXT,
    snapshot TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX idx_entity_versions_lookup ON entity_versions(entity_type, entity_id, version);
CREATE TABLE audit_log (
    id TEXT PRIMARY KEY,
    user_id TEXT,
    action TEXT NOT NULL,
    entity_type TEXT,
    entity_id TEXT,
    entity_name TEXT,
    details TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX idx_audit_log_created ON audit_log(created_at);
CREATE TABLE trash (
    id TEXT PRIMARY KEY,
    entity_type TEXT NOT NULL,
    entity_id TEXT NOT NULL,
    entity_data TEXT NOT NULL,
    deleted_at TEXT NOT NULL DEFAULT (datetime('now')),
    expires_at TEXT NOT NULL
);
CREATE TABLE imports (
    id TEXT PRIMARY KEY,
    file_name TEXT,
    format TEXT,
    records_total INTEGER,
    records_imported INTEGER,
    records_skipped INTEGER,
    column_mapping TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE sync_log (
    id TEXT PRIMARY KEY,
    device_id TEXT,
    entity_type TEXT,
    entity_id TEXT,
    action TEXT,
    conflict INTEGER DEFAULT 0,
    resolution TEXT,
    timestamp TEXT,
    synced_at TEXT
);
CREATE TABLE devices (
    id TEXT PRIMARY KEY,
    name TEXT,
    fingerprint TEXT,
    is_trusted INTEGER DEFAULT 0,
    os TEXT,
    app_version TEXT,
    last_sync TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE settings (
    key TEXT PRIMARY KEY,
    value TEXT
);
)sql";

// Seeds, inserted after the tables. Values are byte-exact: other code and
// users' habits depend on them.
constexpr std::string_view kSeeds = R"sql(
INSERT INTO settings (key, value) VALUES
    ('auto_lock_minutes', '15'),
    ('clipboard_clear_seconds', '30'),
    ('backup_frequency', 'daily'),
    ('backup_retention_days', '30'),
    ('language', 'de'),
    ('theme', 'system'),
    ('font_size', 'normal'),
    ('trash_retention_days', '30'),
    ('max_versions', '50');
INSERT INTO time_categories (id, name, default_hourly_rate, color, sort_order) VALUES
    ('cat-maintenance', 'Wartung', NULL, '#6B8F71', 1),
    ('cat-development', 'Entwicklung', NULL, '#5B8BA5', 2),
    ('cat-support', 'Support', NULL, '#C4953A', 3),
    ('cat-consulting', 'Beratung', NULL, '#8B6B8F', 4),
    ('cat-setup', 'Setup', NULL, '#4A8C5C', 5);
INSERT INTO templates (id, name, type, fields_json) VALUES
    ('tpl-wordpress', 'WordPress-Kunde', 'tenant', '{"credentials":[{"name":"WP-Admin","type":"web"},{"name":"FTP-Zugang","type":"server"},{"name":"Datenbank","type":"database"}],"infrastructure":[{"name":"Domain","type":"domain"},{"name":"Hosting","type":"hosting"}]}'),
    ('tpl-shopware', 'Shopware-Kunde', 'tenant', '{"credentials":[{"name":"Admin-Panel","type":"web"},{"name":"FTP-Zugang","type":"server"},{"name":"Datenbank","type":"database"},{"name":"API-Key","type":"api"}]}'),
    ('tpl-hosting', 'Nur-Hosting', 'tenant', '{"credentials":[{"name":"SSH-Zugang","type":"server"},{"name":"Hosting-Panel","type":"web"}],"infrastructure":[{"name":"Domain","type":"domain"}]}'),
    ('tpl-empty', 'Leere Vorlage', 'tenant', '{}'),
    ('tpl-ssh', 'SSH-Server', 'credential', '{"type":"server","port":22}'),
    ('tpl-email', 'E-Mail-Konto', 'credential', '{"type":"email"}'),
    ('tpl-database', 'Datenbank', 'credential', '{"type":"database"}'),
    ('tpl-weblogin', 'Web-Login', 'credential', '{"type":"web"}');
)sql";

// SQLite's ADD COLUMN has no IF NOT EXISTS form and takes one column at a time, so each column is
// a statement of its own whose duplicate error can be judged separately. None has a default or NOT
// NULL, so tenants rows written before this step read NULL in these fields. New columns go at the
// end of the table in list order: the 13 columns from step 1 become 22, with customer_number 14th
// and custom_fields last. Code that reads tenants by column position depends on this order.
constexpr std::string_view kTenantColumns[] = {
    "ALTER TABLE tenants ADD COLUMN customer_number TEXT",
    "ALTER TABLE tenants ADD COLUMN address TEXT",
    "ALTER TABLE tenants ADD COLUMN city TEXT",
    "ALTER TABLE tenants ADD COLUMN zip TEXT",
    "ALTER TABLE tenants ADD COLUMN country TEXT",
    "ALTER TABLE tenants ADD COLUMN website TEXT",
    "ALTER TABLE tenants ADD COLUMN contact_deputy TEXT",
    "ALTER TABLE tenants ADD COLUMN opening_hours TEXT",
    "ALTER TABLE tenants ADD COLUMN custom_fields TEXT",
};

}  // namespace

// Works in two batches, structure before data, because the seeds insert into settings,
// time_categories and templates, which the first batch creates. The step is written for a database
// without these tables. A second run already stops at its first statement, CREATE TABLE tenants,
// and never reaches the seeds. Nothing here opens a transaction or undoes finished statements, so
// what remains after a failure is up to the caller.
DbStatus initial_schema(Connection& conn) {
  // The tables that reference tenants have no ON DELETE clause. With foreign keys enforced on the
  // connection, a tenant that still has credentials, licenses, contracts, infrastructure, time
  // entries or documents cannot be deleted. Other links are plain text without a constraint, such
  // as two_factor_auth.user_id, tenants.template_id and the entity_type and entity_id pairs, so
  // SQLite accepts values there that match no row. An error returns at once and is handed on
  // unchanged.
  if (auto r = batch(conn, kInitialTables); !r) return r;
  // Adds 9 settings, 5 time categories and 8 templates, four of type tenant and four of type
  // credential. These are plain INSERTs with fixed keys, so a key that is already present, such as
  // 'cat-support', breaks the primary key and fails the step instead of overwriting the row. The
  // timestamps are left out and come from the column defaults, in UTC. The status of this batch is
  // the status of the whole step.
  return batch(conn, kSeeds);
}

// Unlike the pass, a missing table is not tolerated here.
DbStatus tenant_extended(Connection& conn) {
  // Sends the statements one by one and not as a single batch, because a batch ends at its first
  // error. If address already exists but city does not, the second statement counts as done and
  // the third still adds city. This also lets a partly applied step be run again.
  for (auto stmt : kTenantColumns) {
    // Here r is false only for an error other than a duplicate column, for example a locked
    // database or a tenants table that is not there. The loop then stops, and the columns added
    // before it are not removed by this function. A failure at website, the sixth entry, leaves
    // the first five in place unless the caller rolls them back.
    if (auto r = add_column_tolerating_duplicate(conn, stmt); !r) return r;
  }
  // Reached once the nine statements have each added their column or found one of that name. The
  // comparison is by name: an existing zip column declared with another type also counts as done
  // and keeps its type. The empty braces build the success value of DbStatus.
  return {};
}

}  // namespace brisel::db::steps
