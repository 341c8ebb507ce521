// Tenant logos: image files in the data directory's logos folder.
#include <algorithm>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "commands/tenants/tenants.hpp"
#include "fs/safe_file.hpp"
#include "logging.hpp"
#include "paths.hpp"

namespace brisel::commands {
namespace {

namespace fs = std::filesystem;
// Stores an image as a tenant's logo and removes it again. An upload checks extension, size, id
// and tenant, writes the file under the tenant's id into the logos folder and then puts its path
// into logo_path. A removal reads that path back, deletes the file and clears the column. In both
// cases the file is dealt with before the column changes.
constexpr std::string_view kLog = "brisel_lib::commands::tenants::features";
constexpr std::uintmax_t kMaxLogoBytes = 5'242'880;
constexpr std::string_view kAccepted[] = {"png", "jpg", "gif", "svg", "ico", "jpeg", "webp"};

// The file name's extension in lower case, "png" when it has none.
std::string logo_extension(const std::string& source) {
  const std::string name = fs::path(source).filename().string();
  if (name.empty() || name == "..") return "png";
  const auto dot = name.rfind('.');
  // A leading dot does not start an extension, so '.png' and 'logo' both give png. 'Logo.JPG'
  // gives jpg in the end, and 'logo.' gives an empty string, which the upload refuses.
  if (dot == std::string::npos || dot == 0) return "png";
  std::string ext = name.substr(dot + 1);
  // std::tolower is undefined for negative values other than EOF, which a plain char above 127 can
  // be, hence the cast.
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// Only plain ids name a file, so no logo is written outside the folder.
bool is_plain_id(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
  return true;
}

}  // namespace

Result<Json> upload_tenant_logo(AppState& state, const std::string& tenant_id, const std::string& source_path) {
  const fs::path logos = paths::resolve_data_dir() / "logos";
  BRISEL_CHECK(paths::create_dir_all(logos));
  const std::string ext = logo_extension(source_path);
  if (std::find(std::begin(kAccepted), std::end(kAccepted), ext) == std::end(kAccepted))
    return fail(AppError::validation("only image formats allowed (PNG, JPG, GIF, SVG, WebP)").text());
  // Read once from one descriptor: a path swapped after the checks cannot
  // change what is stored.
  BRISEL_TRY(auto bytes, files::read_source_file(source_path, kMaxLogoBytes,
                                                 AppError::validation("logo must not exceed 5 MB").text()));
  if (!is_plain_id(tenant_id)) return fail(AppError::validation("invalid tenant id").text());
  {
    // The lock is held for this block only, not while the file is written; it is taken again below
    // for the update.
    BRISEL_TRY(auto db, lock_vault_db(state));
    BRISEL_TRY(auto exists, db.conn.query_int("SELECT COUNT(*) FROM tenants WHERE id = ?1", tenant_id));
    if (exists.value_or(0) == 0) return fail(AppError::not_found("tenant not found").text());
  }
  const fs::path target = logos / fmt::format("{}.{}", tenant_id, ext);
  // A failed write returns here, so logo_path keeps its old value instead of naming a file that
  // was not stored.
  BRISEL_CHECK(files::write_file(target, std::string_view(bytes)));
  const std::string stored = paths::path_text(target);
  BRISEL_TRY(auto db, lock_vault_db(state));
  BRISEL_CHECK(db.conn.execute("UPDATE tenants SET logo_path = ?1, updated_at = datetime('now') WHERE id = ?2", stored,
                               tenant_id));
  return Json(stored);
}

Result<Json> remove_tenant_logo(AppState& state, const std::string& tenant_id) {
  BRISEL_TRY(auto db, lock_vault_db(state));
  if (auto st = db.conn.prepare("SELECT logo_path FROM tenants WHERE id = ?1")) {
    st->bind(1, tenant_id);
    auto row = st->step();
    if (row && *row && st->column_type(0) == db::ColumnType::Text) {
      const fs::path stored(*st->column_text(0));
      // Comparing normalised paths means that, with the data directory at /data,
      // /data/logos/../x.png counts as lying in /data and is left alone.
      const auto logos = (paths::resolve_data_dir() / "logos").lexically_normal();
      // Only files of the logos folder are ever deleted.
      if (stored.is_absolute() && stored.lexically_normal().parent_path() == logos) {
        std::error_code ec;
        // fs::remove returns false without setting ec when the file does not exist, so that case
        // gets its own text. Neither failure ends the call: a warning is logged and logo_path is
        // still cleared.
        if (!fs::remove(stored, ec) || ec) {
          const std::string why = ec ? fmt::format("{} (os error {})", ec.message(), ec.value())
                                     : std::string("No such file or directory (os error 2)");
          logging::warn(kLog, "Altes Logo loeschen fehlgeschlagen: {}", why);
        }
      } else {
        logging::warn(kLog, "Altes Logo loeschen fehlgeschlagen: {}", "path outside the logos folder");
      }
    }
  }
  BRISEL_CHECK(db.conn.execute("UPDATE tenants SET logo_path = NULL, updated_at = datetime('now') WHERE id = ?1",
                               tenant_id));
  return Json(nullptr);
}

}  // namespace brisel::commands
