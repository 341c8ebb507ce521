#pragma once
// Reads that answer from the open vault's read-only connection
// (db/vault_reader.hpp) rather than under the db member for their whole run,
// so they may run beside the command thread. The db member is taken only
// for a moment, to find the open vault; its errors are the same: the poison
// text, "E_AUTH: database not open". A vault connection without a reader, or
// whose reader cannot be opened, is read under the db member as before:
// either way the answer is the same.
#include <functional>

#include "app_state.hpp"
#include "db/connection.hpp"
#include "result.hpp"

namespace brisel::commands {

Status read_open_vault(AppState& state, const std::function<Status(db::Connection&)>& body);

}  // namespace brisel::commands
