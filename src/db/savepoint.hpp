#pragma once
// The rules of the savepoint guards (db::Savepoint and db::Transaction,
// declared with the connection in db/connection.hpp) and the checks that go
// with them. Every savepoint and transaction of the program is one of these
// guards; no code writes SAVEPOINT, RELEASE, BEGIN or COMMIT by hand.
//
// A guard that is not committed rolls back in its destructor, so an early
// return or an error leaves the connection as it was found. A commit whose
// RELEASE or COMMIT fails rolls back as well: the engine may keep the
// transaction open after a failed commit (a full disk does), and a
// connection left inside it would carry every later write into a
// transaction that is never committed, while each of them answers ok. When
// a savepoint cannot be rolled back to on its own, the whole transaction is
// rolled back: an enclosing guard's commit then fails instead of committing
// half of its work.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace brisel::db {

class Connection;

// A connection found inside a transaction where none may be open (a command
// about to start): rolled back and logged as an error. Answers whether one
// was open.
bool settle_open_transaction(Connection& conn, std::string_view where);

#ifdef BRISEL_AUTOMATION
// Test builds: the hook sees the guard's savepoint name ("transaction" for a
// Transaction) before its RELEASE or COMMIT and may answer an error text,
// which the commit then meets as the engine's failure. An empty function
// removes it.
using ReleaseFault = std::function<std::optional<std::string>(std::string_view name)>;
void set_release_fault_for_tests(ReleaseFault fault);
#endif

}  // namespace brisel::db
