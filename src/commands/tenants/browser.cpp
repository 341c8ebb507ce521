// Intake of web logins captured by the browser extension. Reached only
// through the command dispatcher; nothing listens on the network for it.
#include <fmt/format.h>

#include "brisel/core/codec.hpp"
#include "commands/credentials/row.hpp"
#include "commands/tenants/services.hpp"
#include "commands/tenants/tenants.hpp"

namespace brisel::commands {
namespace {

// Hands the tenant list to the browser extension and stores a captured web login as a sealed
// credential. Both commands take the database through lock_vault_db and read tenants through
// next_id_name_row. Saving copies the field key first, then locks the database, picks a tenant,
// seals the input, inserts the row and writes an audit entry. The reply names the tenant that was
// used, since the caller may have left that choice open.
void erase_all(std::string& s, std::string_view what) {
  for (auto pos = s.find(what); pos != std::string::npos; pos = s.find(what)) s.erase(pos, what.size());
}

struct IdName {
  std::string id;
  std::string name;
};

// Rows whose id or name is not text are passed over, so both dereferences hold a value. A failed
// step ends the iteration just as the last row does.
std::optional<IdName> next_id_name_row(db::Statement& st) {
  for (;;) {
    auto row = st.step();
    if (!row || !*row) return std::nullopt;
    if (st.column_type(0) != db::ColumnType::Text || st.column_type(1) != db::ColumnType::Text) continue;
    return IdName{*st.column_text(0), *st.column_text(1)};
  }
}

}  // namespace

std::string host_label_from_url(std::string_view url) {
  std::string s(url);
  erase_all(s, "https://");
  erase_all(s, "http://");
  s = s.substr(0, s.find('/'));
  return s.empty() ? std::string("Webzugang") : s;
}

Result<Json> get_tenants_for_extension(AppState& state) {
  BRISEL_TRY(auto db, lock_vault_db(state, kVaultLocked));
  BRISEL_TRY(auto st, db.conn.prepare("SELECT id, name FROM tenants ORDER BY is_favorite DESC, name ASC"));
  Json out = Json::array();
  while (auto r = next_id_name_row(st)) out.push_back(Json::array({r->id, r->name}));
  return out;
}

Result<Json> save_from_browser(AppState& state, const Json& in) {
  // The key is copied so that its lock is released before the database lock is taken. It could
  // change between the two, hence the check once the database is held.
  core::Key32 key;
  {
    BRISEL_TRY(auto guard, state.field_key.lock());
    if (!guard->has_value()) return fail(std::string("E_AUTH: vault locked - field key not available"));
    key = **guard;
  }
  BRISEL_TRY(auto db, lock_vault_db(state, kVaultLocked));
  BRISEL_CHECK(ensure_vault_key_unchanged(state, key));

  auto text = [&](const char* m) -> std::optional<std::string> {
    const auto it = in.find(m);
    if (it == in.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  const std::string url = in["url"].get<std::string>();
  const auto tenant_id = text("tenant_id");
  // Without a tenant_id the login goes to the first favourite by name, or to the first tenant by
  // name if there is no favourite.
  auto st = tenant_id ? db.conn.prepare("SELECT id, name FROM tenants WHERE id = ?1")
                      : db.conn.prepare("SELECT id, name FROM tenants ORDER BY is_favorite DESC, name ASC LIMIT 1");
  std::optional<IdName> tenant;
  if (st) {
    if (tenant_id) st->bind(1, *tenant_id);
    tenant = next_id_name_row(*st);
  }
  if (!tenant)
    return fail(std::string(tenant_id ? "E_NOT_FOUND: tenant not found" : "E_NOT_FOUND: no tenant available"));

  const auto title = text("title");
  // An empty title still counts as a title; only a missing or non-text one falls back to the host
  // label.
  const std::string name = title ? *title : host_label_from_url(url);
  CredentialInput c;
  c.id = core::uuid_v4();
  c.tenant_id = tenant->id;
  c.name = name;
  c.type = "web";
  c.url = url;
  c.username = text("username");
  c.password = text("password");
  c.sync_id = core::uuid_v4();
  // Copied out because c is moved into seal_credential below, while the audit entry and the reply
  // still need the id.
  const std::string id = c.id;
  BRISEL_TRY(const CredentialRow row, seal_credential(std::move(c), key));
  BRISEL_CHECK(
      insert_credential_row(row, [&](std::string_view sql, const auto&... a) { return db.conn.execute(sql, a...); }));
  tenant_services::audit(db.conn, "created", "credential", id, name);
  Json out = Json::object();
  out["credential_id"] = id;
  out["tenant_name"] = tenant->name;
  out["message"] = fmt::format("Gespeichert bei {}", tenant->name);
  return out;
}

}  // namespace brisel::commands
