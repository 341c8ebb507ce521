#pragma once
// The export document: chosen record kinds of the vault as one JSON object,
// one list of row objects per kind (a section), optionally limited to one
// tenant, with the stored secrets in clear, masked or left out. export_data
// answers it; export_data_encrypted writes its compact JSON text into a
// password-encrypted file (export_file.cpp), which decrypt_export_file reads
// back with the password alone, also while the vault is locked.
//
// Row objects list their members in ascending byte order of the names;
// sections keep their statement's row order.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app_state.hpp"
#include "brisel/core/secret.hpp"
#include "db/connection.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::dispatch {
class ArgReader;
}

namespace brisel::commands::exports {

inline constexpr std::string_view kLogTarget = "brisel_lib::commands::export";

struct ExportOptions {
  // Absent or null: every tenant. An empty text is an id like any other.
  std::optional<std::string> tenant_id;
  bool include_credentials = false;
  bool include_licenses = false;
  bool include_contracts = false;
  // Also risk assessments, backup solutions and infra connections.
  bool include_infrastructure = false;
  bool include_documents = false;
  bool include_time_entries = false;
  // "cleartext", "masked", "none"; any other text hides the secrets but
  // keeps knowledge-base contents.
  std::string passwords_mode;
  bool include_tickets = false;
  bool include_audit_log = false;
};

// The argument `options`: an object with the field names, or an array of 8,
// 9 or 10 values in field order (missing trailing booleans false).
Result<ExportOptions> read_export_options(const dispatch::ArgReader& a, std::string_view key);

using Rows = std::vector<Json>;

struct ExportDocument {
  Rows tenants, credentials, licenses, contracts, infrastructure, documents, time_entries, risk_assessments,
      backup_solutions, infra_connections, tickets, audit_log, kb_articles;
};

// "'" before a text whose first non-White_Space character is =, + , - or @
// (spreadsheets would run it as a formula); any other text unchanged.
std::string escape_formula_text(std::string_view text);
// The sealed notes when they decrypt to text, else the plain ones, escaped.
std::optional<std::string> export_notes_text(const std::optional<std::vector<std::uint8_t>>& blob,
                                             std::optional<std::string> plain, const core::Key32& field_key);

// A sealed column read by query_export_rows: taken as the member `member`
// when it decrypts to text (escaped like the rest), never a member itself.
struct SealedTwin {
  std::string_view column;
  std::string_view member;
};

// The generic section reader: one member per result column, named by it.
// INTEGER → integer, REAL → number (null when not finite), TEXT → escaped
// string, BLOB → "[binary]", NULL → null. `param` is bound as ?1.
Result<Rows> query_export_rows(db::Connection& conn, std::string_view sql, const std::optional<std::string>& param,
                               const core::Key32* field_key = nullptr, std::span<const SealedTwin> twins = {});

// The selected sections alone, in the document's order (no audit entry).
Result<ExportDocument> build_export_document_sections(db::Connection& conn, const core::Key32& field_key,
                                                      const ExportOptions& options);
// Runs the selected sections on the connection the caller holds and writes
// the export's audit entry on it. A statement that fails ends the build with
// the database's text and no audit entry.
Result<ExportDocument> build_export_document(db::Connection& conn, const core::Key32& field_key,
                                             const ExportOptions& options);
// The same under the state's locks: the field key, then db for the build
// (released before the caller serialises).
Result<ExportDocument> build_export_document_locked(AppState& state, const ExportOptions& options);
// The document as its JSON object: the thirteen lists in their order,
// tickets, audit_log and kb_articles left out when empty.
Json export_document_json(ExportDocument doc);
// Compact JSON text, as dump(-1, ' ', false, replace) writes it (invalid
// UTF-8 becomes U+FFFD), grown through the wiping writer of answers: no
// copy of the text is left behind as its buffer grows.
std::string export_document_text(const Json& doc);
// Zeros every text of the document (the secrets it opened) before it is
// freed.
void wipe_export_document(Json& doc);

// The audit details of a build: "mode: {mode}, tenant: None" or
// `tenant: Some("{id}")` with quotes, backslashes and controls escaped.
std::string export_audit_details(const ExportOptions& options);

Result<Json> export_data(AppState& state, const ExportOptions& options);
Result<Json> export_data_encrypted(AppState& state, const ExportOptions& options, std::string_view password);
Result<Json> decrypt_export_file(AppState& state, std::string_view path, std::string_view password);

// The encrypted export file: "BRISELEXP1", 16 salt bytes, then what
// AES-256-GCM with the Argon2id key of (password, salt) gives for the
// plaintext: 12-byte nonce, ciphertext, 16-byte tag.
inline constexpr std::string_view kExportMagic = "BRISELEXP1";
inline constexpr std::size_t kExportHeaderLen = 10 + 16;
inline constexpr std::size_t kMinExportFileLen = kExportHeaderLen + 12 + 16;  // 54
// The layout with salt and nonce given (known-answer tests); key derived
// here and wiped after use. The nonce must never repeat under one key.
Result<std::vector<std::uint8_t>> write_encrypted_export_with(std::span<const std::uint8_t> plaintext,
                                                              std::string_view password,
                                                              std::span<const std::uint8_t, 16> salt,
                                                              std::span<const std::uint8_t, 12> nonce);
// The same with salt and nonce drawn from the system's random source.
Result<std::vector<std::uint8_t>> write_encrypted_export(std::span<const std::uint8_t> plaintext,
                                                         std::string_view password);
// The plaintext of the file bytes, or the refusal texts of decrypt_export_file.
Result<std::string> read_encrypted_export(std::span<const std::uint8_t> file, std::string_view password);

}  // namespace brisel::commands::exports
