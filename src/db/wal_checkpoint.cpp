#include "db/wal_checkpoint.hpp"

#include <sqlite3.h>

#include <cstring>

#include "logging.hpp"

namespace brisel::db {
namespace {

constexpr std::string_view kCheckpointLog = "brisel_lib::db";
// The name the state is kept under in the connection's client data.
constexpr const char* kWalStateDataName = "brisel.wal_checkpoint";

// Used only by the connection's owner, who serialises every use of it (the
// commit hook runs inside the owner's statements).
struct WalState {
  int frames = 0;  // the main log's length at the last commit; 0 once copied back
};

void delete_wal_state(void* p) { delete static_cast<WalState*>(p); }

WalState* wal_state_of(const Connection& conn) {
  if (!conn.handle()) return nullptr;
  return static_cast<WalState*>(sqlite3_get_clientdata(conn.handle(), kWalStateDataName));
}

// A busy or locked log (a reader on an old snapshot, a transaction still
// open) is tried again at the next occasion; anything else is said.
void passive_checkpoint(sqlite3* handle, const char* name, WalState* state) {
  int log = -1;
  int copied = -1;
  const int rc = sqlite3_wal_checkpoint_v2(handle, name, SQLITE_CHECKPOINT_PASSIVE, &log, &copied);
  if (rc == SQLITE_OK && state && copied >= log) state->frames = 0;
  if (rc != SQLITE_OK && rc != SQLITE_BUSY && rc != SQLITE_LOCKED)
    logging::warn(kCheckpointLog, "Checkpoint fehlgeschlagen: {}", sqlite3_errmsg(handle));
}

int note_commit(void* arg, sqlite3* handle, const char* name, int frames) {
  auto* state = static_cast<WalState*>(arg);
  const bool main = std::strcmp(name, "main") == 0;
  if (main) state->frames = frames;
  // Another database of the connection keeps the engine's own rule.
  const int limit = main ? kCheckpointInCommitFrames : kCheckpointDueFrames;
  if (frames >= limit) passive_checkpoint(handle, name, main ? state : nullptr);
  return SQLITE_OK;
}

}  // namespace

Status defer_wal_checkpoints(Connection& conn) {
  auto* state = new WalState();
  // On failure the engine calls the destructor itself.
  if (sqlite3_set_clientdata(conn.handle(), kWalStateDataName, state, delete_wal_state) != SQLITE_OK)
    return fail("E_DB: cannot set up the checkpoint rule");
  // Replaces the engine's automatic checkpoint, which is itself this hook.
  sqlite3_wal_hook(conn.handle(), note_commit, state);
  return {};
}

void checkpoint_if_due(Connection& conn) {
  WalState* state = wal_state_of(conn);
  if (!state || state->frames < kCheckpointDueFrames) return;
  passive_checkpoint(conn.handle(), "main", state);
}

int wal_frames_due(const Connection& conn) {
  const WalState* state = wal_state_of(conn);
  return state ? state->frames : -1;
}

}  // namespace brisel::db
