#pragma once
// The open vault's search index: the folded plain values that the global
// search pre-selects on, held in memory so a search never scans the vault.
//
// Per section and row it keeps brisel_fold of every match column (joined by
// a line break, which no term holds) and of its contact data, the row's
// tenant, whether its secret texts and contact data are present, and its
// expiry date; per tenant the folded name. Candidates are chosen from memory in the order the section
// statement would give them, and only those rows are read, by rowid.
//
// The index hangs on its connection: built by the unlock on its worker
// before the connection is installed, by a worker thread the index owns after
// the unlocks that run on the command thread (or else by the first search),
// marked dirty row by row by an update hook (every writer of the connection
// passes it) and refreshed before the next search, rebuilt when another
// connection has committed, and freed, its text overwritten with zeros, when
// the connection closes at lock or shutdown (a build still running is
// stopped and joined first). It is never written anywhere.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "brisel/core/search.hpp"
#include "brisel/core/secret.hpp"
#include "db/connection.hpp"
#include "result.hpp"

namespace brisel::commands {

struct SearchSection;
class SearchIndex;

// The connection's index, created (and its hook installed) on first use.
SearchIndex& search_index_of(db::Connection& conn);

// Brings the index up to the database: built when new or when another
// connection has committed, otherwise only the rows written since. Sealed
// contact data is held decrypted with `field_key` (without it, from the
// plain columns only), as the search's reader would see it.
Status refresh_search_index(db::Connection& conn, SearchIndex& index, const std::optional<core::Key32>& field_key);

// For the unlocks that run on the command thread, before the connection is
// installed: the index of `conn` is built on a thread of its own from a
// read-only connection to the same file (opened with `db_key`), and taken
// over by the first refresh, which joins it if it is not done yet. Closing
// `conn` stops the build and joins its thread.
// What `conn` writes meanwhile is marked by its hook and read again then.
Status start_search_index_build(db::Connection& conn, const core::Key32& db_key,
                                const std::optional<core::Key32>& field_key);

// Drops what the index holds and builds it afresh from the database.
Status build_search_index(db::Connection& conn, const std::optional<core::Key32>& field_key);

// How the search takes up a candidate row.
enum class CandidateUse : std::uint8_t {
  Read,   // read and matched
  Defer,  // only its secret texts can make it a hit: left to read_deferred_rows
  Count,  // fills the row window but cannot be a hit
};
struct SearchCandidate {
  std::int64_t rowid;
  CandidateUse use;
  bool partial;                          // Defer: some plain value holds a term
  std::optional<std::string> tenant_id;  // Defer: the row's tenant, when it exists
};

// The section's candidates of `query`, in the order of the section's
// statement: rows whose plain values or tenant name hold every term first,
// then (when the query widens to secret texts or contact data) the rows
// fetched only for those, each list in rowid order; the first 1,000 that
// still exist. With `defer`, rows of the second list that only their secret
// texts can make hits are Defer, and those that cannot be hits Count;
// without, every row is Read.
Status search_candidates(db::Connection& conn, SearchIndex& index, const SearchSection& section,
                         const core::SearchQuery& query, bool defer, std::vector<SearchCandidate>& out);

// "[r1,r2,…]": rowids as a JSON array, for json_each in a batch statement.
std::string json_rowid_list(std::span<const std::int64_t> rowids);

// Bytes the index holds (text and row entries) and bytes of folded text in
// it (the searched plain values), for the benchmark's memory figure.
struct SearchIndexSize {
  std::size_t bytes = 0;
  std::size_t text_bytes = 0;
  std::size_t rows = 0;
};
SearchIndexSize search_index_size(const SearchIndex& index);

}  // namespace brisel::commands
