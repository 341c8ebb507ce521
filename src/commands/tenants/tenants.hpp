#pragma once
// Tenants: the customer records of a vault and everything that files other
// records under them (merging, logos, browser intake, sender matching).
//
// Contact e-mail, contact phone and notes are stored only in their
// `_encrypted` columns under the field key; the plain columns of the same
// names are legacy values that the readers show only as a fallback and that
// the unlock clean-up seals.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app_state.hpp"
#include "brisel/core/secret.hpp"
#include "db/connection.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::dispatch {
class Registry;
}

namespace brisel::commands {

inline constexpr std::string_view kTenantHoldRefusal =
    "E_FORBIDDEN: tenant is under an active legal hold and cannot be deleted";

// --- record and reads ------------------------------------------------------

Result<Json> get_tenants(AppState& state);
Result<Json> load_tenant(const std::string& id, AppState& state);
// The Tenant answer object of one row of the tenant SELECT.
Result<Json> read_tenant_row(const db::Statement& row, const core::Key32& field_key);

// --- create and update -----------------------------------------------------

Result<std::optional<std::string>> find_tenant_id_by_name(db::Connection& conn, std::string_view name);
// A tenant created by an import, on a connection the caller holds (inside
// the import's transaction): the name as given, the contact data already
// sealed (the plain twins stay NULL), the import id that its undo follows and
// a fresh sync id. No audit entry: an import records itself in its history.
// Answers the new id or the database error's text.
struct ImportedTenant {
  std::string_view name;
  std::optional<std::string> contact_name;
  std::optional<std::vector<std::uint8_t>> contact_email_encrypted;
  std::optional<std::vector<std::uint8_t>> contact_phone_encrypted;
  std::optional<std::vector<std::uint8_t>> notes_encrypted;
  std::string_view import_id;
};
Result<std::string> insert_imported_tenant(db::Connection& conn, const ImportedTenant& tenant);
Result<Json> create_tenant(AppState& state, const Json& input);
Result<Json> update_tenant(AppState& state, const std::string& id, const Json& input);
// Field names of SET clauses, `_encrypted` suffixes removed.
std::vector<std::string> changed_field_names(const std::vector<std::string>& clauses);

// --- contact sealing -------------------------------------------------------

struct ContactSealItem {
  std::optional<std::string> plaintext;
  std::string column;
  std::optional<std::vector<std::uint8_t>> sealed;
};
struct SealOutcome {
  std::uint64_t plaintext_cleared = 0;
  std::uint64_t copies_written = 0;
};
struct ContactCleanupReport {
  std::uint64_t plaintext_cleared = 0;
  std::uint64_t copies_written = 0;
  std::uint64_t tenants_kept = 0;
  std::uint64_t snapshots_cleaned = 0;
  std::uint64_t snapshots_kept = 0;
};
inline constexpr std::string_view kContactCleanupMarker = "tenant_contact_plaintext_cleanup_v1";

Result<SealOutcome> seal_contact_pii(db::Connection& conn, const core::Key32& field_key, std::string_view tenant_id,
                                     const ContactSealItem& email, const ContactSealItem& phone);
// Run once per unlock on the freshly opened connection.
Result<ContactCleanupReport> cleanup_contact_pii(db::Connection& conn, const core::Key32& field_key);

// --- delete, merge, favourites ---------------------------------------------

Result<std::string> snapshot_tenant_json(db::Connection& conn, std::string_view tenant_id);
Result<Json> delete_tenant(AppState& state, const std::string& id);
Result<std::int64_t> merge_tenant_rows(db::Connection& conn, std::string_view source_id, std::string_view target_id,
                                       const core::Key32& field_key);
Result<Json> merge_tenants(AppState& state, const std::string& source_id, const std::string& target_id);
Result<Json> toggle_favorite(AppState& state, const std::string& id);

// --- logos -----------------------------------------------------------------

Result<Json> upload_tenant_logo(AppState& state, const std::string& tenant_id, const std::string& source_path);
Result<Json> remove_tenant_logo(AppState& state, const std::string& tenant_id);

// --- browser intake --------------------------------------------------------

std::string host_label_from_url(std::string_view url);
Result<Json> get_tenants_for_extension(AppState& state);
Result<Json> save_from_browser(AppState& state, const Json& input);

// --- sender matching -------------------------------------------------------

std::optional<std::string> lookup_sender_tenant(AppState& state, std::string_view sender);
std::optional<std::string> assign_tenant_from_sender(db::Connection& conn, const core::Key32& field_key,
                                                     std::string_view sender);

// The tenants' contact addresses, opened and normalised once for many
// lookups; the addresses are wiped when the directory goes.
class SenderDirectory {
 public:
  // None when the tenants cannot be read.
  static std::optional<SenderDirectory> load(db::Connection& conn, const core::Key32& field_key);
  std::optional<std::string> tenant_of(std::string_view sender) const;

  SenderDirectory(SenderDirectory&&) = default;
  SenderDirectory& operator=(SenderDirectory&& other) noexcept;
  SenderDirectory(const SenderDirectory&) = delete;
  SenderDirectory& operator=(const SenderDirectory&) = delete;
  ~SenderDirectory();

 private:
  SenderDirectory() = default;
  void wipe();
  std::vector<std::pair<std::string, std::string>> contacts_;  // tenant id, normalised address
};

// The sender lookups of one mail fetch: the directory is loaded at the first
// lookup (under the vault lock, taken and released here) and kept until the
// run ends, so a fetch opens every contact address once, not once per mail.
class SenderLookups {
 public:
  explicit SenderLookups(AppState& state) : state_(state) {}
  std::optional<std::string> tenant_of(std::string_view sender);

 private:
  AppState& state_;
  std::optional<SenderDirectory> directory_;
};

// Lower-casing of the Latin scripts.
std::string lower_unicode(std::string_view s);

void register_tenants_subsystem(dispatch::Registry& r);

}  // namespace brisel::commands
