#pragma once
// The global search over the open vault: one query text, eight kinds of
// records, ranked hits grouped by tenant. The query language, the matcher and
// the ordering are brisel-core's (brisel/core/search.hpp); this folder holds
// the command, the table of sections and their statements.
//
// Nothing is written: no row, no audit entry, no log line with a value.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app_state.hpp"
#include "brisel/core/search.hpp"
#include "brisel/core/secret.hpp"
#include "db/connection.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::dispatch {
class Registry;
}

namespace brisel::commands {

// A plain column the statement searches and the matcher sees.
struct SearchMatchColumn {
  std::string_view label;
  std::string_view expr;
};
// Notes and contents: searched only when every term has three characters.
struct SearchSecretColumn {
  std::string_view label;
  std::string_view column;
  bool encrypted;
};
// Contact data kept encrypted, with its plain column of older rows.
struct SearchContactColumn {
  std::string_view label;
  std::string_view encrypted;
  std::string_view plain;
};

struct SearchSection {
  std::string_view kind;
  std::string_view from_clause;
  std::string_view id_expr;
  std::string_view title_expr;
  std::string_view subtitle_expr;
  std::span<const SearchMatchColumn> match_columns;  // the first is the title column
  std::span<const SearchSecretColumn> secret_columns;
  std::span<const SearchContactColumn> contact_columns;
  std::optional<std::string_view> section;
  std::optional<std::string_view> expired_filter;
  std::optional<std::string_view> extra_filter;
};

// The eight sections, in the order a search without alias runs them.
std::span<const SearchSection> search_sections();
const SearchSection* find_search_section(std::string_view kind);

// The sections a query runs, in order. Only licences and infrastructure
// items have an expiry date, so "!expired" with another alias runs none.
std::vector<const SearchSection*> sections_for_query(const core::SearchQuery& query);

// Whether the query reads notes, contents and message bodies of `section`.
bool searches_secret_texts(const SearchSection& section, const core::SearchQuery& query);
// "SELECT id, tenant_id, tenant_name, tenant_color, title, subtitle, p0..,
// [m0.. when secret,] d0e, d0p.. FROM <the section's table joined to its
// tenant>": the columns a row of the section is read from; with
// `with_rowid`, the row's rowid last.
std::string section_select(const SearchSection& section, bool secret, bool with_rowid = false);

// The decrypted UTF-8 text of a sealed value, or nothing (no key, wrong
// key, damage, invalid UTF-8); the decrypted bytes wipe themselves.
std::optional<std::string> decrypt_search_text(const std::vector<std::uint8_t>& blob,
                                               const std::optional<core::Key32>& field_key);

// A row that matched on none of its plain values in a query that reads
// secret texts: its notes, contents or message bodies are still to be read.
struct DeferredSearchRow {
  const SearchSection* section;
  std::int64_t rowid;
  std::optional<std::string> tenant_id;
  // Some plain value holds a term: a hit may then score above 20.
  bool partial;
};

// Reads rows of section_select and appends the hits among them: the matcher
// on the plain values and contact data, then, for a row that did not match
// and a query that searches secret texts, again with the decrypted notes,
// contents or message bodies.
class SectionRowReader {
 public:
  SectionRowReader(db::Connection& conn, const SearchSection& section, const core::SearchQuery& query,
                   const std::optional<core::Key32>& field_key);
  bool secret() const { return secret_; }
  // Rows that would read secret texts go to `out` instead (with their rowid);
  // the reader's statement then leaves the secret columns out.
  void defer_secret_texts(std::vector<DeferredSearchRow>* out) { deferred_ = out; }
  // The reader's statement: section_select with the rowid last.
  std::string select() const;
  // The current row of `st`; the error is the database's text.
  Status read(const db::Statement& st, std::vector<core::SearchHit>& hits, std::int64_t rowid = 0);

 private:
  db::Connection& conn_;
  const SearchSection& section_;
  const core::SearchQuery& query_;
  const std::optional<core::Key32>& key_;
  bool secret_;
  std::optional<db::Statement> bodies_;  // a ticket's messages, prepared on first use
  std::vector<DeferredSearchRow>* deferred_ = nullptr;
};

// Runs one section over the open vault's search index (search_index.hpp)
// and appends its hits in row order; the error is the database's text. With
// `deferred`, rows that would be searched in their secret texts are listed
// there instead, for read_deferred_rows.
Status run_search_section(db::Connection& conn, const SearchSection& section, const core::SearchQuery& query,
                          const std::optional<core::Key32>& field_key, std::vector<core::SearchHit>& hits,
                          std::vector<DeferredSearchRow>* deferred = nullptr);
// Reads the rows again with their secret texts and appends their hits, in order.
Status read_deferred_rows(db::Connection& conn, const core::SearchQuery& query,
                          const std::optional<core::Key32>& field_key, std::span<const DeferredSearchRow> rows,
                          std::vector<core::SearchHit>& hits);

Json search_hit_json(const core::SearchHit& hit);

// The command global_search.
Result<Json> global_search(AppState& state, std::string_view query);

void register_search_subsystem(dispatch::Registry& r);

}  // namespace brisel::commands
