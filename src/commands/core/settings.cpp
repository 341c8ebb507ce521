/*
 * Reads and writes the vault's key/value settings for the front end. Every writing function first
 * compares its keys with a list of exact names and a list of prefixes and refuses a match before
 * it locks the vault, so a refused write touches nothing. Single values use one upsert statement,
 * which the bulk form repeats inside a savepoint. Reading applies no such check.
 */
#include "commands/core/settings.hpp"

#include <map>

#include <fmt/format.h>

#include "dispatch/dispatcher.hpp"

namespace brisel::commands {
namespace {

// ?2 is bound once and used twice, as the value of a new row and as the replacement in an existing
// one.
constexpr std::string_view kUpsert =
    "INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = ?2";

// Written only by their own modules (key material, guarded secrets, state
// that a module keeps in sync with memory). Add a module's internal keys here.
constexpr std::string_view kSystemKeys[] = {"field_key_salt", "field_key_canary", "active_timers",
                                            "device_id",      "portal_links",     "customer_portal_tokens"};
// invoice_seq_{year}: the yearly invoice counters; a counter written from
// outside could hand out an invoice number a second time.
constexpr std::string_view kSystemPrefixes[] = {"invoice_seq_", "llm_"};

Status refuse_system_key(std::string_view key) {
  if (is_system_managed_setting(key)) return fail(fmt::format("E_FORBIDDEN: setting '{}' is managed by the system", key));
  return {};
}

}  // namespace

bool is_system_managed_setting(std::string_view key) {
  // Whole names, compared case-sensitively: "device_id" matches, "device_id2" does not.
  for (auto k : kSystemKeys)
    if (key == k) return true;
  // substr stops at the end of a shorter key, so "llm" is compared as it is and does not match
  // "llm_", while "invoice_seq_2024" is cut to "invoice_seq_" and does.
  for (auto p : kSystemPrefixes)
    if (key.substr(0, p.size()) == p) return true;
  return false;
}

Result<Json> get_setting(AppState& state, const std::string& key) {
  BRISEL_TRY(auto db, lock_vault_db(state));
  BRISEL_TRY(auto st, db.conn.prepare("SELECT value FROM settings WHERE key = ?1"));
  st.bind(1, key);
  BRISEL_TRY(bool row, st.step());
  // A key that was never set answers null and is no error. A row that exists but holds NULL is
  // one, reported below, so the two cases stay distinguishable.
  if (!row) return Json(nullptr);
  auto value = st.column_text(0);
  if (!value) return fail("Invalid column type Null at index: 0, name: value");
  return Json(*value);
}

Result<Json> set_setting(AppState& state, const std::string& key, const std::string& value) {
  // Comes before the lock, so a system key gets the same refusal whether or not the vault can be
  // locked.
  BRISEL_CHECK(refuse_system_key(key));
  BRISEL_TRY(auto db, lock_vault_db(state));
  BRISEL_CHECK(db.conn.execute(kUpsert, key, value));
  return Json(nullptr);
}

Result<Json> delete_setting(AppState& state, const std::string& key) {
  BRISEL_CHECK(refuse_system_key(key));
  BRISEL_TRY(auto db, lock_vault_db(state));
  BRISEL_CHECK(db.conn.execute("DELETE FROM settings WHERE key = ?1", key));
  return Json(nullptr);
}

Result<Json> get_all_settings(AppState& state) {
  BRISEL_TRY(auto db, lock_vault_db(state));
  BRISEL_TRY(auto st, db.conn.prepare("SELECT key, value FROM settings"));
  // The map puts the rows in key order, as the query itself asks for none.
  std::map<std::string, std::string> rows;
  for (;;) {
    auto row = st.step();
    if (!row || !*row) break;  // a failing step ends the collection
    // A row whose key or value is not text is left out.
    if (st.column_type(0) != db::ColumnType::Text || st.column_type(1) != db::ColumnType::Text) continue;
    rows.emplace(*st.column_text(0), *st.column_text(1));
  }
  Json out = Json::object();
  for (auto& [k, v] : rows) out[k] = v;
  return out;
}

Result<Json> set_settings_bulk(AppState& state, const Json& entries) {
  // A first pass over all keys, so one system key among them refuses the whole set before anything
  // is written.
  for (const auto& [k, v] : entries.items()) BRISEL_CHECK(refuse_system_key(k));
  BRISEL_TRY(auto db, lock_vault_db(state));
  db::Connection& conn = db.conn;
  // commit below is the only way the group is kept; an early return from the loop leaves the
  // savepoint uncommitted.
  BRISEL_TRY(auto sp, db::Savepoint::begin(conn, "set_settings_bulk"));
  for (const auto& [k, v] : entries.items()) {
    // get_ref needs a text value and does not convert other kinds. The command handler checks
    // every member beforehand, and any other caller has to do the same.
    if (auto r = conn.execute(kUpsert, k, v.get_ref<const std::string&>()); !r) return fail(r.error());
  }
  BRISEL_CHECK(sp.commit());
  return Json(nullptr);
}

void register_settings_commands(dispatch::Registry& r) {
  r.sync("get_setting", [](dispatch::Context& ctx, const dispatch::ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto key, a.text("key"));
    return get_setting(ctx.app, key);
  });
  r.sync("set_setting", [](dispatch::Context& ctx, const dispatch::ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto key, a.text("key"));
    BRISEL_TRY(auto value, a.text("value"));
    return set_setting(ctx.app, key, value);
  });
  r.sync("get_all_settings", [](dispatch::Context& ctx, const dispatch::ArgReader&) -> Result<Json> {
    return get_all_settings(ctx.app);
  });
  r.sync("set_settings_bulk", [](dispatch::Context& ctx, const dispatch::ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto entries, a.map("entries"));
    // Every member must be text, as a map of strings is read.
    for (const auto& [k, v] : entries.items()) {
      // Checked here, before the vault is locked, so the error names the command and the argument
      // and not a single setting.
      if (auto err = dispatch::check_kind(v, dispatch::ArgKind::Text))
        return fail(fmt::format("invalid args `entries` for command `{}`: {}", a.command(), *err));
    }
    return set_settings_bulk(ctx.app, entries);
  });
}

}  // namespace brisel::commands
