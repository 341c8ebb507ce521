#pragma once
// Moving several records to the trash inside a savepoint of the caller's.
#include <span>

#include "commands/trash/trash.hpp"

namespace brisel::commands {

// The rows and audit entries of move_all_to_trash, inside a savepoint the
// caller holds and rolls back when this fails (a failure may leave some of
// the records moved): no savepoint of its own, whose journal would copy
// every page the batch changes once more.
Status move_all_to_trash_in_savepoint(db::Connection& conn, const core::Key32& field_key,
                                      std::span<const TrashDelete> dels);

}  // namespace brisel::commands
