#pragma once
// When the vault connection's write-ahead log is copied back into the file.
//
// The engine's own rule checkpoints inside the commit that brings the log to
// 1,000 pages, so the command whose commit that is waits for the copy and its
// flushes before it can answer. A vault connection notes the log's length at
// each commit instead, and the checkpoint runs once the command has answered:
// the dispatcher calls checkpoint_if_due after every answer of a command that
// may write, at the same 1,000 pages. A writer that never reaches that point
// (commits on a timer, a program without the dispatcher) still has a bound: a
// commit that leaves the log at kCheckpointInCommitFrames pages checkpoints
// at once, as the engine's rule does. Closing the last connection copies
// everything back and removes the log, as before; the flushes of every commit
// (synchronous=FULL) are untouched.
#include "db/connection.hpp"
#include "result.hpp"

namespace brisel::db {

// The log length (in pages) from which checkpoint_if_due copies it back.
inline constexpr int kCheckpointDueFrames = 1000;
// The log length from which a commit checkpoints before it returns.
inline constexpr int kCheckpointInCommitFrames = 4 * kCheckpointDueFrames;

// Puts the vault connection `conn` under this rule in place of the engine's.
Status defer_wal_checkpoints(Connection& conn);

// A passive checkpoint when the log held kCheckpointDueFrames pages or more at
// the last commit and has not been copied back since; nothing otherwise, and
// nothing for a connection not under the rule. A checkpoint a reader holds up
// stays due. The caller holds the connection as for any other use.
void checkpoint_if_due(Connection& conn);

// The log's length at the last commit, 0 once a checkpoint copied all of it
// back (-1 for a connection not under the rule): for tests.
int wal_frames_due(const Connection& conn);

}  // namespace brisel::db
