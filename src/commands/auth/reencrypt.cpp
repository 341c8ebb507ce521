/*
 * Moves a vault's sealed values from one field key to another, within a transaction the caller
 * owns. reencrypt_all_fields runs the steps in a fixed order: the catalogue's columns, the trash
 * payloads, the version snapshots, then the new salt and canary in settings. The row passes share
 * walk_pages, which reads a bounded page, resets the query and hands each row to a writer that
 * updates it by rowid. A column value or trash payload that does not decrypt stops everything,
 * while a sealed member inside a snapshot that does not is counted, logged and left under the old
 * key.
 */
#include "commands/auth/reencrypt.hpp"

#include <mutex>

#include <fmt/format.h>

#include "brisel/core/codec.hpp"
#include "commands/trash/trash.hpp"
#include "commands/trash/versioning.hpp"
#include "db/entities.hpp"
#include "db/field_key.hpp"
#include "logging.hpp"

namespace brisel::commands {
namespace {

constexpr std::string_view kChangeTarget = "brisel_lib::commands::auth::master_password";
constexpr std::string_view kTrashTarget = "brisel_lib::commands::trash";
constexpr std::string_view kDecryptFailed = "E_CRYPTO: re-encryption failed: decryption with old key failed";
constexpr std::string_view kEncryptFailed = "E_CRYPTO: re-encryption failed: encryption with new key failed";
constexpr std::string_view kSuffix = "_encrypted";

// Rows per page, and the bytes after which a page ends early (one ticket
// thread or trashed tenant can be large).
constexpr std::int64_t kPageRows = 500;
constexpr std::size_t kPageBytes = 8u << 20;

// Present and AnyPresent give the same kind of WHERE clause in filter_sql; they differ in
// absent_allowed, which column_tables sets. With AnyPresent a selected row may still hold NULL in
// some of its columns, so NULL has to be accepted there.
enum class Filter { All, Present, AnyPresent };

struct ColumnTable {
  std::string_view table;
  std::string_view key;
  std::vector<std::string_view> columns;
  Filter filter;
  bool absent_allowed;
  std::string read_error;  // prefix of a failed read, the database's text follows
};

// The catalogue's sealed columns, table by table in its order.
const std::vector<ColumnTable>& column_tables() {
  static const std::vector<ColumnTable> tables = [] {
    std::vector<ColumnTable> out;
    for (const auto& e : db::entities()) {
      if (e.encrypted.empty()) continue;
      // The defaults read every row and accept NULL; the switch below only narrows them. None is
      // treated like EveryRow, so an entity with sealed columns but no chosen mode is still
      // covered.
      ColumnTable t{e.table, e.key, {}, Filter::All, true, fmt::format("E_DB: reading {} failed: ", e.reseal_name)};
      for (const auto& c : e.encrypted) t.columns.push_back(c.column);
      switch (e.reseal) {
        case db::Reseal::None:
        case db::Reseal::EveryRow: break;
        case db::Reseal::EveryRowNoNull: t.absent_allowed = false; break;
        case db::Reseal::RowsWithValue:
          t.filter = Filter::Present;
          t.absent_allowed = false;
          break;
        case db::Reseal::RowsWithAnyValue: t.filter = Filter::AnyPresent; break;
      }
      out.push_back(std::move(t));
    }
    return out;
  }();
  return tables;
}

// The two statements of a paged walk in rowid order (the table's own order,
// so pages are read sequentially): ?1 is the page size, ?2 the last rowid of
// the previous page. Column 0 is the rowid, the select list follows. Table
// and column names are constants of this file.
struct PageSql {
  std::string first;
  std::string next;
};

// For table t, list "id, a" and filter "a IS NOT NULL", next is "SELECT rowid, id, a FROM t WHERE
// rowid > ?2 AND a IS NOT NULL ORDER BY rowid LIMIT ?1". The first query has no lower bound and so
// no ?2.
PageSql page_sql(std::string_view table, std::string_view select_list, std::string filter) {
  const std::string head = fmt::format("SELECT rowid, {} FROM {}", select_list, table);
  const std::string tail = " ORDER BY rowid LIMIT ?1";
  PageSql sql;
  sql.first = head + (filter.empty() ? "" : " WHERE " + filter) + tail;
  sql.next = head + " WHERE rowid > ?2" + (filter.empty() ? "" : " AND " + filter) + tail;
  return sql;
}

std::string filter_sql(const ColumnTable& t) {
  if (t.filter == Filter::All) return "";
  std::string out;
  for (auto c : t.columns) out += (out.empty() ? "" : " OR ") + std::string(c) + " IS NOT NULL";
  // The parentheses matter in the next-page query: AND binds tighter than OR, so without them
  // "rowid > ?2 AND a IS NOT NULL OR b IS NOT NULL" would return rows with b from earlier pages
  // again and the walk would not move on.
  return t.columns.size() > 1 ? "(" + out + ")" : out;
}

std::string_view kind_name(db::ColumnType t) {
  switch (t) {
    case db::ColumnType::Integer: return "an integer";
    case db::ColumnType::Float: return "a real";
    case db::ColumnType::Text: return "text";
    case db::ColumnType::Blob: return "a blob";
    case db::ColumnType::Null: return "NULL";
  }
  return "?";
}

// Rows are addressed by rowid; the key (column 1) only names the row in logs.
std::string read_key(const db::Statement& st) { return st.column_text(1).value_or("NULL"); }

// Walks a query page by page. `read` turns the current result row into a Row
// (with its `rowid` and a `bytes` estimate) or the database text of a bad value;
// `write` handles one row once its page is read and the statement reset.
// Prepare errors are answered bare, read errors behind `read_error`.
template <class Row, class Read, class Write>
Status walk_pages(db::Connection& conn, const PageSql& sql, std::string_view read_error, Read read, Write write) {
  BRISEL_TRY(auto first, conn.prepare(sql.first));
  BRISEL_TRY(auto next, conn.prepare(sql.next));
  std::optional<std::int64_t> last;
  for (;;) {
    db::Statement& st = last ? next : first;
    st.reset();
    st.bind(1, kPageRows);
    if (last) st.bind(2, *last);
    std::vector<Row> page;
    std::size_t bytes = 0;
    for (;;) {
      auto more = st.step();
      if (!more) return fail(std::string(read_error) + more.error());
      if (!*more) break;
      auto row = read(st);
      if (!row) return fail(std::string(read_error) + row.error());
      bytes += row->bytes;
      page.push_back(std::move(*row));
      // Checked after the push, so a single row above the limit still makes a page and the walk
      // advances.
      if (bytes >= kPageBytes) break;  // the next page goes on after this row
    }
    // Ends the read before any UPDATE runs, so the writes do not change a table under an open
    // cursor.
    st.reset();
    if (page.empty()) return {};
    for (auto& row : page) BRISEL_CHECK(write(row));
    last = page.back().rowid;
    // A page that is short without having hit the byte limit was the last. With 1,200 small rows
    // the pages hold 500, 500 and 200 and the walk ends here; with 1,000 the third read is empty
    // and ends it above. A page cut by bytes says nothing about the end, so another read follows.
    if (page.size() < static_cast<std::size_t>(kPageRows) && bytes < kPageBytes) return {};
  }
}

struct ColumnRow {
  std::int64_t rowid = 0;
  std::string key;
  std::vector<std::optional<std::vector<std::uint8_t>>> values;
  std::size_t bytes = 0;
};

// For a table t with key id and columns a and b this reads "SELECT rowid, id, a, b" and writes
// "UPDATE t SET a = ?1, b = ?2 WHERE rowid = ?3". All sealed columns of a row go into one UPDATE,
// and the first value that fails ends the pass.
Status reencrypt_table(db::Connection& conn, const ColumnTable& t, const core::Key32& old_key,
                       const core::Key32& new_key) {
  std::string select_list(t.key);  // columns 1, 2, …
  std::string assignments;
  for (std::size_t i = 0; i < t.columns.size(); ++i) {
    select_list += fmt::format(", {}", t.columns[i]);
    assignments += fmt::format("{}{} = ?{}", i ? ", " : "", t.columns[i], i + 1);
  }
  const PageSql sql = page_sql(t.table, select_list, filter_sql(t));
  BRISEL_TRY(auto update,
             conn.prepare(fmt::format("UPDATE {} SET {} WHERE rowid = ?{}", t.table, assignments, t.columns.size() + 1)));

  auto read = [&](const db::Statement& st) -> Result<ColumnRow> {
    ColumnRow row;
    row.rowid = st.column_int(0);
    row.key = read_key(st);
    row.bytes = row.key.size();
    for (std::size_t i = 0; i < t.columns.size(); ++i) {
      // Result columns 0 and 1 are the rowid and the key, so sealed column i is at i + 2; in the
      // UPDATE the same column is parameter i + 1.
      const int col = static_cast<int>(i) + 2;
      const auto type = st.column_type(col);
      if (type == db::ColumnType::Blob) {
        row.values.emplace_back(st.column_blob(col));
        row.bytes += row.values.back()->size();
      } else if (type == db::ColumnType::Null && t.absent_allowed) {
        row.values.emplace_back(std::nullopt);
      } else {
        // Reached by a NULL where the table does not allow one and by any other type but a blob.
        // The pass stops with the column named, rather than leaving the value behind unnoticed.
        return fail(fmt::format("column {} holds {}, not a blob", t.columns[i], kind_name(type)));
      }
    }
    return row;
  };
  auto write = [&](ColumnRow& row) -> Status {
    update.reset();
    for (std::size_t i = 0; i < row.values.size(); ++i) {
      auto& value = row.values[i];
      if (value) {
        auto renewed = reencrypt_value(*value, old_key, new_key);
        if (!renewed) {
          logging::error(kChangeTarget, "Passwortwechsel abgebrochen: {}.{} der Zeile {} = '{}': {}", t.table,
                         t.columns[i], t.key, row.key, renewed.error());
          return fail(renewed.error());
        }
        *value = std::move(*renewed);
      }
      update.bind(static_cast<int>(i) + 1, value);
    }
    update.bind(static_cast<int>(row.values.size()) + 1, row.rowid);
    return update.run();
  };
  return walk_pages<ColumnRow>(conn, sql, t.read_error, read, write);
}

bool has_encrypted_suffix(std::string_view name) {
  return name.size() >= kSuffix.size() && name.substr(name.size() - kSuffix.size()) == kSuffix;
}

std::string upper_hex(std::span<const std::uint8_t> bytes) {
  std::string h = core::hex_encode(bytes);
  for (auto& c : h) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  return h;
}

// One hex member of a snapshot under the new key, or none when it does not
// decode, decrypt or encrypt.
std::optional<std::string> reencrypt_hex(const std::string& hex, const core::Key32& old_key,
                                         const core::Key32& new_key) {
  auto raw = core::hex_decode(hex);
  if (!raw) return std::nullopt;
  auto renewed = reencrypt_value(*raw, old_key, new_key);
  if (!renewed) return std::nullopt;
  return upper_hex(*renewed);
}

// Compact, members in byte order (nlohmann::json keeps objects sorted);
// invalid UTF-8 inside a string is an error.
Result<std::string> compact_text(const nlohmann::json& value) {
  // The strict handler makes dump throw on invalid UTF-8; catching it here turns that into a
  // Result, which the callers can pass on like their other errors.
  try {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    return fail(std::string(e.what()));
  }
}

#ifdef BRISEL_AUTOMATION
std::mutex g_hook_mutex;
FaultHook g_hook;
#endif

}  // namespace

#ifdef BRISEL_AUTOMATION
void set_password_change_fault_hook(FaultHook hook) {
  std::lock_guard<std::mutex> g(g_hook_mutex);
  g_hook = std::move(hook);
}

// The hook is copied under the lock and called after its release, so a hook that itself installs
// another one does not deadlock on the non-recursive mutex.
Status password_change_fault_point(std::string_view point) {
  FaultHook hook;
  {
    std::lock_guard<std::mutex> g(g_hook_mutex);
    hook = g_hook;
  }
  return hook ? hook(point) : Status{};
}
#else
Status password_change_fault_point(std::string_view) { return {}; }
#endif

Result<std::vector<std::uint8_t>> reencrypt_value(std::span<const std::uint8_t> stored, const core::Key32& old_key,
                                                  const core::Key32& new_key) {
  auto plain = core::decrypt_bytes(stored, old_key);
  if (!plain) return fail(std::string(kDecryptFailed));
  auto sealed = core::encrypt_bytes(plain->span(), new_key);
  if (!sealed) return fail(std::string(kEncryptFailed));
  return std::move(*sealed);
}

// Walks arrays and objects recursively and adds up the counts of the children: {"a_encrypted":
// good, "b": [{"c_encrypted": bad}]} gives one re-encrypted and one failed.
MemberCounts reencrypt_snapshot_members(nlohmann::json& value, const core::Key32& old_key,
                                        const core::Key32& new_key) {
  MemberCounts counts;
  if (value.is_array()) {
    for (auto& el : value) {
      const auto c = reencrypt_snapshot_members(el, old_key, new_key);
      counts.reencrypted += c.reencrypted;
      counts.failed += c.failed;
    }
    return counts;
  }
  if (!value.is_object()) return counts;
  for (auto it = value.begin(); it != value.end(); ++it) {  // byte order of the names
    auto& member = it.value();
    if (!has_encrypted_suffix(it.key())) {
      const auto c = reencrypt_snapshot_members(member, old_key, new_key);
      counts.reencrypted += c.reencrypted;
      counts.failed += c.failed;
      continue;
    }
    // Null, empty or non-string members under a sealed name are passed over, neither counted nor
    // descended into.
    if (!member.is_string() || member.get_ref<const std::string&>().empty()) continue;
    if (auto renewed = reencrypt_hex(member.get_ref<const std::string&>(), old_key, new_key)) {
      member = std::move(*renewed);
      ++counts.reencrypted;
    } else {
      ++counts.failed;
    }
  }
  return counts;
}

// Two layers carry the field key here: the payload as a whole and the sealed members inside its
// JSON. The payload is opened with the old key, its members are renewed, and the text is sealed
// again with the new one.
Result<std::uint64_t> reencrypt_trash_snapshots(db::Connection& conn, const core::Key32& old_key,
                                                const core::Key32& new_key) {
  struct TrashRow {
    std::int64_t rowid = 0;
    std::string key;
    std::string data;
    std::size_t bytes = 0;
  };
  BRISEL_TRY(auto update, conn.prepare("UPDATE trash SET entity_data = ?1 WHERE rowid = ?2"));
  std::uint64_t rows = 0;
  auto read = [](const db::Statement& st) -> Result<TrashRow> {
    TrashRow row;
    row.rowid = st.column_int(0);
    row.key = read_key(st);
    auto data = st.column_text(2);
    if (!data) return fail(std::string("column entity_data is NULL"));
    row.data = std::move(*data);
    row.bytes = row.key.size() + row.data.size();
    return row;
  };
  auto write = [&](TrashRow& row) -> Status {
    BRISEL_TRY(auto text, decrypt_trash_payload(row.data, old_key));
    auto snapshot = nlohmann::json::parse(text, nullptr, false);
    // Text that is not JSON is still sealed again as it stands; only the search for members is
    // left out.
    if (!snapshot.is_discarded()) {
      const auto counts = reencrypt_snapshot_members(snapshot, old_key, new_key);
      if (counts.failed > 0) {
        logging::warn(kTrashTarget,
                      "Trash-Reencrypt: Eintrag {}: {} Feld(er) nicht umschluesselbar \u2014 unveraendert belassen "
                      "(Restore lehnt sie mit E_CRYPTO ab)",
                      row.key, counts.failed);
      }
      // Without a renewed member the decrypted text is kept byte for byte rather than passed
      // through dump, which could reorder members and drop spacing.
      if (counts.reencrypted > 0) {
        auto dumped = compact_text(snapshot);
        if (!dumped) return fail("E_DB: serializing trash entry failed: " + dumped.error());
        text = std::move(*dumped);
      }
    }
    BRISEL_TRY(auto payload, encrypt_trash_payload(text, new_key));
    update.reset();
    update.bind_all(payload, row.rowid);
    BRISEL_CHECK(update.run());
    ++rows;
    return {};
  };
  const PageSql sql = page_sql("trash", "id, entity_data", "");
  BRISEL_CHECK(walk_pages<TrashRow>(conn, sql, "E_DB: reading trash failed: ", read, write));
  return rows;
}

Result<SnapshotCounts> reencrypt_version_snapshots(db::Connection& conn, const core::Key32& old_key,
                                                   const core::Key32& new_key) {
  struct VersionRow {
    std::int64_t rowid = 0;
    std::string key;
    std::string entity_type;
    std::string snapshot;
    std::size_t bytes = 0;
  };
  BRISEL_TRY(auto update, conn.prepare("UPDATE entity_versions SET snapshot = ?1 WHERE rowid = ?2"));
  SnapshotCounts counts;
  auto read = [](const db::Statement& st) -> Result<VersionRow> {
    VersionRow row;
    row.rowid = st.column_int(0);
    row.key = read_key(st);
    row.entity_type = st.column_text(2).value_or("");
    row.snapshot = st.column_text(3).value_or("");
    row.bytes = row.key.size() + row.entity_type.size() + row.snapshot.size();
    return row;
  };
  auto write = [&](VersionRow& row) -> Status {
    auto table = versioned_table(row.entity_type);
    if (!table) return {};
    auto snapshot = nlohmann::json::parse(row.snapshot, nullptr, false);
    // Text that does not parse comes back as a discarded value, which is not an object either, so
    // both cases count as failed.
    if (!snapshot.is_object()) {
      ++counts.failed;
      return {};
    }
    // New values are collected first and put in only when every column has worked. If the second
    // of three columns fails, the first one's new value is dropped, the row stays as stored and
    // failed goes up by one, so no snapshot ends up half under each key.
    std::vector<std::pair<std::string_view, std::string>> replacements;
    for (auto column : (*table)->encrypted_columns) {
      const auto it = snapshot.find(column);
      if (it == snapshot.end() || it->is_null()) continue;
      if (it->is_string() && it->get_ref<const std::string&>().empty()) continue;
      std::optional<std::string> renewed;
      if (it->is_string()) renewed = reencrypt_hex(it->get_ref<const std::string&>(), old_key, new_key);
      if (!renewed) {
        ++counts.failed;
        return {};
      }
      replacements.emplace_back(column, std::move(*renewed));
    }
    if (replacements.empty()) return {};
    for (auto& [column, hex] : replacements) snapshot[std::string(column)] = std::move(hex);
    auto dumped = compact_text(snapshot);
    if (!dumped) return fail("E_DB: serializing snapshot failed: " + dumped.error());
    update.reset();
    update.bind_all(*dumped, row.rowid);
    BRISEL_CHECK(update.run());
    ++counts.reencrypted;
    return {};
  };
  const PageSql sql = page_sql("entity_versions", "id, entity_type, snapshot", "snapshot IS NOT NULL");
  BRISEL_CHECK(walk_pages<VersionRow>(conn, sql, "E_DB: reading entity_versions failed: ", read, write));
  return counts;
}

Status reencrypt_all_fields(const ReencryptInput& in) {
  for (const auto& table : column_tables()) {
    BRISEL_CHECK(reencrypt_table(in.conn, table, in.old_key, in.new_key));
  }
  BRISEL_CHECK(password_change_fault_point("reencrypt_columns"));
  BRISEL_CHECK(reencrypt_trash_snapshots(in.conn, in.old_key, in.new_key));
  BRISEL_CHECK(password_change_fault_point("reencrypt_trash"));
  BRISEL_TRY(auto versions, reencrypt_version_snapshots(in.conn, in.old_key, in.new_key));
  // These failures do not stop the change: the remaining steps still run and those snapshots stay
  // under the old key.
  if (versions.failed > 0) {
    logging::warn(kChangeTarget,
                  "Passwortwechsel: {} Versions-Snapshot(s) nicht re-encryptbar \u2014 unveraendert belassen ({} "
                  "umgeschluesselt)",
                  versions.failed, versions.reencrypted);
  }
  BRISEL_CHECK(password_change_fault_point("reencrypt_versions"));
  // recovery_field_key_salt reads this row when it is given no salt from vault.json, so the key
  // name and the hex form must stay in step with it.
  BRISEL_CHECK(in.conn.execute("INSERT OR REPLACE INTO settings (key, value) VALUES ('field_key_salt', ?1)",
                               core::hex_encode(in.new_salt)));
  BRISEL_CHECK(password_change_fault_point("store_salt"));
  BRISEL_CHECK(db::write_field_key_canary(in.conn, in.new_key));
  // The status of the last point is the result, so a hook can fail the change even after all the
  // writes are done.
  return password_change_fault_point("write_canary");
}

}  // namespace brisel::commands
