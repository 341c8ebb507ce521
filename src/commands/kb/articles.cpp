// Knowledge-base articles: reading, listing, creating and deleting.
#include <vector>

#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "brisel/core/unicode.hpp"
#include "commands/audit/legal_hold.hpp"
#include "commands/kb/kb.hpp"
#include "commands/kb/rows.hpp"
#include "commands/security/security_support.hpp"
#include "commands/trash/trash.hpp"
#include "db/field_key.hpp"

namespace brisel::commands {
namespace {

// read_article_row reads these columns by position, 0 to 7, so the order here and there must
// change together. The trailing space lets callers append their WHERE clause.
constexpr std::string_view kArticleColumns =
    "SELECT id, tenant_id, title, content_encrypted, tags, version, created_at, updated_at FROM kb_articles ";

// One row of kArticleColumns; a column of another type than its own fails.
struct ArticleRow {
  std::string id;
  std::optional<std::string> tenant_id;
  std::string title;
  // Sealed bytes as stored; empty when the column is NULL, which is allowed.
  std::optional<std::vector<std::uint8_t>> content;
  std::optional<std::string> tags;
  std::int32_t version = 0;
  std::string created_at;
  std::string updated_at;
};

// The statement must stand on a row. Content may be a blob or NULL; text in that column fails the
// whole row, which get_kb_articles then skips and load_kb_article reports as not found.
Result<ArticleRow> read_article_row(const db::Statement& st) {
  ArticleRow r;
  BRISEL_TRY(r.id, column_string(st, 0));
  BRISEL_TRY(r.tenant_id, column_opt_string(st, 1));
  BRISEL_TRY(r.title, column_string(st, 2));
  switch (st.column_type(3)) {
    case db::ColumnType::Blob:
      r.content = st.column_blob(3);
      break;
    case db::ColumnType::Null:
      break;
    default:
      return fail(invalid_column(st, 3));
  }
  BRISEL_TRY(r.tags, column_opt_string(st, 4));
  BRISEL_TRY(r.version, column_i32(st, 5));
  BRISEL_TRY(r.created_at, column_string(st, 6));
  BRISEL_TRY(r.updated_at, column_string(st, 7));
  return r;
}

}  // namespace

// No fallback text is supplied, so callers have to handle an empty result: the list shows a null
// preview, the single article an empty string.
std::optional<std::string> decrypt_kb_content(const std::optional<std::vector<std::uint8_t>>& blob,
                                              const core::Key32& key) {
  return db::decrypt_text_or_fallback(blob, std::nullopt, key);
}

Result<std::vector<std::uint8_t>> seal_kb_content(const std::string& content, const core::Key32& key) {
  auto sealed = core::encrypt_bytes(core::bytes_of(content), key);
  if (!sealed) return fail(sealed.error().text());
  return std::move(*sealed);
}

// Returns the trimmed title, and that is what create_kb_article stores and audits: "  VPN "
// becomes "VPN", and white space alone is refused.
Result<std::string> kb_title(std::string_view title) {
  std::string trimmed(core::trim_white_space(title));
  if (trimmed.empty()) return fail(std::string("E_VALIDATION: title must not be empty"));
  return trimmed;
}

// Takes the database lock itself, so create_kb_article calls it only after write_record has
// returned.
Result<Json> read_back_kb_article(AppState& state, std::string_view id, const core::Key32& key) {
  BRISEL_TRY(auto db, lock_vault_db(state));
  return load_kb_article(db.conn, id, key);
}

// The limit counts code points, not bytes, so a UTF-8 sequence is never split. With limit 3,
// "äbcd" is cut at byte 4, where the fourth character starts, and gives "äbc...". A text of
// exactly the limit comes back whole, without dots.
std::string kb_preview(std::string_view text, std::size_t limit) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Each character begins with a byte that is not a continuation byte.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == limit) return std::string(text.substr(0, i)) + "...";
    ++chars;
  }
  return std::string(text);
}

// Every failure up to the reading of the row gives the same "not found" text, so callers cannot
// tell a missing article from a database error. The caller must hold the database lock.
Result<Json> load_kb_article(db::Connection& conn, std::string_view id, const core::Key32& key) {
  const std::string not_found = "E_NOT_FOUND: article not found";
  auto st = conn.prepare(std::string(kArticleColumns) + "WHERE id = ?1");
  if (!st) return fail(not_found);
  st->bind(1, id);
  auto row = st->step();
  if (!row || !*row) return fail(not_found);
  auto a = read_article_row(*st);
  if (!a) return fail(not_found);
  Json out = Json::object();
  out["id"] = a->id;
  out["tenant_id"] = text_or_null(a->tenant_id);
  out["title"] = a->title;
  out["content"] = decrypt_kb_content(a->content, key).value_or("");
  out["tags"] = text_or_null(a->tags);
  out["version"] = a->version;
  out["created_at"] = a->created_at;
  out["updated_at"] = a->updated_at;
  return out;
}

// One statement builds the whole JSON text, article and versions together. Content goes in as the
// hex of its sealed bytes, so no key is needed and nothing is decrypted. The LEFT JOIN keeps an
// article without a tenant, with '' as tenant_name, and json() nests the versions as an array
// where plain text would become a quoted string.
Result<std::string> kb_article_snapshot(db::Connection& conn, std::string_view id) {
  BRISEL_TRY(auto st,
             conn.prepare("SELECT json_object('id', a.id, 'tenant_id', a.tenant_id, 'title', a.title, "
                          "'content_encrypted', hex(a.content_encrypted), 'tags', a.tags, 'version', a.version, "
                          "'sync_id', a.sync_id, 'created_at', a.created_at, 'updated_at', a.updated_at, "
                          "'tenant_name', COALESCE(t.name, ''), 'category', 'kb_article', 'versions', "
                          "json(COALESCE((SELECT json_group_array(json_object('id', v.id, 'title', v.title, "
                          "'content_encrypted', hex(v.content_encrypted), 'version', v.version, 'created_at', "
                          "v.created_at)) FROM kb_article_versions v WHERE v.article_id = a.id), '[]'))) AS j "
                          "FROM kb_articles a LEFT JOIN tenants t ON a.tenant_id = t.id WHERE a.id = ?1"));
  st.bind(1, id);
  BRISEL_TRY(bool row, st.step());
  if (!row) return fail(std::string("Query returned no rows"));
  return column_string(st, 0);
}

// Without a tenant the list holds only articles that have none, not all articles: "tenant_id =
// NULL" is never true in SQL, so the first half of the condition handles that case. With a tenant
// only the second half can match.
Result<Json> get_kb_articles(AppState& state, const std::optional<std::string>& tenant_id) {
  BRISEL_TRY(auto key, require_field_key(state));
  BRISEL_TRY(auto db, lock_vault_db(state));
  BRISEL_TRY(auto st, db.conn.prepare(std::string(kArticleColumns) +
                                      "WHERE (?1 IS NULL AND tenant_id IS NULL) OR tenant_id = ?1 "
                                      "ORDER BY updated_at DESC"));
  st.bind(1, tenant_id);
  Json out = Json::array();
  for (;;) {
    auto row = st.step();
    // A failing step ends the list like the last row does, and the rows read so far are returned.
    if (!row || !*row) break;
    auto a = read_article_row(st);
    if (!a) continue;
    const auto content = decrypt_kb_content(a->content, key);
    Json item = Json::object();
    item["id"] = std::move(a->id);
    item["tenant_id"] = text_or_null(a->tenant_id);
    item["title"] = std::move(a->title);
    item["tags"] = text_or_null(a->tags);
    item["version"] = a->version;
    // Null tells the reader that no text could be obtained, while an article with empty text has
    // an empty preview.
    item["preview"] = content ? Json(kb_preview(*content)) : Json(nullptr);
    item["created_at"] = std::move(a->created_at);
    item["updated_at"] = std::move(a->updated_at);
    out.push_back(std::move(item));
  }
  return out;
}

Result<Json> get_kb_article(AppState& state, const std::string& id) {
  BRISEL_TRY(auto key, require_field_key(state));
  BRISEL_TRY(auto db, lock_vault_db(state));
  return load_kb_article(db.conn, id, key);
}

// The title is checked before the key is fetched, so a bad title fails without touching the vault.
// after_key, when set, runs between the fetch of the key and its first use, before this function
// enters the write.
Result<Json> create_kb_article(AppState& state, const KbArticleInput& in, const AfterKeyFetch& after_key) {
  BRISEL_TRY(auto title, kb_title(in.title));
  BRISEL_TRY(auto key, require_field_key(state));
  if (after_key) after_key();
  // Made here and not by the database, because the insert, the audit record and the reading back
  // all need the same id.
  const std::string id = core::uuid_v4();
  BRISEL_TRY(auto sealed, seal_kb_content(in.content, key));
  RecordWrite write{"kb_create", kKbLog, RecordAudit{"created", "kb_article", id, title, {}}};
  BRISEL_CHECK(write_record(state, key, write, [&](db::Connection& conn) {
    // A new article starts at version 1, and its sync_id is a fresh UUID separate from its id.
    return conn.execute(
        "INSERT INTO kb_articles (id, tenant_id, title, content_encrypted, tags, version, sync_id) "
        "VALUES (?1, ?2, ?3, ?4, ?5, 1, ?6)",
        id, in.tenant_id, title, sealed, in.tags, core::uuid_v4());
  }));
  return read_back_kb_article(state, id, key);
}

Result<Json> delete_kb_article(AppState& state, const std::string& id, const AfterKeyFetch& after_key) {
  BRISEL_TRY(auto key, require_field_key(state));
  if (after_key) after_key();
  BRISEL_TRY(auto db, lock_vault_db(state));
  // The key was fetched before the lock was taken and could have changed in between, so it is
  // compared again before move_to_trash uses it.
  BRISEL_CHECK(ensure_vault_key_unchanged(state, key));
  // A check that cannot be answered refuses with its own text: nothing a hold
  // might protect is destroyed on doubt.
  BRISEL_CHECK(ensure_not_under_legal_hold(db.conn, "kb_article", id));
  // Must come before the move: it reads the article and its versions from the live tables, and a
  // missing article stops the deletion here.
  BRISEL_TRY(auto snapshot, kb_article_snapshot(db.conn, id));
  TrashDelete del{"kb_article", id, std::move(snapshot), "title", false, true, {std::string(kKbVersionsDelete)}};
  BRISEL_CHECK(move_to_trash(db.conn, key, del));
  return Json(nullptr);
}

}  // namespace brisel::commands
