#pragma once
// The knowledge base: articles for one tenant or for all (tenant_id NULL),
// each with a plain title and tags and a content kept only sealed with the
// field key.
//
// Table `kb_articles`: id, tenant_id, title (stored trimmed),
// content_encrypted (core::encrypt_bytes of the UTF-8 content: nonce,
// ciphertext, tag; also for an empty content), tags (as entered), version
// (1 at creation, +1 on every update and restore), sync_id, created_at,
// updated_at.
//
// Table `kb_article_versions`: one row per superseded state (id, article_id,
// title, content_encrypted copied byte for byte, version, created_at). An
// article at version n has the rows 1 … n-1; the current state is never
// among them, and tags, tenant and sync id are not versioned.
//
// Answers: KbArticle {id, tenant_id, title, content, tags, version,
// created_at, updated_at} (content "" when it does not open);
// KbArticleSummary {id, tenant_id, title, tags, version, preview, created_at,
// updated_at} (preview: the first 150 characters of the content, "..."
// appended when cut; null when it does not open); KbArticleVersionInfo
// {version, title, created_at}.
//
// The writers take the field key before the db member, check right before
// their first change that it is unchanged, release the db member for the
// audit entry and take it again for the read-back.
#include <optional>
#include <string>
#include <string_view>

#include "app_state.hpp"
#include "brisel/core/secret.hpp"
#include "commands/records/record_write.hpp"
#include "db/connection.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::dispatch {
class Registry;
}

namespace brisel::commands {

inline constexpr std::string_view kKbLog = "brisel_lib::commands::kb";

// The KbArticleInput members as the argument reader gives them.
struct KbArticleInput {
  std::optional<std::string> tenant_id;
  std::string title;
  std::string content;
  std::optional<std::string> tags;
};

// At most `limit` characters (Unicode scalar values) of `text`, with "..."
// appended when it was longer.
std::string kb_preview(std::string_view text, std::size_t limit = 150);

// The article as stored, its content opened; any failure of the read is
// "E_NOT_FOUND: article not found".
Result<Json> load_kb_article(db::Connection& conn, std::string_view id, const core::Key32& key);

// The trash snapshot of one article with its versions (a JSON object text):
// the row's columns, content_encrypted as upper-case hex ("" for NULL),
// tenant_name ("" when none), category "kb_article" and a `versions` array.
// The single delete and the tenant delete both store this form. An unknown id
// is "Query returned no rows".
Result<std::string> kb_article_snapshot(db::Connection& conn, std::string_view id);
// Removes an article's versions (?1 the article id); it runs before the
// article's own DELETE, which the versions reference.
inline constexpr std::string_view kKbVersionsDelete = "DELETE FROM kb_article_versions WHERE article_id = ?1";

// `tenant_id` none: the global articles only; else only that tenant's.
Result<Json> get_kb_articles(AppState& state, const std::optional<std::string>& tenant_id);
Result<Json> get_kb_article(AppState& state, const std::string& id);
// `after_key` runs right after the field key is taken (tests replace the key there).
Result<Json> create_kb_article(AppState& state, const KbArticleInput& input, const AfterKeyFetch& after_key = {});
// Records the current state as a version, then writes title, content and
// tags (the input's tenant is not used); one savepoint.
Result<Json> update_kb_article(AppState& state, const std::string& id, const KbArticleInput& input,
                               const AfterKeyFetch& after_key = {});
// Into the trash with its versions; a hold, or a hold check that fails,
// refuses it. Answers null.
Result<Json> delete_kb_article(AppState& state, const std::string& id, const AfterKeyFetch& after_key = {});
// Highest version first; an unknown article has none.
Result<Json> get_kb_article_versions(AppState& state, const std::string& id);
// Brings back the title and content of `version` as the next version.
Result<Json> restore_kb_article_version(AppState& state, const std::string& id, std::int32_t version);

void register_kb_subsystem(dispatch::Registry& r);

}  // namespace brisel::commands
