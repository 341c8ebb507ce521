#include "commands/import/execute/assign.hpp"

#include <fmt/format.h>

#include "commands/import/classify.hpp"
#include "commands/import/execute/rows.hpp"
#include "commands/import/structure.hpp"
#include "commands/import/text_rules.hpp"
#include "commands/records/support.hpp"
#include "commands/tenants/tenants.hpp"
#include "db/field_key.hpp"

namespace brisel::imports {

namespace {

constexpr std::string_view kDefaultTenantName = "Import";
constexpr std::string_view kByNameSql = "SELECT id FROM tenants WHERE LOWER(TRIM(name)) = LOWER(TRIM(?1))";

std::optional<std::string> first_id(db::Connection& conn, std::string_view sql, std::string_view bound) {
  auto st = conn.prepare(sql);
  if (!st) return std::nullopt;
  st->bind(1, bound);
  auto row = st->step();
  if (!row || !*row) return std::nullopt;
  return st->column_text(0);
}

// The trimmed cell of the client column, when it has one that is not blank.
std::optional<std::string> client_cell(const std::vector<std::string>& cells, std::optional<std::size_t> column) {
  if (!column || *column >= cells.size()) return std::nullopt;
  const std::string_view v = trim(cells[*column]);
  if (v.empty()) return std::nullopt;
  return std::string(v);
}

Result<std::string> find_or_create(TenantDirectory& tenants, std::string_view name) {
  if (auto id = tenants.find(name)) return *id;
  return tenants.create(name);
}

// --- metadata ----------------------------------------------------------------

enum class Target {
  Name,
  Address,
  Email,
  Phone,
  ContactName,
  Website,
  CustomerNumber,
  OpeningHours,
  Drop,
  Secret,
  Custom
};

struct KeyRule {
  std::initializer_list<std::string_view> words;
  Target target;
};

// Tried in this order on the lower-cased key; the first rule with a word in
// the key wins ("kontakt e-mail" is an e-mail, "shopping-portal" a secret).
const KeyRule kKeyRules[] = {
    {{"mandant", "firma", "company"}, Target::Name},
    {{"adresse", "address", "anschrift"}, Target::Address},
    {{"e-mail", "email", "mail"}, Target::Email},
    {{"telefon", "phone", "tel", "fon"}, Target::Phone},
    {{"ansprechpartner", "kontakt", "contact"}, Target::ContactName},
    {{"website", "web", "homepage"}, Target::Website},
    {{"kundennummer", "kunden-nr", "customer_number"}, Target::CustomerNumber},
    {{"öffnungszeiten", "geschäftszeiten", "business hours", "opening hours", "bürozeiten"}, Target::OpeningHours},
    {{"anzahl benutzer", "anzahl geräte", "users", "devices"}, Target::Drop},
    {{"passwort", "password", "kennwort", "passphrase", "schlüssel", "schluessel", "license key", "lizenzschl",
      "secret", "geheim", "token", "api_key", "api key", "apikey", "pin", "wpa", "wlan-key", "psk"},
     Target::Secret},
};

Target target_of(std::string_view lowered_key) {
  for (const auto& rule : kKeyRules) {
    if (contains_any(lowered_key, rule.words)) return rule.target;
  }
  return Target::Custom;
}

std::string_view column_of(Target t) {
  switch (t) {
    case Target::Name:
      return "name";
    case Target::Email:
      return "contact_email";
    case Target::Phone:
      return "contact_phone";
    case Target::ContactName:
      return "contact_name";
    case Target::Website:
      return "website";
    case Target::CustomerNumber:
      return "customer_number";
    case Target::OpeningHours:
      return "opening_hours";
    default:
      return "";
  }
}

// Column names reach the statement text only from this list.
constexpr std::string_view kMetadataColumns[] = {
    "name",         "address",       "zip",           "city",          "country",        "website",
    "contact_name", "contact_email", "contact_phone", "opening_hours", "customer_number"};

struct Update {
  std::string column;
  std::string value;
};

// "Street, 12345 City, Country": address, then zip and city, then country.
void queue_address(std::string_view value, std::vector<Update>& out) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (;;) {
    const std::size_t comma = value.find(',', from);
    parts.emplace_back(
        trim(value.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from)));
    if (comma == std::string_view::npos) break;
    from = comma + 1;
  }
  if (parts.size() < 2) {
    out.push_back({"address", std::string(value)});
    return;
  }
  out.push_back({"address", parts[0]});
  const std::string& second = parts[1];
  const std::size_t space = second.find(' ');
  const std::string head = second.substr(0, space);
  if (all_ascii_digits(head)) {
    out.push_back({"zip", head});
    out.push_back({"city", space == std::string::npos ? std::string() : std::string(trim(second.substr(space + 1)))});
  } else {
    out.push_back({"city", second});
  }
  if (parts.size() >= 3) out.push_back({"country", parts[2]});
}

std::string not_applied(std::string_view column) {
  return fmt::format("E_VALIDATION: metadata field '{}' not applied (existing value kept)", column);
}

Status apply_contact(db::Connection& conn, const core::Key32& key, std::string_view tenant_id, const Update& u,
                     std::vector<std::string>& notes) {
  const std::string plain_col = u.column;
  const std::string enc_col = u.column + "_encrypted";
  auto st = conn.prepare(fmt::format("SELECT {}, {} FROM tenants WHERE id = ?1", plain_col, enc_col));
  if (!st) return fail("E_DB: " + st.error());
  st->bind(1, tenant_id);
  auto row = st->step();
  if (!row) return fail("E_DB: " + row.error());
  std::optional<std::string> current;
  if (*row) {
    std::optional<std::vector<std::uint8_t>> blob;
    if (st->column_type(1) != db::ColumnType::Null) blob = st->column_blob(1);
    current = db::decrypt_text_or_fallback(blob, st->column_text(0), key);
  }
  if (current && !trim(*current).empty()) {
    core::secure_zero(current->data(), current->size());
    notes.push_back(not_applied(plain_col));
    return {};
  }
  auto sealed = commands::record_support::encrypt_contact_field(u.value, key);
  if (!sealed) return fail(std::string("E_CRYPTO: contact encryption failed"));
  if (auto w = conn.execute(fmt::format("UPDATE tenants SET {} = ?1, {} = NULL WHERE id = ?2", enc_col, plain_col),
                            *sealed, tenant_id);
      !w)
    return fail("E_DB: " + w.error());
  return conn.execute("UPDATE tenants SET updated_at = datetime('now') WHERE id = ?1", tenant_id);
}

Status apply_custom_fields(db::Connection& conn, std::string_view tenant_id,
                           const std::vector<std::pair<std::string, std::string>>& fields) {
  // Members in ascending byte order of their names: nlohmann::json keeps them sorted.
  nlohmann::json obj = nlohmann::json::object();
  if (auto st = conn.prepare("SELECT custom_fields FROM tenants WHERE id = ?1")) {
    st->bind(1, tenant_id);
    if (auto row = st->step(); row && *row) {
      if (auto text = st->column_text(0)) {
        auto parsed = nlohmann::json::parse(*text, nullptr, false);
        if (parsed.is_object()) obj = std::move(parsed);
      }
    }
  }
  for (const auto& [k, v] : fields) obj[k] = v;
  return conn.execute("UPDATE tenants SET custom_fields = ?1, updated_at = datetime('now') WHERE id = ?2",
                      obj.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), tenant_id);
}

}  // namespace

std::string sql_name_key(std::string_view name) {
  std::size_t b = 0, e = name.size();
  while (b < e && name[b] == ' ') ++b;
  while (e > b && name[e - 1] == ' ') --e;
  std::string out(name.substr(b, e - b));
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool TenantDirectory::load() {
  if (by_name_) return true;
  if (load_failed_) return false;
  auto st = conn_.prepare("SELECT id, name FROM tenants");
  if (!st) {
    load_failed_ = true;
    return false;
  }
  std::unordered_map<std::string, std::string> map;
  for (;;) {
    auto row = st->step();
    if (!row) {
      load_failed_ = true;
      return false;
    }
    if (!*row) break;
    auto id = st->column_text(0);
    auto name = st->column_text(1);
    if (id && name) map.emplace(sql_name_key(*name), std::move(*id));
  }
  by_name_ = std::move(map);
  return true;
}

std::optional<std::string> TenantDirectory::find(std::string_view name) {
  if (!load()) return first_id(conn_, kByNameSql, name);
  auto it = by_name_->find(sql_name_key(name));
  if (it == by_name_->end()) return std::nullopt;
  return it->second;
}

Result<std::string> TenantDirectory::create(std::string_view name) {
  return create_client(name, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
}

Result<std::string> TenantDirectory::create_client(std::string_view name, std::optional<std::string> contact_name,
                                                   std::optional<std::vector<std::uint8_t>> email,
                                                   std::optional<std::vector<std::uint8_t>> phone,
                                                   std::optional<std::vector<std::uint8_t>> notes) {
  BRISEL_TRY(std::string id, commands::insert_imported_tenant(conn_, {name, std::move(contact_name), std::move(email),
                                                                      std::move(phone), std::move(notes), import_id_}));
  if (by_name_) {
    auto [it, inserted] = by_name_->emplace(sql_name_key(name), id);
    if (inserted) batch_added_.push_back(it->first);
  }
  return id;
}

void TenantDirectory::begin_batch() {
  batch_added_.clear();
  loaded_before_batch_ = by_name_.has_value();
}

void TenantDirectory::keep_batch() { batch_added_.clear(); }

void TenantDirectory::forget_batch() {
  if (!loaded_before_batch_) {
    by_name_.reset();
    load_failed_ = false;
  } else {
    for (const auto& k : batch_added_) by_name_->erase(k);
  }
  batch_added_.clear();
}

std::optional<std::size_t> customer_column(const ImportOptions& options, const std::vector<ColumnMapping>& mappings) {
  const std::string& mode = options.assign_mode;
  if (mode == "auto") return find_client_column(mappings, std::nullopt);
  if (mode == "column") return find_client_column(mappings, options.tenant_column);
  if (mode == "folder" && options.tenant_column) return find_client_column(mappings, options.tenant_column);
  return std::nullopt;
}

std::optional<std::string> customer_in_cell(const ImportOptions& options, std::string_view cell) {
  std::string_view name = trim(cell);
  if (options.assign_mode == "folder") {
    const auto levels = folder_path_levels(cell);
    const std::size_t level = options.folder_level.value_or(0);
    if (level == 0 || level > levels.size()) return std::nullopt;
    name = levels[level - 1];
  }
  if (name.empty() || !is_plausible_tenant_name(name)) return std::nullopt;
  return std::string(name);
}

namespace {

// Where a row that names no customer goes.
Result<std::string> fallback_tenant(TenantDirectory& tenants, const ImportOptions& options) {
  if (options.tenant_id) return *options.tenant_id;
  if (options.tenant_name && !trim(*options.tenant_name).empty()) return find_or_create(tenants, *options.tenant_name);
  return fail(std::string("NO_TENANT_SELECTED"));
}

}  // namespace

Result<std::string> resolve_row_tenant(TenantDirectory& tenants, const ImportOptions& options,
                                       const std::vector<ColumnMapping>& mappings,
                                       const std::vector<std::string>& cells, std::string_view sheet_name) {
  const std::string& mode = options.assign_mode;
  if (mode == "new") {
    const std::string_view name = options.tenant_name ? std::string_view(*options.tenant_name) : kDefaultTenantName;
    return find_or_create(tenants, name);
  }
  if (mode == "select") {
    if (options.tenant_id) return *options.tenant_id;
    return fail(std::string("NO_TENANT_SELECTED"));
  }
  if (mode == "column") {
    const auto column = find_client_column(mappings, options.tenant_column);
    if (!column) return fail(std::string("NO_CLIENT_COLUMN"));
    auto cell = client_cell(cells, column);
    if (!cell) return fail(std::string("EMPTY_TENANT_NAME"));
    if (!is_plausible_tenant_name(*cell)) return fail("IMPLAUSIBLE_TENANT_NAME: " + *cell);
    return find_or_create(tenants, *cell);
  }
  if (mode == "auto" || mode == "sheet" || mode == "folder") {
    const auto column = customer_column(options, mappings);
    if (mode == "folder") {
      if (options.folder_level.value_or(0) == 0) return fail(std::string("NO_FOLDER_LEVEL"));
      if (!column) return fail(std::string("NO_CLIENT_COLUMN"));
    }
    if (auto name = row_customer_name(options, column, sheet_name, cells)) return find_or_create(tenants, *name);
    return fallback_tenant(tenants, options);
  }
  return fail(std::string("UNKNOWN_ASSIGN_MODE"));
}

Result<ClientOutcome> insert_client_row(TenantDirectory& tenants, const core::Key32& key,
                                        const std::vector<std::string>& cells,
                                        const std::vector<ColumnMapping>& mappings,
                                        const std::optional<std::string>& notes) {
  const MappedRow row{cells, mappings};
  auto name = mapped_field_value(row, "ClientName");
  if (!name) name = mapped_field_value(row, "Title");
  if (!name) return fail(std::string("NO_CLIENT_NAME"));
  if (!is_plausible_tenant_name(*name))
    return fail(fmt::format("E_VALIDATION: '{}' is not a plausible client name", *name));
  if (tenants.find(*name)) return ClientOutcome::Existing;
  BRISEL_TRY(auto notes_enc, commands::record_support::seal(notes, key));
  auto email = commands::record_support::encrypt_contact_field(mapped_field_value(row, "Email"), key);
  if (!email) return fail(std::string("E_CRYPTO: contact encryption failed"));
  auto phone = commands::record_support::encrypt_contact_field(mapped_field_value(row, "Phone"), key);
  if (!phone) return fail(std::string("E_CRYPTO: contact encryption failed"));
  BRISEL_CHECK(tenants.create_client(*name, mapped_field_value(row, "ContactPerson"), std::move(*email),
                                     std::move(*phone), std::move(notes_enc)));
  return ClientOutcome::Written;
}

std::optional<std::string> metadata_target_tenant(db::Connection& conn, const ImportOptions& options) {
  if (options.tenant_id) return options.tenant_id;
  if (options.tenant_name) {
    return first_id(conn, "SELECT id FROM tenants WHERE LOWER(name) = LOWER(?1)", *options.tenant_name);
  }
  return std::nullopt;
}

Result<std::vector<std::string>> apply_metadata_sheet(db::Connection& conn, const core::Key32& key,
                                                      const PreparedSheet& sheet, std::string_view tenant_id) {
  std::vector<std::pair<std::string, std::string>> pairs;
  if (sheet.headers.size() >= 2 && !trim(sheet.headers[0]).empty() && !trim(sheet.headers[1]).empty()) {
    pairs.emplace_back(trim(sheet.headers[0]), trim(sheet.headers[1]));
  }
  for (const auto& r : sheet.rows) {
    if (r.size() >= 2) pairs.emplace_back(trim(r[0]), trim(r[1]));
  }

  std::vector<std::string> secret_notes, kept_notes;
  std::vector<Update> updates;
  std::vector<std::pair<std::string, std::string>> custom;
  for (auto& [k, v] : pairs) {
    if (k.empty() || v.empty()) continue;
    const Target target = target_of(lower(k));
    switch (target) {
      case Target::Drop:
        break;
      case Target::Secret:
        secret_notes.push_back(fmt::format(
            "Metadaten-Zeile '{}' uebersprungen: Wert sieht nach einem Geheimnis aus — bitte als Zugang/Lizenz "
            "erfassen (Zusatzfelder sind unverschluesselt)",
            k));
        break;
      case Target::Custom: {
        auto same = std::find_if(custom.begin(), custom.end(), [&](const auto& f) { return f.first == k; });
        if (same != custom.end()) {
          same->second = v;
        } else {
          custom.emplace_back(k, v);
        }
        break;
      }
      case Target::Address:
        queue_address(v, updates);
        break;
      case Target::Name: {
        bool named = false;
        if (auto st = conn.prepare("SELECT name FROM tenants WHERE id = ?1")) {
          st->bind(1, tenant_id);
          if (auto row = st->step(); row && *row) named = !st->column_text(0).value_or("").empty();
        }
        if (!named) updates.push_back({"name", v});
        break;
      }
      default:
        updates.push_back({std::string(column_of(target)), v});
        break;
    }
  }

  for (const auto& u : updates) {
    if (std::find(std::begin(kMetadataColumns), std::end(kMetadataColumns), u.column) == std::end(kMetadataColumns)) {
      return fail("INVALID_FIELD: " + u.column);
    }
    if (u.column == "contact_email" || u.column == "contact_phone") {
      BRISEL_CHECK(apply_contact(conn, key, tenant_id, u, kept_notes));
      continue;
    }
    BRISEL_CHECK(conn.execute(fmt::format("UPDATE tenants SET {0} = ?1, updated_at = datetime('now') WHERE id = ?2 "
                                          "AND ({0} IS NULL OR TRIM({0}) = '')",
                                          u.column),
                              u.value, tenant_id));
    if (conn.changes() == 0) kept_notes.push_back(not_applied(u.column));
  }
  if (!custom.empty()) BRISEL_CHECK(apply_custom_fields(conn, tenant_id, custom));

  secret_notes.insert(secret_notes.end(), kept_notes.begin(), kept_notes.end());
  return secret_notes;
}

}  // namespace brisel::imports
