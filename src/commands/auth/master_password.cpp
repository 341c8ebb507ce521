/*
 * Answers whether the default vault still needs its set-up, rates a candidate password, and
 * creates the vault. Set-up checks the password, moves leftovers of an earlier attempt aside,
 * creates the database, writes vault.json and installs the session, in that order. A failure
 * between the database and vault.json leaves a database without metadata, which the next set-up
 * sets aside. The registration at the end also binds unlock and lock from login.cpp.
 */
#include "commands/auth/master_password.hpp"

#include <sys/stat.h>

#include <ctime>
#include <mutex>

#include <fmt/format.h>

#include "brisel/core/password_strength.hpp"
#include "commands/auth/helpers.hpp"
#include "commands/auth/login.hpp"
#include "commands/auth/session.hpp"
#include "dispatch/dispatcher.hpp"
#include "logging.hpp"
#include "paths.hpp"

namespace brisel::commands {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "brisel_lib::commands::auth::master_password";
constexpr std::string_view kSetupConflict =
    "E_CONFLICT: a vault already exists \u2014 setup refused to protect existing data. Unlock with your master "
    "password instead";

// lstat looks at the link itself, so a dangling symlink counts as present and gets renamed like a
// file. A failing lstat of whatever cause reads as absent.
bool exists_no_follow(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0;
}

// Parsing runs without exceptions: broken JSON yields a discarded value, which is not an object.
// Unreadable, broken or flagless metadata therefore counts as a finished vault, and set-up refuses
// to touch it.
bool holds_unfinished_onboarding(const fs::path& meta_path) {
  auto text = paths::read_text_file(meta_path);
  if (!text) return false;
  const auto value = nlohmann::json::parse(*text, nullptr, false);
  if (!value.is_object()) return false;
  const auto it = value.find("onboarding_complete");
  return it != value.end() && it->is_boolean() && !it->get<bool>();
}

// The files of a vault that can no longer be opened are never deleted: they
// are renamed to "<name>.abandoned-<UTC time>" (one suffix for all, counted
// up when taken), the metadata last, so a failure half-way leaves the
// metadata that still explains the remaining files.
Status set_aside(const fs::path& dir, bool with_metadata) {
  std::vector<std::string> names = {"brisel.db", "brisel.db-wal", "brisel.db-shm"};
  if (with_metadata) names.push_back("vault.json");
  // Names without a file are dropped first, because rename would fail on them; with none left
  // there is nothing to do and the answer is success.
  std::erase_if(names, [&](const std::string& n) { return !exists_no_follow(dir / n); });
  if (names.empty()) return {};

  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  const std::string stamp = fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                                        tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string suffix;
  // In the first second of 2025 the suffix is ".abandoned-20250101T000000Z"; if one of the names
  // already exists with it, "-2" is appended, then "-3". The check matters because rename would
  // silently replace an existing target.
  for (int n = 1;; ++n) {
    suffix = ".abandoned-" + stamp + (n == 1 ? "" : fmt::format("-{}", n));
    bool taken = false;
    for (const auto& name : names) taken = taken || exists_no_follow(dir / (name + suffix));
    if (!taken) break;
  }
  for (const auto& name : names) {
    // Files renamed before the failing one keep their new names. A repeated set-up picks up just
    // those still in place.
    if (std::rename((dir / name).c_str(), (dir / (name + suffix)).c_str()) != 0) {
      return fail("E_IO: removing incomplete onboarding db failed: " + paths::os_error_text(errno));
    }
    logging::warn(kLogTarget, "Unvollstaendiges Onboarding: {} beiseitegelegt als {}", name, name + suffix);
  }
  return {};
}

// Upper bounds are inclusive: 50 is "mittel", 51 "stark", 76 "sehr stark". The label looks at the
// score alone, so a short password can read "stark" while meets_minimum is false because it has
// under 12 bytes.
std::string_view strength_label(int score) {
  if (score <= 25) return "schwach";
  if (score <= 50) return "mittel";
  if (score <= 75) return "stark";
  return "sehr stark";
}

}  // namespace

Json check_first_run() {
  const auto meta_path = paths::resolve_data_dir() / "vault.json";
  struct stat st{};
  if (::stat(meta_path.c_str(), &st) != 0) return true;
  return holds_unfinished_onboarding(meta_path);
}

Json check_password_strength(const std::string& password) {
  const int score = core::password_strength_score(password);
  Json out = Json::object();
  out["score"] = score;
  out["label"] = strength_label(score);
  out["meets_minimum"] = auth::meets_master_password_minimum(password);
  return out;
}

Result<Json> setup_master_password(AppState& state, const std::string& password) {
  if (!auth::meets_master_password_minimum(password)) return fail(std::string(auth::kPasswordTooWeak));
  const fs::path dir = paths::resolve_data_dir();
  BRISEL_CHECK(paths::create_dir_all(dir));
  BRISEL_CHECK(paths::create_dir_all(dir / "attachments"));
  BRISEL_CHECK(paths::create_dir_all(dir / "backups"));

  std::lock_guard<std::mutex> files(auth::VAULT_FILES_LOCK);  // no restore meanwhile
  // VAULT_FILES_LOCK comes before this one, as their declarations demand. Both stay held until the
  // session is installed.
  std::lock_guard<std::mutex> hold(auth::VAULT_JSON_LOCK);
  const fs::path meta_path = dir / "vault.json";
  struct stat st{};
  if (::stat(meta_path.c_str(), &st) == 0) {
    if (!holds_unfinished_onboarding(meta_path)) return fail(std::string(kSetupConflict));
    // The old vault.json holds the only wrapped copy of the old database's
    // key: both are kept aside together, never deleted.
    BRISEL_CHECK(set_aside(dir, true));
  } else {
    // A database without its vault.json (a set-up that failed after creating
    // it) cannot be opened by anyone; it would only block the new one.
    BRISEL_CHECK(set_aside(dir, false));
  }

  BRISEL_TRY(auto vault, auth::create_new_vault(dir / "brisel.db", password, ""));
  // create_new_vault leaves this member out. While it is false, check_first_run keeps answering
  // true and set-up may start over.
  vault.meta["onboarding_complete"] = false;
  BRISEL_CHECK(auth::write_vault_json(dir, vault.meta));
  // The session is installed after vault.json has been written, so a failed write returns its
  // error without leaving a vault open.
  BRISEL_CHECK(install_session(state, std::move(vault.conn), vault.field_key, dir));
  return Json(nullptr);
}

void register_auth_commands(dispatch::Registry& r) {
  r.sync("check_first_run", [](dispatch::Context&, const dispatch::ArgReader&) -> Result<Json> {
    return check_first_run();
  });
  r.sync("check_password_strength", [](dispatch::Context&, const dispatch::ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto password, a.text("password"));
    return check_password_strength(password);
  });
  // Set-up and unlock derive keys and are registered as async; the other three commands are sync.
  r.async("setup_master_password", [](dispatch::Context& ctx, const dispatch::ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto password, a.text("password"));
    return setup_master_password(ctx.app, password);
  });
  r.async("unlock", [](dispatch::Context& ctx, const dispatch::ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto password, a.text("password"));
    return unlock(ctx.app, password);
  });
  r.sync("lock", [](dispatch::Context& ctx, const dispatch::ArgReader&) -> Result<Json> { return lock(ctx.app); });
}

}  // namespace brisel::commands
