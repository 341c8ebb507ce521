#pragma once
// A data directory per test, commands through the real dispatcher, and one
// vault set up once per program and copied into each test that needs it (a
// set-up costs three Argon2 derivations; a copy costs nothing).
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>

#include "app_state.hpp"
#include "commands/auth/helpers.hpp"
#include "paths.hpp"
#include "support/open_vault.hpp"

namespace brisel::test {

inline constexpr const char* kPassword = "Korrekt-Pferd-Batterie-42!";
inline constexpr const char* kOtherPassword = "Anderes-Tresor-Passwort-99?";

class Session {
 public:
  Session() { paths::set_data_dir_override(dir_.path()); }
  ~Session() {
    // Never the user's own data directory: a stray lookup after a session
    // finds nothing.
    paths::set_data_dir_override(fs::path("/nonexistent/brisel-test-no-data-dir"));
    commands::auth::set_lockout_clock_for_tests({});
  }

  Result<Json> call(const std::string& cmd, Json payload = Json::object()) {
    return call_through(dispatcher_, cmd, std::move(payload));
  }
  const fs::path& dir() const { return dir_.path(); }
  nlohmann::json vault_json(const fs::path& folder = {}) const {
    return nlohmann::json::parse(read_file((folder.empty() ? dir() : folder) / "vault.json"));
  }
  void write_vault_json(const nlohmann::json& j) const { write_file(dir() / "vault.json", j.dump(2)); }
  nlohmann::json lockout() const { return nlohmann::json::parse(read_file(dir() / "lockout.json")); }
  bool is_open() { return static_cast<bool>(**app.db.lock()); }
  bool has_field_key() { return (**app.field_key.lock()).has_value(); }
  bool has_pending() { return (**app.pending_unlock.lock()).has_value(); }
  db::Connection& conn() { return ***app.db.lock(); }

  AppState app;

 private:
  TempDir dir_;
  TimerState timers_;
  SyncServerState sync_;
  dispatch::Context ctx_{app, timers_, sync_};
  dispatch::Dispatcher dispatcher_{ctx_, dispatch::command_registry(), 4};
};

// The folder of a vault set up with kPassword and locked again; made before
// the first test runs and removed at the end of the program.
const fs::path& template_vault();
// The keys of that vault, captured at its set-up.
const core::Key32& template_db_key();
const core::Key32& template_field_key();
// A session whose data directory holds a copy of that vault (locked).
inline void copy_template_into(const Session& s) {
  fs::copy(template_vault(), s.dir(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

}  // namespace brisel::test
