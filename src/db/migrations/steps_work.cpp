// Schema steps 3 and 5 to 9: tickets and timers, knowledge base, external API
// credentials, invoices and RMM jobs.
#include "db/migrations/steps.hpp"

namespace brisel::db::steps {
namespace {

// Plain CREATE TABLE / INDEX: the step fails when one of them exists.
constexpr std::string_view kTicketsAndTimers = R"sql(
CREATE TABLE email_accounts (
    id TEXT PRIMARY KEY,
    label TEXT NOT NULL,
    imap_host TEXT NOT NULL,
    imap_port INTEGER NOT NULL DEFAULT 993,
    imap_tls INTEGER NOT NULL DEFAULT 1,
    smtp_host TEXT NOT NULL,
    smtp_port INTEGER NOT NULL DEFAULT 587,
    smtp_tls INTEGER NOT NULL DEFAULT 1,
    email_address TEXT NOT NULL,
    username TEXT NOT NULL,
    password_encrypted BLOB,
    last_fetched_uid TEXT,
    poll_interval_seconds INTEGER DEFAULT 300,
    is_active INTEGER DEFAULT 1,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE tickets (
    id TEXT PRIMARY KEY,
    tenant_id TEXT REFERENCES tenants(id),
    email_account_id TEXT REFERENCES email_accounts(id),
    subject TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'open',
    priority TEXT NOT NULL DEFAULT 'normal',
    source TEXT NOT NULL DEFAULT 'manual',
    sender_email TEXT,
    sender_name TEXT,
    assigned_to TEXT,
    closed_at TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX idx_tickets_tenant ON tickets(tenant_id);
CREATE INDEX idx_tickets_status ON tickets(status);
CREATE INDEX idx_tickets_created ON tickets(created_at);
CREATE TABLE ticket_messages (
    id TEXT PRIMARY KEY,
    ticket_id TEXT NOT NULL REFERENCES tickets(id) ON DELETE CASCADE,
    direction TEXT NOT NULL DEFAULT 'inbound',
    sender_email TEXT,
    sender_name TEXT,
    subject TEXT,
    body_text TEXT,
    body_html TEXT,
    body_encrypted BLOB,
    message_id TEXT,
    in_reply_to TEXT,
    is_edited INTEGER DEFAULT 0,
    edited_at TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX idx_ticket_messages_ticket ON ticket_messages(ticket_id);
CREATE INDEX idx_ticket_messages_msgid ON ticket_messages(message_id);
CREATE TABLE timer_blocks (
    id TEXT PRIMARY KEY,
    timer_id TEXT NOT NULL,
    started_at TEXT NOT NULL,
    stopped_at TEXT,
    duration_seconds INTEGER,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX idx_timer_blocks_timer ON timer_blocks(timer_id);
)sql";

// IF NOT EXISTS lets this batch run again on a database that already has the tables, but an
// existing table keeps its old columns, so a column added to this text later would not reach it.
// Unlike ticket_messages, kb_article_versions has no ON DELETE CASCADE: with foreign keys
// enforced, an article can be deleted only after its versions. A null tenant_id is allowed, for an
// article tied to no tenant.
constexpr std::string_view kKnowledgeBase = R"sql(
CREATE TABLE IF NOT EXISTS kb_articles (
    id TEXT PRIMARY KEY,
    tenant_id TEXT REFERENCES tenants(id),
    title TEXT NOT NULL,
    content_encrypted BLOB,
    tags TEXT,
    version INTEGER NOT NULL DEFAULT 1,
    sync_id TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_kb_articles_tenant ON kb_articles(tenant_id);
CREATE TABLE IF NOT EXISTS kb_article_versions (
    id TEXT PRIMARY KEY,
    article_id TEXT NOT NULL REFERENCES kb_articles(id),
    title TEXT NOT NULL,
    content_encrypted BLOB,
    version INTEGER NOT NULL,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_kb_versions_article ON kb_article_versions(article_id);
)sql";

// The provider is the key, so a second set of credentials for the same provider conflicts with the
// first and has to update that row.
constexpr std::string_view kExternalApiCredentials = R"sql(
CREATE TABLE IF NOT EXISTS external_api_credentials (
    provider TEXT PRIMARY KEY,
    api_url TEXT,
    api_key_encrypted BLOB,
    config_json TEXT,
    is_enabled INTEGER NOT NULL DEFAULT 1,
    last_tested TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
)sql";

// Here tenant_id is required, unlike in tickets and kb_articles. Net, VAT and gross are stored
// separately and nothing in the schema checks that they add up, so whoever writes a row keeps them
// consistent. vat_rate may stay null while vat_amount falls back to 0.
constexpr std::string_view kInvoices = R"sql(
CREATE TABLE IF NOT EXISTS invoices (
    id TEXT PRIMARY KEY,
    tenant_id TEXT NOT NULL REFERENCES tenants(id),
    invoice_number TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'draft',
    net_amount REAL NOT NULL DEFAULT 0,
    vat_rate REAL,
    vat_amount REAL NOT NULL DEFAULT 0,
    gross_amount REAL NOT NULL DEFAULT 0,
    currency TEXT NOT NULL DEFAULT 'EUR',
    period_start TEXT,
    period_end TEXT,
    external_provider TEXT,
    external_id TEXT,
    last_sync_error TEXT,
    notes TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_invoices_tenant ON invoices(tenant_id);
)sql";

// The composite key allows one job per tenant and connector. The default interval of 1440 minutes
// is one day (24 * 60), and last_run stays null until a run is recorded. tenant_id has no
// REFERENCES, so deleting a tenant neither removes its jobs nor is blocked by them.
constexpr std::string_view kRmmSyncJobs = R"sql(
CREATE TABLE IF NOT EXISTS rmm_sync_jobs (
    tenant_id TEXT NOT NULL,
    connector TEXT NOT NULL,
    interval_minutes INTEGER NOT NULL DEFAULT 1440,
    enabled INTEGER NOT NULL DEFAULT 1,
    last_run TEXT,
    PRIMARY KEY (tenant_id, connector)
);
)sql";

}  // namespace

// Must run once per database: a repeat meets the existing email_accounts table and returns a
// failed status.
DbStatus tickets_and_timers(Connection& conn) { return batch(conn, kTicketsAndTimers); }

// The tables come first, and a failure there returns before credentials is touched. Both halves
// accept work already done, so a run that stopped between them can be repeated. The credentials
// table must already exist.
DbStatus kb_and_otp(Connection& conn) {
  if (auto r = batch(conn, kKnowledgeBase); !r) return r;
  // SQLite has no IF NOT EXISTS for ADD COLUMN, hence the helper. Existing rows read null in the
  // new column.
  return add_column_tolerating_duplicate(conn, "ALTER TABLE credentials ADD COLUMN otp_secret_encrypted BLOB");
}

DbStatus external_api_credentials(Connection& conn) { return batch(conn, kExternalApiCredentials); }

// Has to come before invoice_sync_state, which alters the table created here.
DbStatus invoicing(Connection& conn) { return batch(conn, kInvoices); }

DbStatus rmm_sync_jobs(Connection& conn) { return batch(conn, kRmmSyncJobs); }

// Tolerates an existing column like steps 2 and 5: a vault whose pass already
// added it must not be stuck at version 8.
DbStatus invoice_sync_state(Connection& conn) {
  // The column is nullable without a default, so older invoices read null. SQLite refuses to add a
  // column with a default such as datetime('now') to a table that has rows, so the pattern of
  // created_at cannot be copied here.
  return add_column_tolerating_duplicate(conn, "ALTER TABLE invoices ADD COLUMN sync_started_at TEXT");
}

}  // namespace brisel::db::steps
