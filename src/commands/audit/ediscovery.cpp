/*
 * Answers free-text searches over four tables and keeps a record of each exported search.
 * run_search picks the sources, lets search_source build and run one statement per table, and
 * gathers the rows as JSON objects shaped by result_object. The search command returns that answer
 * as it is; the export command also hashes its dump, inserts a discovery_exports row and writes an
 * audit entry, all on the connection it locked once. The hash counts on the order in which JSON
 * members are inserted, so that order is part of the behaviour.
 */
#include "commands/audit/ediscovery.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "brisel/core/codec.hpp"
#include "brisel/core/unicode.hpp"
#include "commands/audit/audit.hpp"
#include "commands/audit/audit_writer.hpp"
#include "dispatch/dispatcher.hpp"

namespace brisel::commands {
namespace {

// Tells result_object which column layout a row has. A new kind needs its own case there, or its
// rows come back as null and are dropped.
enum class SourceKind { Credential, Ticket, Document, AuditEntry };

// One searchable table. The SQL is assembled only from these constants and
// parameter numbers; every value the caller gives is bound.
struct Source {
  std::string_view name;  // as accepted in entityTypes
  SourceKind kind;
  // The OR terms need their parentheses because search_source appends " AND ..." clauses; without
  // them a filter would bind to the last LIKE alone.
  std::string_view select;  // "SELECT … FROM … WHERE (… LIKE ?1 OR …)"
  bool has_tenant;
  // Has to equal the number of columns in select: search_source sizes its cells by it and
  // result_object indexes them unchecked, up to c[5] for a ticket.
  int columns;
};

// Searched and listed in this order, whatever the order of entityTypes.
constexpr std::array<Source, 4> kSources = {{
    {"credentials", SourceKind::Credential,
     "SELECT id, tenant_id, name, url, username, created_at FROM credentials "
     "WHERE (name LIKE ?1 OR url LIKE ?1 OR username LIKE ?1)",
     true, 6},
    {"tickets", SourceKind::Ticket,
     "SELECT id, tenant_id, subject, status, sender_email, created_at FROM tickets "
     "WHERE (subject LIKE ?1 OR sender_email LIKE ?1)",
     true, 6},
    {"documents", SourceKind::Document,
     "SELECT id, tenant_id, title, content, created_at FROM documents WHERE (title LIKE ?1 OR content LIKE ?1)", true,
     5},
    {"audit_log", SourceKind::AuditEntry,
     "SELECT id, entity_type, entity_id, entity_name, action, details, created_at FROM audit_log "
     "WHERE (entity_name LIKE ?1 OR details LIKE ?1 OR action LIKE ?1)",
     false, 7},
}};

// Flags parallel to kSources. A list that is present but empty, or names nothing known, turns on
// no source, and the search returns zero results. " tickets , foo,tickets" turns on index 1 only:
// pieces are trimmed, and a repeated name changes nothing.
std::array<bool, kSources.size()> selected_sources(const std::optional<std::string>& entity_types) {
  std::array<bool, kSources.size()> on{};
  if (!entity_types) {
    on.fill(true);
    return on;
  }
  std::string_view rest = *entity_types;
  for (;;) {
    const std::size_t comma = rest.find(',');
    const std::string_view piece = core::trim_white_space(rest.substr(0, comma));
    for (std::size_t i = 0; i < kSources.size(); ++i) on[i] = on[i] || piece == kSources[i].name;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return on;
}

// The result object of one row (members in byte order of their names), or
// null when a value is of the wrong kind or a required one is NULL.
Json result_object(SourceKind kind, const std::vector<std::optional<std::string>>& c) {
  Json o = Json::object();
  switch (kind) {
    case SourceKind::Credential:  // id, tenant_id, name, url, username, created_at
      if (!c[0] || !c[5]) return nullptr;
      o["created_at"] = *c[5];
      o["entity_id"] = *c[0];
      o["entity_type"] = "credential";
      o["match_text"] = text_or_null(c[2]);
      o["tenant_id"] = text_or_null(c[1]);
      o["url"] = text_or_null(c[3]);
      o["username"] = text_or_null(c[4]);
      return o;
    case SourceKind::Ticket:  // id, tenant_id, subject, status, sender_email, created_at
      if (!c[0] || !c[5]) return nullptr;
      o["created_at"] = *c[5];
      o["entity_id"] = *c[0];
      o["entity_type"] = "ticket";
      o["match_text"] = text_or_null(c[2]);
      o["sender_email"] = text_or_null(c[4]);
      o["status"] = text_or_null(c[3]);
      o["tenant_id"] = text_or_null(c[1]);
      return o;
    // The content cell c[3] is read but not returned, so a hit in the text of a document shows up
    // by its title alone.
    case SourceKind::Document:  // id, tenant_id, title, content, created_at
      if (!c[0] || !c[4]) return nullptr;
      o["created_at"] = *c[4];
      o["entity_id"] = *c[0];
      o["entity_type"] = "document";
      o["match_text"] = text_or_null(c[2]);
      o["tenant_id"] = text_or_null(c[1]);
      return o;
    case SourceKind::AuditEntry:  // id, entity_type, entity_id, entity_name, action, details, created_at
      if (!c[0] || !c[6]) return nullptr;
      o["action"] = text_or_null(c[4]);
      o["created_at"] = *c[6];
      o["details"] = text_or_null(c[5]);
      o["entity_id"] = *c[0];
      o["entity_type"] = "audit_log";
      o["match_text"] = text_or_null(c[3]);
      o["source_entity_id"] = text_or_null(c[2]);
      o["source_entity_type"] = text_or_null(c[1]);
      return o;
  }
  return nullptr;
}

// One source's rows appended to `results`. A statement that cannot be
// prepared skips the source; a failing step ends it with the rows read so far.
void search_source(db::Connection& conn, const Source& src, const std::string& pattern,
                   const DiscoveryFilter& filter, Json& results) {
  std::string sql(src.select);
  std::vector<const std::string*> values{&pattern};
  auto add_filter = [&](const std::optional<std::string>& value, std::string_view clause) {
    if (!value) return;
    // The value goes in before its number is written, so size() is its own parameter number; the
    // pattern is ?1. With tenantId and dateTo given, a ticket search ends in "AND tenant_id = ?2
    // AND created_at <= ?3", while for audit_log, which gets no tenant clause, dateTo becomes ?2.
    values.push_back(&*value);
    sql.append(clause).append(std::to_string(values.size()));
  };
  if (src.has_tenant) add_filter(filter.tenant_id, " AND tenant_id = ?");
  add_filter(filter.date_from, " AND created_at >= ?");
  add_filter(filter.date_to, " AND created_at <= ?");

  auto st = conn.prepare(sql);
  if (!st) return;
  for (std::size_t i = 0; i < values.size(); ++i) st->bind(static_cast<int>(i + 1), *values[i]);
  std::vector<std::optional<std::string>> cells(static_cast<std::size_t>(src.columns));
  for (;;) {
    auto row = st->step();
    if (!row || !*row) return;
    bool readable = true;
    for (int c = 0; c < src.columns && readable; ++c) readable = read_text_cell(*st, c, cells[c]);
    // A cell that cannot be read as text costs only its own row; the loop goes on with the next.
    if (!readable) continue;
    Json o = result_object(src.kind, cells);
    if (!o.is_null()) results.push_back(std::move(o));
  }
}

// Shared by search and export, so both build their answer the same way. An empty query becomes
// "%%", which matches each row with a non-NULL searched column.
Json run_search(db::Connection& conn, const std::string& query, const DiscoveryFilter& filter) {
  // The query keeps its LIKE wildcards: no trimming, folding or escaping.
  const std::string pattern = "%" + query + "%";
  const auto on = selected_sources(filter.entity_types);
  Json results = Json::array();
  for (std::size_t i = 0; i < kSources.size(); ++i) {
    if (on[i]) search_source(conn, kSources[i], pattern, filter, results);
  }
  Json answer = Json::object();
  answer["query"] = query;
  // Counted before the move, which gives the rows away.
  const std::size_t n = results.size();
  answer["results"] = std::move(results);
  answer["total_results"] = n;
  return answer;
}

}  // namespace

std::string discovery_content_hash(std::string_view text) {
  constexpr std::uint64_t kOffsetBasis = 0xCBF29CE484222325ULL;
  constexpr std::uint64_t kPrime = 0x100000001B3ULL;
  // The width is part of the format: unsigned overflow supplies the mod 2^128, and a 64-bit h
  // would lose the upper digits.
  unsigned __int128 h = kOffsetBasis;
  for (unsigned char b : text) {
    h ^= b;
    h *= kPrime;
  }
  constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  // Takes the lowest four bits each round and puts the digit in front: 0x1A gives "a", then "1a".
  // The do-while makes zero yield one digit, "0".
  do {
    out.insert(out.begin(), kDigits[static_cast<unsigned>(h & 0xF)]);
    h >>= 4;
  } while (h != 0);
  return out;
}

// A plain search adds no discovery_exports row and no audit entry. The guard lives until the
// return, so the lock covers the whole search.
Result<Json> search_for_discovery(AppState& state, const std::string& query, const DiscoveryFilter& filter) {
  BRISEL_TRY(auto guard, lock_vault_db(state));
  return run_search(guard.conn, query, filter);
}

Result<Json> export_discovery_results(AppState& state, const std::string& title, const std::string& query,
                                      const DiscoveryFilter& filter) {
  // Search, record and audit entry run back to back under one hold of db.
  BRISEL_TRY(auto guard, lock_vault_db(state));
  db::Connection& conn = guard.conn;
  Json answer = run_search(conn, query, filter);

  const std::int64_t total = answer["total_results"].get<std::int64_t>();
  // Clamped, not wrapped: 3000000000 results are recorded as 2147483647. get_discovery_exports
  // leaves out rows whose count is outside the 32-bit range.
  const auto record_count = static_cast<std::int32_t>(
      std::min<std::int64_t>(total, std::numeric_limits<std::int32_t>::max()));
  // Every member of the answer was inserted in byte order of its name, and
  // the values were checked as UTF-8 when read, so the compact dump is the
  // canonical text.
  const std::string file_hash = discovery_content_hash(answer.dump());
  const std::string id = core::uuid_v4();

  // entity_types is stored as the caller wrote it, unknown pieces included. If the insert fails,
  // the error goes back before an audit entry is written, and the results are not returned.
  BRISEL_CHECK(conn.execute(
      "INSERT INTO discovery_exports (id, title, query_params, entity_types, date_from, date_to, tenant_id, "
      "record_count, export_format, file_hash, created_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 'json', ?9, datetime('now'))",
      id, title, query, filter.entity_types, filter.date_from, filter.date_to, filter.tenant_id,
      static_cast<std::int64_t>(record_count), file_hash));
  // The _conn form, because the guard still holds the db lock that write_audit_entry would take
  // itself. It returns nothing, so a failed audit entry leaves the export standing. Coming after
  // the search, the entry is not among this export's results.
  write_audit_entry_conn(conn, "exported", "discovery_export", id, title,
                         std::to_string(record_count) + " Datensaetze");

  // The hash covers the whole answer, not this object. Recomputing it takes "query", "results" and
  // the unclamped "total_results" together.
  Json out = Json::object();
  out["file_hash"] = file_hash;
  out["id"] = id;
  out["record_count"] = record_count;
  out["results"] = std::move(answer["results"]);
  out["title"] = title;
  return out;
}

Result<Json> get_discovery_exports(AppState& state) {
  BRISEL_TRY(auto guard, lock_vault_db(state));
  // kRecordCount and kRequired below are positions in this column list and must change with it.
  BRISEL_TRY(auto st, guard.conn.prepare(
                          "SELECT created_at, date_from, date_to, entity_types, export_format, exported_by, file_hash, "
                          "id, query_params, record_count, tenant_id, title FROM discovery_exports "
                          "ORDER BY created_at DESC"));
  // Member names are the column names, already in byte order.
  constexpr int kRecordCount = 9;
  constexpr int kRequired[] = {0, 4, 7, 11};  // created_at, export_format, id, title
  Json out = Json::array();
  for (;;) {
    // A failing step ends the listing with an error, whereas search_source keeps the rows it has.
    BRISEL_TRY(bool row, st.step());
    if (!row) break;
    const bool count_ok = st.column_type(kRecordCount) == db::ColumnType::Integer &&
                          st.column_int(kRecordCount) >= std::numeric_limits<std::int32_t>::min() &&
                          st.column_int(kRecordCount) <= std::numeric_limits<std::int32_t>::max();
    if (!count_ok) continue;
    Json item = Json::object();
    bool ok = true;
    for (int c = 0; c < st.column_count() && ok; ++c) {
      if (c == kRecordCount) {
        item[st.column_name(c)] = st.column_int(c);
        continue;
      }
      std::optional<std::string> v;
      ok = read_text_cell(st, c, v);
      // For an optional column r != c holds for each r, so nothing is asked of it. For c = 4 the
      // entry r = 4 demands a value, and a NULL export_format drops the row.
      for (int r : kRequired) ok = ok && (r != c || v.has_value());
      item[st.column_name(c)] = text_or_null(v);
    }
    if (ok) out.push_back(std::move(item));
  }
  return out;
}

void register_ediscovery_commands(dispatch::Registry& r) {
  // Both commands use this reader and so take the same filter arguments. The first one that fails
  // to read ends the call before the db lock is taken.
  auto read_filter = [](const dispatch::ArgReader& a) -> Result<DiscoveryFilter> {
    DiscoveryFilter f;
    BRISEL_TRY(f.entity_types, a.opt_text("entityTypes"));
    BRISEL_TRY(f.date_from, a.opt_text("dateFrom"));
    BRISEL_TRY(f.date_to, a.opt_text("dateTo"));
    BRISEL_TRY(f.tenant_id, a.opt_text("tenantId"));
    return f;
  };
  r.sync("search_for_discovery", [read_filter](dispatch::Context& ctx, const dispatch::ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto query, a.text("query"));
    BRISEL_TRY(auto filter, read_filter(a));
    return search_for_discovery(ctx.app, query, filter);
  });
  r.sync("export_discovery_results",
         [read_filter](dispatch::Context& ctx, const dispatch::ArgReader& a) -> Result<Json> {
           BRISEL_TRY(auto title, a.text("title"));
           BRISEL_TRY(auto query, a.text("queryParams"));
           BRISEL_TRY(auto filter, read_filter(a));
           return export_discovery_results(ctx.app, title, query, filter);
         });
  r.sync("get_discovery_exports", [](dispatch::Context& ctx, const dispatch::ArgReader&) -> Result<Json> {
    return get_discovery_exports(ctx.app);
  });
}

}  // namespace brisel::commands
