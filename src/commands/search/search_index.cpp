#include "commands/search/search_index.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "brisel/core/unicode.hpp"
#include "brisel/core/wipe.hpp"
#include "commands/search/search.hpp"
#include "commands/security/security_support.hpp"
#include "db/vault_reader.hpp"

namespace brisel::commands {

namespace {

constexpr std::size_t kRowLimit = 1000;
constexpr std::size_t kRebuildAbove = 64;
constexpr char kClientDataName[] = "brisel.search_index";

enum RowFlag : std::uint8_t {
  kSecretPresent = 1,   // a secret column of the row is not NULL
  kContactPresent = 2,  // a contact column (sealed or plain) is not NULL
  kExtraOk = 4,         // the section's extra filter holds
  kExpiresText = 8,     // expires_at is a text (kept after the folded values)
  kExpiresNumber = 16,  // expires_at is a number: below every text, as SQL orders them
  kNotAllText = 32,     // a match value is a number: the row's text may not show every value
  kContactOdd = 64,     // a sealed contact column holds neither a blob nor NULL: the reader refuses it
};

struct Entry {
  std::int64_t rowid;
  std::uint32_t offset;  // into the section's text: folded values, contact data, then expires_at
  std::uint32_t length;  // of the folded values
  std::uint32_t contact_length;
  std::int32_t tenant;  // slot in the tenant table, -1 for none
  std::uint16_t expires_length;
  std::uint8_t flags;
  std::size_t size() const { return std::size_t{length} + contact_length + expires_length; }
};

struct TenantSlot {
  std::string id;
  bool present = false;                    // a tenant row has this id
  std::optional<std::string> folded_name;  // none when the tenant or its name is absent
};

struct SectionRows {
  std::vector<Entry> entries;  // ascending rowid
  std::string text;
  std::size_t garbage = 0;  // bytes of text no entry points at any more
  // The connection's change count when the table was last found to hold
  // as many rows as there are entries; -1 when not since the last build.
  std::int64_t complete_at_changes = -1;
};

std::string_view table_of(const SearchSection& s) { return s.from_clause.substr(0, s.from_clause.find(' ')); }

}  // namespace

class SearchIndex;

// An index being built on a worker thread, handed over when done. The index
// owns it: the worker holds only this (and copies of the keys it wipes), and
// is joined by the first refresh, or told to stop and joined when the index
// goes with its connection (at lock and at shutdown), so it never outlives
// the connection it builds for.
struct PendingSearchIndex {
  std::atomic<bool> cancelled{false};
  std::unique_ptr<SearchIndex> built;  // none when the build failed or was stopped; read once joined
  std::thread worker;

  PendingSearchIndex() = default;
  PendingSearchIndex(const PendingSearchIndex&) = delete;
  PendingSearchIndex& operator=(const PendingSearchIndex&) = delete;
  // Interrupts the build at its reader's next progress check and waits for it.
  ~PendingSearchIndex() {
    cancelled = true;
    if (worker.joinable()) worker.join();
  }
};

class SearchIndex {
 public:
  explicit SearchIndex(std::size_t sections) : sections_(sections), dirty_(sections), dirty_all_(sections, true) {}
  SearchIndex(const SearchIndex&) = delete;
  SearchIndex& operator=(const SearchIndex&) = delete;
  ~SearchIndex() {
    pending_.reset();  // stops and joins a build still running
    clear();
  }

  // Plain values of the vault are confidential: nothing of them survives.
  void clear() {
    for (auto& s : sections_) {
      core::wipe_string(s.text);
      s.entries.clear();
      s.garbage = 0;
      s.complete_at_changes = -1;
    }
    for (auto& t : tenants_) {
      if (t.folded_name) core::wipe_string(*t.folded_name);
    }
    tenants_.clear();
    tenant_slot_.clear();
    tenant_of_rowid_.clear();
    contacts_keyed_.reset();
  }

  void mark(const char* table, std::int64_t rowid) {
    const auto sections = search_sections();
    if (std::strcmp(table, "tenants") == 0) dirty_tenants_.insert(rowid);
    for (std::size_t i = 0; i < sections.size(); ++i) {
      if (table_of(sections[i]) == table) {
        if (dirty_all_[i]) return;
        dirty_[i].insert(rowid);
        // So many rows (an import, a re-encryption) that one pass is cheaper:
        // the set stops growing and the section is read again.
        if (dirty_[i].size() > kRebuildAbove + sections_[i].entries.size() / 8) {
          dirty_all_[i] = true;
          std::unordered_set<std::int64_t>().swap(dirty_[i]);
        }
        return;
      }
    }
  }

  std::int32_t slot_of(const std::optional<std::string>& id) {
    if (!id) return -1;
    auto [it, fresh] = tenant_slot_.try_emplace(*id, static_cast<std::int32_t>(tenants_.size()));
    if (fresh) tenants_.push_back({*id, false, std::nullopt});
    return it->second;
  }

  std::vector<SectionRows> sections_;
  std::vector<std::unordered_set<std::int64_t>> dirty_;
  std::vector<bool> dirty_all_;
  std::unordered_set<std::int64_t> dirty_tenants_;
  bool tenants_built_ = false;
  std::optional<std::int64_t> data_version_;  // data_version and schema cookie at the last refresh

  std::vector<TenantSlot> tenants_;
  std::unordered_map<std::string, std::int32_t> tenant_slot_;
  std::unordered_map<std::int64_t, std::int32_t> tenant_of_rowid_;
  // Contact data is held decrypted with the field key, or (without one)
  // only from the plain columns, as the reader would see it.
  std::optional<bool> contacts_keyed_;
  std::unique_ptr<PendingSearchIndex> pending_;
};

namespace {

void on_update(void* user, int, const char*, const char* table, sqlite3_int64 rowid) {
  static_cast<SearchIndex*>(user)->mark(table, rowid);
}

void free_index(void* index) { delete static_cast<SearchIndex*>(index); }

// One row of the index's reading statement: rowid, tenant key, flags,
// expires_at, then every match column (folded by append_folded).
std::string index_select(const SearchSection& s) {
  std::string present_secret;
  for (const auto& c : s.secret_columns) {
    if (!present_secret.empty()) present_secret += " OR ";
    present_secret += fmt::format("{} IS NOT NULL", c.column);
  }
  std::string present_contact;
  for (const auto& c : s.contact_columns) {
    if (!present_contact.empty()) present_contact += " OR ";
    present_contact += fmt::format("{} IS NOT NULL OR {} IS NOT NULL", c.encrypted, c.plain);
  }
  std::string sql =
      fmt::format("SELECT x.rowid, {}, ({}), ({}), ({}), {}", s.kind == "tenant" ? "x.id" : "x.tenant_id",
                  present_secret.empty() ? "0" : present_secret, present_contact.empty() ? "0" : present_contact,
                  s.extra_filter ? *s.extra_filter : "1", s.expired_filter ? "x.expires_at" : "NULL");
  for (const auto& c : s.match_columns) sql += fmt::format(", {}", c.expr);
  for (const auto& c : s.contact_columns) sql += fmt::format(", {}, {}", c.encrypted, c.plain);
  return fmt::format("{} FROM {} x", sql, table_of(s));
}

// Appends brisel_fold of a column value: texts lower-cased as the SQL
// function does, anything else nothing. Folded here rather than in SQL: the
// engine's result buffers are locked in memory one by one, which made a
// build of 100k rows several times slower.
void append_folded_text(const std::string& text, std::string& out) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    for (const char c : text) out += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return;
  }
  out += core::fold_text(text);
}
void append_folded(const db::Statement& st, int col, std::string& out) {
  if (st.column_type(col) != db::ColumnType::Text) return;
  append_folded_text(*st.column_text(col), out);
}
constexpr int kFirstFolded = 6;

// A contact value as the reader takes it: the sealed column decrypted, or
// else the plain one. False when the sealed column is of a type the reader refuses.
bool append_contact(const db::Statement& st, int col, const std::optional<core::Key32>& key, std::string& out) {
  switch (st.column_type(col)) {
    case db::ColumnType::Blob: {
      if (auto text = decrypt_search_text(st.column_blob(col), key)) {
        append_folded_text(*text, out);
        core::wipe_string(*text);
        return true;
      }
      break;
    }
    case db::ColumnType::Null: break;
    default: return false;
  }
  append_folded(st, col + 1, out);
  return true;
}

// The entry for the current row of an index_select statement; its text is
// appended to `rows.text`.
Result<Entry> read_entry(SearchIndex& index, const SearchSection& s, const db::Statement& st, SectionRows& rows,
                         const std::optional<core::Key32>& key) {
  Entry e{};
  e.rowid = st.column_int(0);
  e.tenant = index.slot_of(st.column_type(1) == db::ColumnType::Null ? std::nullopt : st.column_text(1));
  if (st.column_int(2) != 0) e.flags |= kSecretPresent;
  if (st.column_int(3) != 0) e.flags |= kContactPresent;
  if (st.column_int(4) != 0) e.flags |= kExtraOk;
  e.offset = static_cast<std::uint32_t>(rows.text.size());
  for (std::size_t i = 0; i < s.match_columns.size(); ++i) {
    const int col = kFirstFolded + static_cast<int>(i);
    if (i > 0) rows.text += '\n';
    const auto type = st.column_type(col);
    if (type == db::ColumnType::Integer || type == db::ColumnType::Float) e.flags |= kNotAllText;
    append_folded(st, col, rows.text);
  }
  e.length = static_cast<std::uint32_t>(rows.text.size() - e.offset);
  const int first_contact = kFirstFolded + static_cast<int>(s.match_columns.size());
  for (std::size_t i = 0; i < s.contact_columns.size(); ++i) {
    rows.text += '\n';
    if (!append_contact(st, first_contact + 2 * static_cast<int>(i), key, rows.text)) e.flags |= kContactOdd;
  }
  e.contact_length = static_cast<std::uint32_t>(rows.text.size() - e.offset - e.length);
  switch (st.column_type(5)) {
    case db::ColumnType::Text: {
      const auto v = *st.column_text(5);
      e.flags |= kExpiresText;
      e.expires_length = static_cast<std::uint16_t>(std::min<std::size_t>(v.size(), 0xFFFF));
      rows.text.append(v, 0, e.expires_length);
      break;
    }
    case db::ColumnType::Integer:
    case db::ColumnType::Float: e.flags |= kExpiresNumber; break;
    default: break;
  }
  if (rows.text.size() > 0xFFFFFFFFu) return fail(std::string("search index too large"));
  return e;
}

Status build_section(db::Connection& conn, SearchIndex& index, std::size_t i, const std::optional<core::Key32>& key) {
  const SearchSection& s = search_sections()[i];
  SectionRows& rows = index.sections_[i];
  core::wipe_string(rows.text);
  rows.entries.clear();
  rows.garbage = 0;
  rows.complete_at_changes = -1;
  BRISEL_TRY(auto st, conn.prepare(index_select(s) + " ORDER BY x.rowid"));
  for (;;) {
    BRISEL_TRY(bool row, st.step());
    if (!row) break;
    BRISEL_TRY(auto e, read_entry(index, s, st, rows, key));
    rows.entries.push_back(e);
  }
  rows.text.shrink_to_fit();
  rows.entries.shrink_to_fit();
  index.dirty_[i].clear();
  index.dirty_all_[i] = false;
  return {};
}

// Copies the live text of a section into a fresh buffer once half of it is
// garbage from rewritten rows.
void compact(SectionRows& rows) {
  if (rows.garbage < 4096 || rows.garbage * 2 < rows.text.size()) return;
  std::string text;
  text.reserve(rows.text.size() - rows.garbage);
  for (auto& e : rows.entries) {
    const std::uint32_t offset = static_cast<std::uint32_t>(text.size());
    text.append(rows.text, e.offset, e.size());
    e.offset = offset;
  }
  core::wipe_string(rows.text);
  rows.text = std::move(text);
  rows.garbage = 0;
}

Status refresh_section(db::Connection& conn, SearchIndex& index, std::size_t i, const std::optional<core::Key32>& key) {
  if (index.dirty_all_[i]) return build_section(conn, index, i, key);
  auto& dirty = index.dirty_[i];
  if (dirty.empty()) return {};
  SectionRows& rows = index.sections_[i];
  const SearchSection& s = search_sections()[i];
  BRISEL_TRY(auto st, conn.prepare(index_select(s) + " WHERE x.rowid = ?1"));
  std::vector<std::int64_t> ids(dirty.begin(), dirty.end());
  std::sort(ids.begin(), ids.end());
  for (const std::int64_t rowid : ids) {
    auto at = std::lower_bound(rows.entries.begin(), rows.entries.end(), rowid,
                               [](const Entry& e, std::int64_t r) { return e.rowid < r; });
    const bool had = at != rows.entries.end() && at->rowid == rowid;
    if (had) rows.garbage += at->size();
    st.reset();
    st.bind(1, rowid);
    BRISEL_TRY(bool row, st.step());
    if (!row) {
      if (had) rows.entries.erase(at);
      continue;
    }
    BRISEL_TRY(auto e, read_entry(index, s, st, rows, key));
    if (had) {
      *at = e;
    } else {
      rows.entries.insert(at, e);
    }
  }
  dirty.clear();
  compact(rows);
  return {};
}

Status refresh_tenants(db::Connection& conn, SearchIndex& index) {
  if (index.tenants_built_ && index.dirty_tenants_.empty()) return {};
  const bool all = !index.tenants_built_;
  BRISEL_TRY(auto st, conn.prepare(all ? "SELECT rowid, id, name FROM tenants"
                                       : "SELECT rowid, id, name FROM tenants WHERE rowid = ?1"));
  auto read_row = [&](std::int64_t rowid) {
    const auto id = st.column_type(1) == db::ColumnType::Null ? std::nullopt : st.column_text(1);
    const std::int32_t slot = index.slot_of(id);
    if (slot >= 0) {
      index.tenants_[slot].present = true;
      auto& name = index.tenants_[slot].folded_name;
      if (name) core::wipe_string(*name);
      name.reset();
      if (st.column_type(2) == db::ColumnType::Text) append_folded(st, 2, name.emplace());
    }
    index.tenant_of_rowid_[rowid] = slot;
  };
  if (all) {
    for (auto& t : index.tenants_) {
      t.folded_name.reset();
      t.present = false;
    }
    index.tenant_of_rowid_.clear();
    for (;;) {
      BRISEL_TRY(bool row, st.step());
      if (!row) break;
      read_row(st.column_int(0));
    }
  } else {
    for (const std::int64_t rowid : index.dirty_tenants_) {
      // The row's earlier id loses its name: deleted, or renamed to another id.
      if (auto old = index.tenant_of_rowid_.find(rowid); old != index.tenant_of_rowid_.end()) {
        if (old->second >= 0) {
          index.tenants_[old->second].folded_name.reset();
          index.tenants_[old->second].present = false;
        }
        index.tenant_of_rowid_.erase(old);
      }
      st.reset();
      st.bind(1, rowid);
      BRISEL_TRY(bool row, st.step());
      if (row) read_row(rowid);
    }
  }
  index.dirty_tenants_.clear();
  index.tenants_built_ = true;
  return {};
}

bool contains(std::string_view text, std::string_view term) { return text.find(term) != std::string_view::npos; }

}  // namespace

SearchIndex& search_index_of(db::Connection& conn) {
  sqlite3* handle = conn.handle();
  if (auto* index = static_cast<SearchIndex*>(sqlite3_get_clientdata(handle, kClientDataName))) return *index;
  auto* index = new SearchIndex(search_sections().size());
  if (sqlite3_set_clientdata(handle, kClientDataName, index, free_index) != SQLITE_OK) {
    delete index;
    throw std::bad_alloc();
  }
  sqlite3_update_hook(handle, on_update, index);
  return *index;
}

Status build_search_index(db::Connection& conn, const std::optional<core::Key32>& key) {
  SearchIndex& index = search_index_of(conn);
  index.data_version_.reset();
  return refresh_search_index(conn, index, key);
}

namespace {

// Counts up when another connection commits (data_version) or the schema
// changes (a VACUUM, which may give rows new rowids, counts its cookie up).
Result<std::optional<std::int64_t>> vault_version(db::Connection& conn) {
  BRISEL_TRY(auto data, conn.query_int("PRAGMA data_version"));
  BRISEL_TRY(auto schema, conn.query_int("PRAGMA schema_version"));
  return data && schema ? std::optional(*data * 0x100000000LL + *schema) : std::nullopt;
}

// Takes over the index the worker built (waiting for it): its rows, with
// the marks this connection's hook has set since, which are read again.
void take_over_pending(SearchIndex& index) {
  const std::unique_ptr<PendingSearchIndex> pending = std::move(index.pending_);
  if (pending->worker.joinable()) pending->worker.join();
  if (!pending->built) {
    // The first refresh builds it here instead.
    index.data_version_.reset();
    return;
  }
  SearchIndex& built = *pending->built;
  for (std::size_t i = 0; i < index.sections_.size(); ++i) {
    std::swap(index.sections_[i], built.sections_[i]);
    if (!built.dirty_all_[i] && !index.dirty_all_[i]) continue;
    index.dirty_all_[i] = true;
    index.dirty_[i].clear();
  }
  std::swap(index.tenants_, built.tenants_);
  std::swap(index.tenant_slot_, built.tenant_slot_);
  std::swap(index.tenant_of_rowid_, built.tenant_of_rowid_);
  index.tenants_built_ = built.tenants_built_;
  index.contacts_keyed_ = built.contacts_keyed_;
  pending->built.reset();
}

}  // namespace

Status start_search_index_build(db::Connection& conn, const core::Key32& db_key,
                                const std::optional<core::Key32>& field_key) {
  const char* file = sqlite3_db_filename(conn.handle(), "main");
  if (!file || !*file) return fail(std::string("search index: the vault has no file"));
  SearchIndex& index = search_index_of(conn);
  index.pending_.reset();  // a build started before is stopped first
  index.clear();
  BRISEL_TRY(index.data_version_, vault_version(conn));
  // From here the hook marks what this connection writes; the worker's
  // snapshot is taken later, so nothing written in between is missed.
  for (std::size_t i = 0; i < index.sections_.size(); ++i) {
    index.dirty_all_[i] = false;
    index.dirty_[i].clear();
  }
  index.dirty_tenants_.clear();
  index.tenants_built_ = true;
  index.contacts_keyed_ = field_key.has_value();
  auto pending = std::make_unique<PendingSearchIndex>();
  PendingSearchIndex* p = pending.get();
  p->worker = std::thread([p, path = std::filesystem::path(file), db_key = core::Key32(db_key),
                           field_key = std::optional<core::Key32>(field_key)]() mutable {
    std::unique_ptr<SearchIndex> built;
    if (auto reader = db::open_read_connection(path, db_key); reader && reader->exec("BEGIN")) {
      // A stop request interrupts the statement being stepped, so a lock
      // waits for a few hundred steps of the engine, not for a whole build.
      sqlite3_progress_handler(
          reader->handle(), 256, [](void* flag) { return static_cast<std::atomic<bool>*>(flag)->load() ? 1 : 0; },
          &p->cancelled);
      built = std::make_unique<SearchIndex>(search_sections().size());
      if (p->cancelled || !refresh_search_index(*reader, *built, field_key)) built.reset();
      sqlite3_progress_handler(reader->handle(), 0, nullptr, nullptr);
      (void)reader->exec("COMMIT");
    }
    db_key.wipe();
    if (field_key) field_key->wipe();
    p->built = std::move(built);
  });
  index.pending_ = std::move(pending);
  return {};
}

Status refresh_search_index(db::Connection& conn, SearchIndex& index, const std::optional<core::Key32>& key) {
  if (index.pending_) take_over_pending(index);
  // Commits of other connections pass no hook of ours, and VACUUM none
  // either: start again.
  BRISEL_TRY(auto version, vault_version(conn));
  if (!version || version != index.data_version_) {
    index.clear();
    index.tenants_built_ = false;
    for (std::size_t i = 0; i < index.sections_.size(); ++i) {
      index.dirty_all_[i] = true;
      index.dirty_[i].clear();
    }
    index.dirty_tenants_.clear();
    index.data_version_ = version;
  }
  // Contact data read with a key reads differently without one (and back).
  if (index.contacts_keyed_ != key.has_value()) {
    const auto sections = search_sections();
    for (std::size_t i = 0; i < sections.size(); ++i) {
      if (!sections[i].contact_columns.empty()) index.dirty_all_[i] = true;
    }
    index.contacts_keyed_ = key.has_value();
  }
  BRISEL_CHECK(refresh_tenants(conn, index));
  for (std::size_t i = 0; i < index.sections_.size(); ++i) BRISEL_CHECK(refresh_section(conn, index, i, key));
  return {};
}

namespace {

constexpr std::size_t kBatch = 500;

}  // namespace

Status search_candidates(db::Connection& conn, SearchIndex& index, const SearchSection& s, const core::SearchQuery& q,
                         bool defer, std::vector<SearchCandidate>& out) {
  const auto sections = search_sections();
  const std::size_t i = static_cast<std::size_t>(&s - sections.data());
  const SectionRows& rows = index.sections_[i];

  // Per term, the tenants whose folded name holds it; and the filter's.
  std::vector<std::vector<char>> tenant_has(q.terms.size(), std::vector<char>(index.tenants_.size(), 0));
  std::vector<char> tenant_kept(index.tenants_.size(), q.tenant_filter ? 0 : 1);
  for (std::size_t t = 0; t < index.tenants_.size(); ++t) {
    const auto& name = index.tenants_[t].folded_name;
    if (!name) continue;
    for (std::size_t k = 0; k < q.terms.size(); ++k) tenant_has[k][t] = contains(*name, q.terms[k]) ? 1 : 0;
    if (q.tenant_filter) tenant_kept[t] = contains(*name, *q.tenant_filter) ? 1 : 0;
  }

  std::optional<std::string> today;
  if (q.expired_only && s.expired_filter) {
    BRISEL_TRY(auto st, conn.prepare("SELECT date('now')"));
    BRISEL_TRY(bool row, st.step());
    if (row) today = st.column_text(0);
  }

  auto kept = [&](const Entry& e) {
    if (!(e.flags & kExtraOk)) return false;
    if (q.tenant_filter && (e.tenant < 0 || !tenant_kept[e.tenant])) return false;
    if (q.expired_only && s.expired_filter) {
      if (e.flags & kExpiresNumber) return today.has_value();
      if (!(e.flags & kExpiresText) || !today) return false;
      return std::string_view(rows.text).substr(std::size_t{e.offset} + e.length + e.contact_length, e.expires_length) <
             *today;
    }
    return true;
  };
  // Every term in the row's text (its plain values, with its contact data
  // when `contacts`) or in its tenant's name.
  auto holds_all = [&](const Entry& e, bool contacts) {
    const std::string_view text =
        std::string_view(rows.text).substr(e.offset, std::size_t{e.length} + (contacts ? e.contact_length : 0));
    for (std::size_t k = 0; k < q.terms.size(); ++k) {
      if (e.tenant >= 0 && tenant_has[k][e.tenant]) continue;
      if (!contains(text, q.terms[k])) return false;
    }
    return true;
  };
  auto holds_any = [&](const Entry& e) {
    if (e.flags & kNotAllText) return true;  // a number the text lacks may hold one
    const std::string_view text =
        std::string_view(rows.text).substr(e.offset, std::size_t{e.length} + e.contact_length);
    return std::any_of(q.terms.begin(), q.terms.end(), [&](const std::string& t) { return contains(text, t); });
  };

  const bool secret = searches_secret_texts(s, q);
  const bool widen_secret = secret && !s.secret_columns.empty();
  const bool widen_contact = !q.terms.empty() && !s.contact_columns.empty();
  const bool widen_bodies = secret && s.kind == "ticket";

  // The statement's order: rows whose plain values or tenant name hold
  // every term, then those it fetched only for their secret texts or
  // contact data, each in rowid order. Of the second list a row is read
  // when its contact data can complete a match (or the reader fails on it),
  // left to its secret texts when only they can, and else only counted.
  std::vector<SearchCandidate> listed;
  std::vector<SearchCandidate> later;
  for (const Entry& e : rows.entries) {
    if (!kept(e)) continue;
    if (holds_all(e, false)) {
      listed.push_back({e.rowid, CandidateUse::Read, false, std::nullopt});
      continue;
    }
    const bool for_secret = (widen_secret && (e.flags & kSecretPresent)) || widen_bodies;
    const bool for_contact = widen_contact && (e.flags & kContactPresent);
    if (!for_secret && !for_contact) continue;
    CandidateUse use = CandidateUse::Count;
    if (!defer || (for_contact && ((e.flags & kContactOdd) || holds_all(e, true)))) {
      use = CandidateUse::Read;
    } else if (for_secret) {
      use = CandidateUse::Defer;
    }
    SearchCandidate c{e.rowid, use, false, std::nullopt};
    if (use == CandidateUse::Defer) {
      c.partial = holds_any(e);
      if (e.tenant >= 0 && index.tenants_[e.tenant].present) c.tenant_id = index.tenants_[e.tenant].id;
    }
    later.push_back(std::move(c));
  }
  const std::size_t first_later = listed.size();
  for (auto& c : later) listed.push_back(std::move(c));
  later.clear();

  // Rows deleted where no hook saw them (a REPLACE, a DELETE of a whole
  // table) are forgotten; a ticket of the second list counts only with a
  // message body. Checked a batch at a time, until 1,000 rows exist.
  const std::string table(table_of(s));
  BRISEL_TRY(auto exists,
             conn.prepare(fmt::format("SELECT rowid FROM {} WHERE rowid IN (SELECT value FROM json_each(?1))", table)));
  std::optional<db::Statement> has_body;
  if (widen_bodies) {
    BRISEL_TRY(auto st, conn.prepare("SELECT x.rowid FROM tickets x WHERE x.rowid IN (SELECT value FROM json_each(?1)) "
                                     "AND EXISTS (SELECT 1 FROM ticket_messages tm WHERE tm.ticket_id = x.id AND "
                                     "(tm.body_encrypted IS NOT NULL OR tm.body_text IS NOT NULL))"));
    has_body.emplace(std::move(st));
  }
  // Every row has an entry (each insert passes the hook): when the table
  // holds as many rows as the section has entries, none is stale and only
  // the tickets' message bodies are left to check. Counted on the table's
  // smallest index, far fewer pages than probing its rows; and not again
  // while the connection changes no row (a whole-table DELETE counts its rows).
  const std::int64_t changes = sqlite3_total_changes64(conn.handle());
  bool none_stale = rows.complete_at_changes == changes;
  if (!none_stale) {
    BRISEL_TRY(auto live, conn.query_int(fmt::format("SELECT count(*) FROM {}", table)));
    none_stale = live && *live == static_cast<std::int64_t>(rows.entries.size());
    if (none_stale) index.sections_[i].complete_at_changes = changes;
  }
  std::unordered_set<std::int64_t> found;
  for (std::size_t at = 0; at < listed.size() && out.size() < kRowLimit;) {
    // A batch stays within one list: the two are checked differently.
    const std::size_t end = std::min({listed.size(), at + kBatch, at < first_later ? first_later : listed.size()});
    const bool bodies = has_body && at >= first_later;
    if (none_stale && !bodies) {
      for (std::size_t k = at; k < end && out.size() < kRowLimit; ++k) out.push_back(std::move(listed[k]));
      at = end;
      continue;
    }
    std::vector<std::int64_t> batch;
    for (std::size_t k = at; k < end; ++k) batch.push_back(listed[k].rowid);
    db::Statement& st = bodies ? *has_body : exists;
    st.reset();
    st.bind(1, json_rowid_list(batch));
    found.clear();
    for (;;) {
      BRISEL_TRY(bool row, st.step());
      if (!row) break;
      found.insert(st.column_int(0));
    }
    st.reset();
    for (std::size_t k = at; k < end && out.size() < kRowLimit; ++k) {
      if (found.contains(listed[k].rowid)) {
        out.push_back(std::move(listed[k]));
      } else if (!has_body || k < first_later) {
        index.mark(table.c_str(), listed[k].rowid);
      }
    }
    at = end;
  }
  return {};
}

std::string json_rowid_list(std::span<const std::int64_t> rowids) {
  std::string out = "[";
  for (const std::int64_t r : rowids) {
    if (out.size() > 1) out += ',';
    out += std::to_string(r);
  }
  out += ']';
  return out;
}

SearchIndexSize search_index_size(const SearchIndex& index) {
  SearchIndexSize size;
  for (const auto& s : index.sections_) {
    size.bytes += s.text.capacity() + s.entries.capacity() * sizeof(Entry);
    size.text_bytes += s.text.size() - s.garbage;
    size.rows += s.entries.size();
  }
  for (const auto& t : index.tenants_) {
    size.bytes += sizeof(TenantSlot) + (t.folded_name ? t.folded_name->capacity() : 0);
    size.text_bytes += t.folded_name ? t.folded_name->size() : 0;
  }
  size.bytes += index.tenant_slot_.size() * 64 + index.tenant_of_rowid_.size() * 32;
  return size;
}

}  // namespace brisel::commands
