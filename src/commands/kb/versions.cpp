// Knowledge-base versions: the update that keeps the state it replaces, the
// list of stored states and the restore of one of them.
#include <fmt/format.h>

#include "app_state.hpp"
#include "brisel/core/codec.hpp"
#include "commands/kb/kb.hpp"
#include "commands/kb/rows.hpp"
#include "commands/security/security_support.hpp"

namespace brisel::commands {
namespace {

// Copies the article's current title, ciphertext and number into a version
// row; an unknown article copies nothing.
Status record_kb_version(db::Connection& conn, std::string_view article_id) {
  // The copy is made inside SQL, so the ciphertext keeps its nonce and tag and needs no key. It
  // has to run before the article's UPDATE: an article at version 3 leaves a row numbered 3 and
  // only then becomes 4. After the UPDATE, the new state would be stored under the new number and
  // the old one lost.
  return conn.execute(
      "INSERT INTO kb_article_versions (id, article_id, title, content_encrypted, version) "
      "SELECT ?1, id, title, content_encrypted, version FROM kb_articles WHERE id = ?2",
      core::uuid_v4(), article_id);
}

// One superseded state as it lies in the table. The content stays sealed; none stands for a NULL
// column and is written back as NULL.
struct StoredState {
  std::string title;
  std::optional<std::vector<std::uint8_t>> content;
};

// Each way this can fail, from preparing the statement to a title that does not read as text,
// gives the same "version not found" answer, so the caller has one error to handle.
Result<StoredState> read_stored_state(db::Connection& conn, std::string_view id, std::int32_t version) {
  const std::string not_found = "E_NOT_FOUND: version not found";
  auto st = conn.prepare("SELECT title, content_encrypted FROM kb_article_versions WHERE article_id = ?1 AND version = ?2");
  if (!st) return fail(not_found);
  st->bind(1, id).bind(2, static_cast<std::int64_t>(version));
  auto row = st->step();
  if (!row || !*row) return fail(not_found);
  auto title = column_string(*st, 0);
  if (!title) return fail(not_found);
  StoredState s{std::move(*title), std::nullopt};
  // The type is checked before the read: a blob is taken as it is, NULL leaves the content none,
  // and a number or text in this column makes the version count as not found.
  switch (st->column_type(1)) {
    case db::ColumnType::Blob:
      s.content = st->column_blob(1);
      break;
    case db::ColumnType::Null:
      break;
    default:
      return fail(not_found);
  }
  return s;
}

}  // namespace

// The title is checked before the key is asked for, and the content is sealed before write_record,
// so a bad title or a failed encryption ends the update with no version row written. The key goes
// to write_record as well, which lets it refuse the write when the field key has changed since the
// sealing.
Result<Json> update_kb_article(AppState& state, const std::string& id, const KbArticleInput& in,
                               const AfterKeyFetch& after_key) {
  BRISEL_TRY(auto title, kb_title(in.title));
  BRISEL_TRY(auto key, require_field_key(state));
  if (after_key) after_key();
  BRISEL_TRY(auto sealed, seal_kb_content(in.content, key));
  RecordWrite write{"kb_update", kKbLog, RecordAudit{"updated", "kb_article", id, title, {}}};
  BRISEL_CHECK(write_record(state, key, write, [&](db::Connection& conn) -> Status {
    // For an unknown article this inserts nothing and still succeeds; the row count after the
    // UPDATE is what detects that case.
    BRISEL_CHECK(record_kb_version(conn, id));
    BRISEL_CHECK(conn.execute("UPDATE kb_articles SET title = ?1, content_encrypted = ?2, tags = ?3, "
                              "version = version + 1, updated_at = datetime('now') WHERE id = ?4",
                              title, sealed, in.tags, id));
    // changes() counts the rows of the latest statement, the UPDATE, not those of the version
    // insert. Zero means no article has this id, and the failure undoes the savepoint.
    if (conn.changes() == 0) return fail(std::string("E_NOT_FOUND: article not found"));
    return {};
  }));
  return read_back_kb_article(state, id, key);
}

// The number, title and time come from plain columns, so neither the field key nor any decryption
// is needed.
Result<Json> get_kb_article_versions(AppState& state, const std::string& id) {
  BRISEL_TRY(auto db, lock_vault_db(state));
  BRISEL_TRY(auto st, db.conn.prepare("SELECT version, title, created_at FROM kb_article_versions "
                                      "WHERE article_id = ?1 ORDER BY version DESC"));
  st.bind(1, id);
  Json out = Json::array();
  for (;;) {
    auto row = st.step();
    // A failed step ends the list just as the last row does, and the rows gathered so far are
    // answered.
    if (!row || !*row) break;
    auto version = column_i32(st, 0);
    auto title = column_string(st, 1);
    auto created_at = column_string(st, 2);
    // A row with a value that does not fit is left out without ending the list.
    if (!version || !title || !created_at) continue;
    Json item = Json::object();
    item["version"] = *version;
    item["title"] = std::move(*title);
    item["created_at"] = std::move(*created_at);
    out.push_back(std::move(item));
  }
  return out;
}

// A restore moves forward and drops no history. With an article at version 5, restoring 2 stores
// the current state as row 5, writes the title and content of row 2 and sets the version to 6. The
// tags stay as they are, since versions do not hold them. The current number itself, here 5, is
// not found, because only superseded states have rows.
Result<Json> restore_kb_article_version(AppState& state, const std::string& id, std::int32_t version) {
  // The key only opens the article read back at the end: nothing is sealed.
  BRISEL_TRY(auto key, require_field_key(state));
  RecordWrite write{"kb_restore", kKbLog,
                    RecordAudit{"restored", "kb_article", id, "", fmt::format("Version {}", version)}};
  BRISEL_CHECK(write_record(state, write, [&](db::Connection& conn) -> Status {
    // The chosen state is read first, so an unknown version fails before anything is written. The
    // current state must then be recorded before the UPDATE overwrites it.
    BRISEL_TRY(auto chosen, read_stored_state(conn, id, version));
    BRISEL_CHECK(record_kb_version(conn, id));
    // The old ciphertext goes back unchanged; it is not opened and sealed again.
    return conn.execute("UPDATE kb_articles SET title = ?1, content_encrypted = ?2, version = version + 1, "
                        "updated_at = datetime('now') WHERE id = ?3",
                        chosen.title, chosen.content, id);
  }));
  return read_back_kb_article(state, id, key);
}

}  // namespace brisel::commands
