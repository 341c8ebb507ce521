// The savepoint guards of db/connection.hpp; their rules are in db/savepoint.hpp.
#include "db/savepoint.hpp"

#include <cassert>
#include <mutex>

#include "db/connection.hpp"
#include "logging.hpp"

namespace brisel::db {
namespace {

constexpr std::string_view kLogTarget = "brisel_lib::db";
constexpr std::string_view kTransactionName = "transaction";

// Savepoint names are joined into SQL unquoted, so only ASCII letters, digits and underscores
// pass: "import_2" does, "a b" and the empty name do not.
bool is_plain_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

#ifdef BRISEL_AUTOMATION
std::mutex g_fault_mutex;
ReleaseFault g_fault;
#endif

// RELEASE or COMMIT, unless a test build's hook fails it first.
Status run_release(Connection& conn, [[maybe_unused]] std::string_view name, const std::string& sql) {
#ifdef BRISEL_AUTOMATION
  ReleaseFault fault;
  {
    // The hook is copied under the lock and called after it is released, so a hook that replaces
    // itself does not deadlock.
    std::lock_guard<std::mutex> g(g_fault_mutex);
    fault = g_fault;
  }
  if (fault) {
    // An injected error returns before any SQL runs, so the savepoint or transaction is still open
    // and the caller's rollback has real work to do.
    if (auto injected = fault(name)) return fail(*injected);
  }
#endif
  return conn.exec(sql);
}

void rollback_all(Connection& conn, std::string_view after) {
  // SQLite ends the transaction by itself after some errors, and a ROLLBACK would then fail with
  // nothing to undo.
  if (!conn.in_transaction()) return;
  if (auto r = conn.exec("ROLLBACK"); !r)
    logging::error(kLogTarget, "ROLLBACK nach {} fehlgeschlagen: {}", after, r.error());
}

}  // namespace

#ifdef BRISEL_AUTOMATION
void set_release_fault_for_tests(ReleaseFault fault) {
  std::lock_guard<std::mutex> g(g_fault_mutex);
  g_fault = std::move(fault);
}
#endif

bool settle_open_transaction(Connection& conn, std::string_view where) {
  if (!conn.handle() || !conn.in_transaction()) return false;
  logging::error(kLogTarget, "{}: Verbindung in offener Transaktion vorgefunden \u2014 ROLLBACK", where);
  rollback_all(conn, "offener Transaktion");
  return true;
}

// ---- Savepoint ----

Result<Savepoint> Savepoint::begin(Connection& conn, std::string name) {
  assert(is_plain_name(name));
  if (!is_plain_name(name)) return fail("invalid savepoint name");
  BRISEL_CHECK(conn.exec("SAVEPOINT " + name));
  return Savepoint(conn, std::move(name));
}

Savepoint::~Savepoint() {
  if (!open_) return;
  if (auto r = rollback(); !r) logging::error(kLogTarget, "SAVEPOINT {} rollback failed: {}", name_, r.error());
}

Status Savepoint::commit() {
  if (!open_) return fail("savepoint already closed");
  auto released = run_release(*conn_, name_, "RELEASE " + name_);
  if (released) {
    // Cleared only on success: rollback() below returns at once on a closed guard, which would
    // leave the savepoint open after a failed RELEASE.
    open_ = false;
    return {};
  }
  logging::error(kLogTarget, "RELEASE {} fehlgeschlagen: {}", name_, released.error());
  // Rolled back to and released, an outermost savepoint leaves an empty
  // transaction behind that commits; whatever cannot be closed that way is
  // rolled back whole.
  if (auto r = rollback(); !r) logging::error(kLogTarget, "SAVEPOINT {} rollback failed: {}", name_, r.error());
  return released;
}

Status Savepoint::rollback() {
  if (!open_) return {};
  // Cleared before the SQL runs, so the destructor does not repeat a rollback that failed.
  open_ = false;
  auto r1 = conn_->exec("ROLLBACK TO " + name_);
  // ROLLBACK TO undoes the work but keeps the savepoint on the stack; RELEASE then removes it. If
  // the first fails, its error is carried over and RELEASE is skipped.
  auto r2 = r1 ? conn_->exec("RELEASE " + name_) : r1;
  if (!r1 || !r2) rollback_all(*conn_, "SAVEPOINT " + name_);
  if (!r1) return r1;
  return r2;
}

// ---- Transaction ----

Result<Transaction> Transaction::begin(Connection& conn) {
  BRISEL_CHECK(conn.exec("BEGIN"));
  return Transaction(conn);
}

Transaction::~Transaction() {
  if (!open_) return;
  if (auto r = conn_->exec("ROLLBACK"); !r) logging::error(kLogTarget, "ROLLBACK failed: {}", r.error());
}

Status Transaction::commit() {
  if (!open_) return fail("transaction already closed");
  auto committed = run_release(*conn_, kTransactionName, "COMMIT");
  // Cleared whatever the outcome, unlike in Savepoint::commit(): rollback_all() below does not
  // look at the flag, and the destructor must not send a second ROLLBACK.
  open_ = false;
  if (committed) return {};
  logging::error(kLogTarget, "COMMIT fehlgeschlagen: {}", committed.error());
  rollback_all(*conn_, "COMMIT");
  return committed;
}

}  // namespace brisel::db
