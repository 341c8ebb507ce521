// The encrypted export file and its two commands.
//
//   offset 0    10 bytes  "BRISELEXP1"
//   offset 10   16 bytes  Argon2id salt, new for every file
//   offset 26   12 bytes  AES-GCM nonce
//   offset 38    n bytes  ciphertext of the compact JSON document
//   offset 38+n 16 bytes  tag
// The file key is derive_key(password as entered, salt); it lives only for
// the one encryption or decryption (Key32 wipes itself).
#include <algorithm>
#include <array>
#include <filesystem>

#include "brisel/core/crypto.hpp"
#include "brisel/core/crypto_nonce.hpp"
#include "brisel/core/decryptor.hpp"
#include "brisel/core/unicode.hpp"
#include "brisel/core/wipe.hpp"
#include "commands/audit/audit_writer.hpp"
#include "commands/export/export.hpp"
#include "dates/clock.hpp"
#include "fs/safe_file.hpp"
#include "fs/stamped_name.hpp"
#include "json/depth.hpp"
#include "logging.hpp"
#include "paths.hpp"

namespace brisel::commands::exports {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMinPasswordChars = 12;
// The reader refuses a document nesting 128 levels or more.
constexpr std::size_t kMaxExportDepth = 127;

constexpr std::string_view kShortPassword = "E_VALIDATION: export password must have at least 12 characters";
constexpr std::string_view kNotExportFile = "E_VALIDATION: not a BRISEL encrypted export file";
constexpr std::string_view kWrongPassword = "E_CRYPTO: wrong password or corrupt export file";
constexpr std::string_view kCorruptContent = "E_VALIDATION: corrupt export content";
// The file's bytes are held while the plaintext and then the parsed document
// are made beside them: the bound keeps the three within reach of a desktop.
constexpr std::uint64_t kMaxExportFileBytes = std::uint64_t{2} << 30;
constexpr std::string_view kExportTooLarge = "E_IO: the export file is larger than 2 GiB";

}  // namespace

Result<std::vector<std::uint8_t>> write_encrypted_export_with(std::span<const std::uint8_t> plaintext,
                                                              std::string_view password,
                                                              std::span<const std::uint8_t, 16> salt,
                                                              std::span<const std::uint8_t, 12> nonce) {
  std::vector<std::uint8_t> sealed;
  {
    auto key = core::derive_key(core::bytes_of(password), salt);
    if (!key) return fail(key.error().text());
    auto enc = core::encrypt_bytes_with_nonce(plaintext, *key, nonce);
    if (!enc) return fail(enc.error().text());
    sealed = std::move(*enc);
  }
  std::vector<std::uint8_t> out;
  out.reserve(kExportHeaderLen + sealed.size());
  out.insert(out.end(), kExportMagic.begin(), kExportMagic.end());
  out.insert(out.end(), salt.begin(), salt.end());
  out.insert(out.end(), sealed.begin(), sealed.end());
  return out;
}

Result<std::vector<std::uint8_t>> write_encrypted_export(std::span<const std::uint8_t> plaintext,
                                                         std::string_view password) {
  std::array<std::uint8_t, 16> salt{};
  std::array<std::uint8_t, 12> nonce{};
  core::random_bytes(salt);
  core::random_bytes(nonce);
  return write_encrypted_export_with(plaintext, password, salt, nonce);
}

Result<std::string> read_encrypted_export(std::span<const std::uint8_t> file, std::string_view password) {
  if (file.size() < kMinExportFileLen || !std::equal(kExportMagic.begin(), kExportMagic.end(), file.begin()))
    return fail(std::string(kNotExportFile));
  const auto salt = file.subspan<10, 16>();
  auto key = core::derive_key(core::bytes_of(password), salt);
  if (!key) return fail(key.error().text());
  // Straight into the answer's text: a file of a gigabyte is not held twice.
  std::string plain;
  if (!core::Decryptor(*key).decrypt_into(file.subspan(kExportHeaderLen), plain))
    return fail(std::string(kWrongPassword));
  return plain;
}

Result<Json> export_data_encrypted(AppState& state, const ExportOptions& options, std::string_view password) {
  if (core::code_point_count(password) < kMinPasswordChars) return fail(std::string(kShortPassword));
  BRISEL_TRY(auto doc, build_export_document_locked(state, options));
  // The document holds every secret of the export in the clear: its tree and
  // its text live only until it is sealed, whether or not the sealing
  // succeeds, and are zeroed before they are freed.
  Json tree = export_document_json(std::move(doc));
  std::string text = export_document_text(tree);
  wipe_export_document(tree);
  auto sealed = write_encrypted_export(core::bytes_of(text), password);
  core::wipe_string(text);
  BRISEL_TRY(const auto bytes, std::move(sealed));

  const fs::path folder = paths::resolve_data_dir() / "exports";
  BRISEL_CHECK(paths::create_dir_all(folder));
  BRISEL_TRY(const fs::path target, files::stamped_file_path(folder, "brisel-export-", dates::now(), ".briselexp"));
  const std::string name = paths::path_text(target.filename());
  BRISEL_CHECK(files::write_file(target, std::span<const std::uint8_t>(bytes)));

  if (auto r = write_audit_entry(state.db, "exported", "export", "", name, "encrypted export file"); !r)
    logging::warn(kLogTarget, "Audit log warning: {}", r.error());
  return Json(paths::path_text(target));
}

Result<Json> decrypt_export_file(AppState& state, std::string_view path, std::string_view password) {
  const fs::path file{std::string(path)};
  // Regular files only, opened without blocking: a FIFO, a device or a folder
  // is refused at once instead of holding the command thread or memory.
  auto raw = files::read_source_file(file, kMaxExportFileBytes, kExportTooLarge);
  if (!raw) {
    constexpr std::string_view kIo = "E_IO: ";
    const std::string_view why =
        raw.error().starts_with(kIo) ? std::string_view(raw.error()).substr(kIo.size()) : std::string_view(raw.error());
    return fail("E_IO: cannot read file: " + std::string(why));
  }
  auto text = read_encrypted_export(core::bytes_of(*raw), password);
  raw->clear();
  raw->shrink_to_fit();
  if (!text) return fail(text.error());
  const bool too_deep = json_text_too_deep(*text, kMaxExportDepth);
  Json value = too_deep ? Json(Json::value_t::discarded) : Json::parse(*text, nullptr, false);
  core::wipe_string(*text);
  if (value.is_discarded()) return fail(std::string(kCorruptContent));

  const std::string name = paths::path_text(file.filename());
  bool open = false;
  if (auto guard = state.db.lock()) open = static_cast<bool>(**guard);
  if (open) {
    if (auto r = record_security_event(state.db, "EXPORT_DECRYPTED", "medium", "export", "", name,
                                       "Encrypted export file decrypted (bulk cleartext access)");
        !r)
      logging::warn(kLogTarget, "Audit log warning: {}", r.error());
  } else {
    logging::warn(kLogTarget, "SECURITY: encrypted export decrypted while vault locked: {}", name);
  }
  return value;
}

}  // namespace brisel::commands::exports
