#pragma once
// Shared state of the commands. Each member sits behind its own mutex; no lock
// covers a whole object. Lock order where two are held: backup_run, then db,
// then field_key.
// A member whose guard is released while an exception unwinds is poisoned for
// the rest of the process: every later access answers kPoisonText.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "brisel/core/secret.hpp"
#include "db/connection.hpp"
#include "errors.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel {

template <class T>
class Guarded {
 public:
  class Lock {
   public:
    Lock(Lock&& o) noexcept = default;
    ~Lock() {
      if (owner_ && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_entry_) owner_->poisoned_ = true;
    }
    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }

   private:
    friend class Guarded;
    explicit Lock(Guarded* g) : owner_(g), lock_(g->mutex_), exceptions_at_entry_(std::uncaught_exceptions()) {}
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_entry_;
  };

  Guarded() = default;
  explicit Guarded(T initial) : value_(std::move(initial)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // The member, or the poison text (the mutex is released before returning).
  Result<Lock> lock() {
    Lock l(this);
    if (poisoned_) return fail(std::string(kPoisonText));
    return l;
  }
  // Tests: mark as poisoned as a failing task would.
  void poison_for_test() {
    std::lock_guard<std::mutex> g(mutex_);
    poisoned_ = true;
  }

 private:
  std::mutex mutex_;
  T value_{};
  bool poisoned_ = false;
};

// An opened vault connection and its field key, held while a second factor is
// outstanding, with the folder of that vault (its vault.json and brisel.db).
struct PendingUnlock {
  db::Connection conn;
  core::Key32 field_key;
  std::filesystem::path vault_dir;
  // Wrong second-factor codes sent for this unlock; the limit drops it.
  std::uint32_t wrong_codes = 0;
};

namespace imports {
struct LoadedImport;
}

// The import pipeline's one-entry cache of the last file it read: the key is
// the path text, the modification time in nanoseconds and the size. The
// entry is immutable once stored; every caller gets the same shared copy.
struct ImportCache {
  std::string key;
  std::shared_ptr<const imports::LoadedImport> loaded;
};

struct AppState {
  Guarded<std::unique_ptr<db::Connection>> db;
  Guarded<std::optional<PendingUnlock>> pending_unlock;
  // Set when the pending unlock was dropped after too many wrong codes, until
  // the next one is parked: a late code then answers "unlock again".
  Guarded<bool> second_factor_exhausted;
  Guarded<std::optional<ImportCache>> import_cache;
  Guarded<std::optional<core::Key32>> field_key;
  Guarded<std::optional<core::Key32>> recovery_db_key;
  // The folder of the vault whose connection is in db: the data directory for
  // the default vault, a vault- folder after a switch. Commands that rewrite
  // the open vault's vault.json use this folder, never a guess.
  Guarded<std::optional<std::filesystem::path>> vault_dir;
  // Held by a backup from choosing its file's name to writing its manifest,
  // so two never write into a backups folder at once (each clears the parts
  // that earlier runs left). Taken before db, never while db is held.
  std::mutex backup_run;
};

// One closed interval of a live timer.
struct CompletedBlock {
  std::chrono::system_clock::time_point started_at;
  std::chrono::system_clock::time_point stopped_at;
  std::int64_t duration_seconds = 0;
};

// One live timer. A running timer has an open block, a paused one none.
struct ActiveTimer {
  std::string timer_id;
  std::optional<std::string> tenant_id;
  std::optional<std::string> tenant_name;
  std::optional<std::string> ticket_id;
  std::optional<std::string> task;
  std::vector<CompletedBlock> completed_blocks;
  std::optional<std::chrono::system_clock::time_point> current_block_start;
  bool is_paused = false;
  // The vault (AppState::vault_dir) open when the timer was started or
  // restored: its stored list is the only one this timer is written into.
  std::optional<std::filesystem::path> vault;
};

struct TimerList {
  std::vector<ActiveTimer> timers;
  // Vaults whose stored list this process has read back or written; another
  // vault's stored list is never overwritten before its own restore.
  std::vector<std::optional<std::filesystem::path>> synced_vaults;
};

// Running and paused timers of the process, across locks and vault switches.
// Lock order: timers before the db member of AppState, never the reverse.
struct TimerState {
  Guarded<TimerList> timers;
};

// The device-sync server (commands/device_sync/server.hpp): a listener on a
// thread of its own, which owns it, serves one peer and closes it. `running`
// follows the listener: set by a start, cleared by the server thread once its
// listener is closed, so it is never true while nothing listens.
struct SyncServer {
  SyncServer() = default;
  SyncServer(const SyncServer&) = delete;
  SyncServer& operator=(const SyncServer&) = delete;
  ~SyncServer() { stop(); }

  // Wakes the server thread through `wake`, joins it and closes `wake`: when
  // it returns, the listener is closed and no peer is served.
  void stop();

  std::atomic<bool> running{false};
  int wake = -1;  // an eventfd the server thread polls beside its sockets
  std::thread thread;
};

// One per process, owned by main (the window, brisel-invoke); going away it
// stops a running server as stop_sync_server does.
struct SyncServerState {
  Guarded<SyncServer> server;
};

// A copy of the field key, "E_AUTH: vault locked", or the poison text.
Result<core::Key32> require_field_key(AppState& state);
// The same failures as AppError (Auth "vault locked" / Other poison text).
tl::expected<core::Key32, AppError> require_field_key_typed(AppState& state);
// Fails with kKeyChanged unless the held key equals `key` (locked counts as changed).
Status ensure_vault_key_unchanged(AppState& state, const core::Key32& key);

// The db member held for a whole command, or the poison text; a closed vault
// answers `not_open_text`.
struct OpenDb {
  Guarded<std::unique_ptr<db::Connection>>::Lock guard;
  db::Connection& conn;
};
Result<OpenDb> lock_vault_db(AppState& state, std::string_view not_open_text = kDbNotOpen);

}  // namespace brisel
