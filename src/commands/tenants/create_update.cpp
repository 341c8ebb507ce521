// Creating and updating a tenant.
#include <algorithm>
#include <filesystem>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "commands/records/support.hpp"
#include "commands/tenants/services.hpp"
#include "commands/tenants/tenants.hpp"
#include "logging.hpp"
#include "paths.hpp"

namespace brisel::commands {
namespace {

// Creates and updates tenant rows, and offers a lookup by name and an insert for imported tenants.
// Optional JSON members pass through typed readers, so one that is missing or of the wrong type
// counts as not given. When a sealed field needs the key, it is fetched before the database is
// locked and checked again under the lock. Creating writes the row in one insert; updating builds
// a SET list from the members given and records a version first. Both end by reloading the tenant.
constexpr std::string_view kTenantsCreateUpdateLog = "brisel_lib::commands::tenants::crud";

// A JSON null counts as absent too, so an update cannot clear a column by sending null, while an
// empty string is a value and is passed on.
std::optional<std::string> text_member(const Json& input, const char* name) {
  const auto it = input.find(name);
  if (it == input.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}
// A number written with a fraction counts as absent even when it is whole: 8 is read, 8.0 gives
// nullopt.
std::optional<std::int64_t> int_member(const Json& input, const char* name) {
  const auto it = input.find(name);
  if (it == input.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}
// Takes integers as well, so a rate sent as 90 is read as 90.0.
std::optional<double> float_member(const Json& input, const char* name) {
  const auto it = input.find(name);
  if (it == input.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// A stored logo always lies directly inside the data directory's logos folder.
bool is_logo_path(const std::string& path) {
  if (path.empty()) return true;
  const std::filesystem::path p(path);
  if (!p.is_absolute() || p.filename().empty()) return false;
  const auto logos = (paths::resolve_data_dir() / "logos").lexically_normal();
  // The comparison is on the path alone, so the file need not exist. With the data directory at
  // /data, /data/logos/a.png passes; /data/logos/x/../a.png has the right parent once normalised
  // but differs from its own normal form and is refused.
  return p.lexically_normal().parent_path() == logos && p.lexically_normal() == p;
}

}  // namespace

// Ignores case and surrounding spaces, so ' acme ' finds 'Acme'; SQLite's built-in LOWER folds
// ASCII letters only. No match gives an empty optional, which callers can tell from a failed
// query.
Result<std::optional<std::string>> find_tenant_id_by_name(db::Connection& conn, std::string_view name) {
  BRISEL_TRY(auto st, conn.prepare("SELECT id FROM tenants WHERE LOWER(TRIM(name)) = LOWER(TRIM(?1))"));
  st.bind(1, name);
  BRISEL_TRY(bool row, st.step());
  if (!row) return std::optional<std::string>();
  return std::optional<std::string>(st.column_text(0).value_or(""));
}

// Binds the contact and notes values as they come, so they must already be sealed, and does not
// look for a tenant of the same name; both are left to the caller.
Result<std::string> insert_imported_tenant(db::Connection& conn, const ImportedTenant& t) {
  std::string id = core::uuid_v4();
  BRISEL_CHECK(conn.execute(
      "INSERT INTO tenants (id, name, contact_name, contact_email_encrypted, contact_phone_encrypted, notes_encrypted, "
      "import_id, sync_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
      id, t.name, t.contact_name, t.contact_email_encrypted, t.contact_phone_encrypted, t.notes_encrypted, t.import_id,
      core::uuid_v4()));
  return id;
}

Result<Json> create_tenant(AppState& state, const Json& in) {
  const std::string id = core::uuid_v4();
  const std::string sync_id = core::uuid_v4();
  auto key = require_field_key_typed(state);
  if (!key) return fail(key.error().text());

  const std::string name = in["name"].get<std::string>();
  const std::optional<std::string> name_opt = name;
  const auto notes = text_member(in, "notes");
  const auto address = text_member(in, "address");
  const auto custom_fields = text_member(in, "custom_fields");
  BRISEL_CHECK(record_support::check_field_lengths(
      {{"name", &name_opt}, {"notes", &notes}, {"address", &address}, {"custom_fields", &custom_fields}}));

  std::optional<std::vector<std::uint8_t>> notes_enc;
  if (notes) {
    auto sealed = core::encrypt_bytes(core::bytes_of(*notes), *key);
    if (!sealed) return fail(sealed.error().text());
    notes_enc = std::move(*sealed);
  }
  BRISEL_TRY(auto email_enc, record_support::encrypt_contact_field(text_member(in, "contact_email"), *key));
  BRISEL_TRY(auto phone_enc, record_support::encrypt_contact_field(text_member(in, "contact_phone"), *key));
  {
    BRISEL_TRY(auto db, lock_vault_db(state));
    // The key was fetched before the lock was taken, so it may have been replaced since; values
    // sealed with the old one would not be readable with the new one.
    BRISEL_CHECK(ensure_vault_key_unchanged(state, *key));
    if (auto existing = find_tenant_id_by_name(db.conn, name); existing && *existing)
      return fail(fmt::format("E_CONFLICT: tenant '{}' already exists", name));
    // The SLA hours are stored with the rest of the record; updates write them too.
    BRISEL_TRY(auto st, db.conn.prepare(
                            "INSERT INTO tenants (id, name, color, customer_number, address, city, zip, country, "
                            "website, contact_name, contact_deputy, contact_email_encrypted, contact_phone_encrypted, "
                            "opening_hours, default_hourly_rate, template_id, notes_encrypted, custom_fields, vat_rate, "
                            "vat_number, payment_terms, sync_id, sla_response_hours, sla_resolve_hours) VALUES "
                            "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, "
                            "?20, ?21, ?22, ?23, ?24)"));
    // The order must follow the column list, since the nth value lands in ?n: id is ?1, the sealed
    // notes ?17 and the resolve hours ?24.
    st.bind_all(id, name, text_member(in, "color"), text_member(in, "customer_number"), address,
                text_member(in, "city"), text_member(in, "zip"), text_member(in, "country"),
                text_member(in, "website"), text_member(in, "contact_name"), text_member(in, "contact_deputy"),
                email_enc, phone_enc, text_member(in, "opening_hours"), float_member(in, "default_hourly_rate"),
                text_member(in, "template_id"), notes_enc, custom_fields, float_member(in, "vat_rate"),
                text_member(in, "vat_number"), text_member(in, "payment_terms"), sync_id,
                int_member(in, "sla_response_hours"), int_member(in, "sla_resolve_hours"));
    BRISEL_CHECK(st.run());
    tenant_services::audit(db.conn, "created", "tenant", id, name);
  }
  return load_tenant(id, state);
}

// Turns SET clauses into field names for the version record by cutting at ' = ' and dropping the
// ten characters of '_encrypted'. A contact change yields two clauses, 'contact_email_encrypted =
// ?' and 'contact_email = NULL', and both come out as contact_email, so the result can hold
// neighbouring duplicates that the caller removes.
std::vector<std::string> changed_field_names(const std::vector<std::string>& clauses) {
  std::vector<std::string> out;
  for (const auto& c : clauses) {
    std::string name = c.substr(0, c.find(" = "));
    while (name.ends_with("_encrypted")) name.resize(name.size() - 10);
    out.push_back(std::move(name));
  }
  return out;
}

namespace {

// One value of the SET list; a sealed contact field may be absent (NULL).
using Param = std::variant<std::string, std::int64_t, double, std::optional<std::vector<std::uint8_t>>>;

void bind_param(db::Statement& st, int i, const Param& p) {
  std::visit([&](const auto& v) { st.bind(i, v); }, p);
}

}  // namespace

Result<Json> update_tenant(AppState& state, const std::string& id, const Json& in) {
  const auto custom_fields = text_member(in, "custom_fields");
  const auto notes = text_member(in, "notes");
  BRISEL_CHECK(record_support::check_field_lengths({{"custom_fields", &custom_fields}, {"notes", &notes}}));
  const auto logo_path = text_member(in, "logo_path");
  if (logo_path && !is_logo_path(*logo_path))
    return fail(std::string("E_VALIDATION: logo_path must lie in the logos folder of the data directory"));

  const auto email = text_member(in, "contact_email");
  const auto phone = text_member(in, "contact_phone");
  std::optional<core::Key32> key;
  // Only the sealed fields need the key, so an update of other columns also works when no key can
  // be had. Below, key is set whenever notes, email or phone is, which is what makes each *key
  // valid.
  if (notes || email || phone) {
    auto k = require_field_key_typed(state);
    if (!k) return fail(k.error().text());
    key = *k;
  }
  {
    BRISEL_TRY(auto db, lock_vault_db(state));
    if (key) BRISEL_CHECK(ensure_vault_key_unchanged(state, *key));

    // The two lists are not parallel: a clause such as 'contact_email = NULL' has no parameter.
    // What must match is the order of the ? marks and of params, so a value is pushed right along
    // with its clause.
    std::vector<std::string> clauses;
    std::vector<Param> params;
    auto add_text = [&](const char* member) {
      if (auto v = text_member(in, member)) {
        clauses.push_back(fmt::format("{} = ?", member));
        params.emplace_back(std::move(*v));
      }
    };
    auto add_contact = [&](const char* member, const std::optional<std::string>& v) -> Status {
      if (!v) return {};
      BRISEL_TRY(auto sealed, record_support::encrypt_contact_field(v, *key));
      clauses.push_back(fmt::format("{}_encrypted = ?", member));
      // Clears the unencrypted column in the same statement, so no plain copy stays in it beside
      // the sealed value.
      clauses.push_back(fmt::format("{} = NULL", member));
      params.emplace_back(std::move(sealed));
      return {};
    };
    for (const char* m : {"name", "color", "customer_number", "address", "city", "zip", "country", "website",
                          "contact_name", "contact_deputy"})
      add_text(m);
    BRISEL_CHECK(add_contact("contact_email", email));
    BRISEL_CHECK(add_contact("contact_phone", phone));
    add_text("opening_hours");
    for (const char* m : {"sla_response_hours", "sla_resolve_hours"})
      if (auto v = int_member(in, m)) {
        clauses.push_back(fmt::format("{} = ?", m));
        params.emplace_back(std::int64_t{*v});
      }
    for (const char* m : {"default_hourly_rate", "vat_rate"})
      if (auto v = float_member(in, m)) {
        clauses.push_back(fmt::format("{} = ?", m));
        params.emplace_back(double{*v});
      }
    for (const char* m : {"vat_number", "payment_terms", "custom_fields", "logo_path"}) add_text(m);

    if (!clauses.empty() || notes) {
      std::vector<std::string> names = changed_field_names(clauses);
      // std::unique drops only neighbouring duplicates, which is enough because add_contact pushes
      // its two clauses one after the other.
      names.erase(std::unique(names.begin(), names.end()), names.end());
      if (notes) names.push_back("notes");
      // The version and the changes it precedes take effect together or not at all.
      BRISEL_TRY(auto sp, db::Savepoint::begin(db.conn, "update_tenant"));
      BRISEL_CHECK(tenant_services::record_tenant_version(db.conn, id, fmt::format("{}", fmt::join(names, ","))));
      if (!clauses.empty()) {
        // Added after the names were collected, so updated_at does not show up among the changed
        // fields; it takes no parameter.
        clauses.push_back("updated_at = datetime('now')");
        BRISEL_TRY(auto st,
                   db.conn.prepare(fmt::format("UPDATE tenants SET {} WHERE id = ?", fmt::join(clauses, ", "))));
        int i = 0;
        for (const auto& p : params) bind_param(st, ++i, p);
        // The id follows the last value: with name and contact_email given, params fill marks 1
        // and 2 and the id goes to 3.
        st.bind(++i, id);
        BRISEL_CHECK(st.run());
      }
      if (notes) {
        auto sealed = core::encrypt_bytes(core::bytes_of(*notes), *key);
        if (!sealed) return fail(sealed.error().text());
        BRISEL_CHECK(db.conn.execute(
            "UPDATE tenants SET notes_encrypted = ?1, notes = NULL, updated_at = datetime('now') WHERE id = ?2",
            *sealed, id));
      }
      BRISEL_CHECK(sp.commit());
    }
    tenant_services::audit(db.conn, "updated", "tenant", id, "");
  }
  return load_tenant(id, state);
}

}  // namespace brisel::commands
