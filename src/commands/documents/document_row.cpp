/*
 * Turns one stored document into the JSON object the commands answer with. Reading by id is
 * lenient for the three file columns, where a failed query just yields null, and strict for the
 * rest, where a failure is returned as the error. A filled row becomes JSON either by copying or
 * by moving its texts out; both ways list the same twelve keys and have to be changed together.
 */
#include "commands/documents/document_row.hpp"

#include "commands/records/support.hpp"
#include "commands/security/security_support.hpp"

namespace brisel::commands {
namespace {

template <class T>
Json or_null(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

// The optional stays engaged after the move but holds a moved-from value, so the row must not be
// read again.
template <class T>
Json moved_or_null(std::optional<T>& v) {
  return v ? Json(std::move(*v)) : Json(nullptr);
}

// A file column of the row; a failing query counts as none.
std::string file_text_column(db::Connection& conn, const char* sql, const std::string& id) {
  // A failed prepare, a failed step, a missing row and a NULL column all end as "", so the caller
  // cannot tell them apart.
  auto st = conn.prepare(sql);
  if (!st) return {};
  st->bind(1, id);
  auto row = st->step();
  if (!row || !*row) return {};
  return st->column_text(0).value_or("");
}

}  // namespace

// A path "a.pdf" with size 0 keeps its path but gets a null `file_size`, just as a NULL column
// would.
void DocumentRow::set_file_columns(const std::string& path, std::int64_t size, const std::string& mime) {
  file_path = path.empty() ? std::nullopt : std::optional<std::string>(path);
  file_size = size == 0 ? std::nullopt : std::optional<std::int64_t>(size);
  mime_type = mime.empty() ? std::nullopt : std::optional<std::string>(mime);
}

Json DocumentRow::to_json() const {
  return Json{{"id", id},
              {"tenant_id", tenant_id},
              {"title", title},
              {"content", or_null(content)},
              {"tags", or_null(tags)},
              {"status", status},
              {"file_path", or_null(file_path)},
              {"file_size", or_null(file_size)},
              {"mime_type", or_null(mime_type)},
              {"created_at", created_at},
              {"updated_at", updated_at},
              {"classification", classification}};
}

// Leaves the row's texts moved-from, so call it once, last. `file_size` goes through the copying
// helper because an integer gains nothing from a move.
Json DocumentRow::take_json() {
  record_support::AnswerMembers out(12);
  out.put("id", std::move(id));
  out.put("tenant_id", std::move(tenant_id));
  out.put("title", std::move(title));
  out.put("content", moved_or_null(content));
  out.put("tags", moved_or_null(tags));
  out.put("status", std::move(status));
  out.put("file_path", moved_or_null(file_path));
  out.put("file_size", or_null(file_size));
  out.put("mime_type", moved_or_null(mime_type));
  out.put("created_at", std::move(created_at));
  out.put("updated_at", std::move(updated_at));
  out.put("classification", std::move(classification));
  return out.take();
}

Result<Json> read_document(db::Connection& conn, const std::string& id) {
  const std::string path = file_text_column(conn, "SELECT COALESCE(file_path, '') FROM documents WHERE id = ?1", id);
  const std::string mime = file_text_column(conn, "SELECT COALESCE(mime_type, '') FROM documents WHERE id = ?1", id);
  std::int64_t size = 0;
  // The first dereference opens the Result, the second the optional inside it; a failure or an
  // absent value leaves size at 0.
  if (auto n = conn.query_int("SELECT COALESCE(file_size, 0) FROM documents WHERE id = ?1", id); n && *n) size = **n;

  BRISEL_TRY(auto st, conn.prepare("SELECT id, tenant_id, title, content, tags, status, created_at, updated_at, "
                                   "classification FROM documents WHERE id = ?1"));
  st.bind(1, id);
  BRISEL_TRY(bool row, st.step());
  // An unknown id surfaces only here, as the file queries above pass over a missing row silently.
  if (!row) return fail(std::string("Query returned no rows"));
  DocumentRow d;
  // The indexes follow the order of the SELECT list, 0 for id to 8 for classification, so a column
  // added in the middle shifts those after it.
  BRISEL_TRY(d.id, column_string(st, 0));
  BRISEL_TRY(d.tenant_id, column_string(st, 1));
  BRISEL_TRY(d.title, column_string(st, 2));
  BRISEL_TRY(d.content, column_opt_string(st, 3));
  BRISEL_TRY(d.tags, column_opt_string(st, 4));
  BRISEL_TRY(d.status, column_string(st, 5));
  BRISEL_TRY(d.created_at, column_string(st, 6));
  BRISEL_TRY(d.updated_at, column_string(st, 7));
  // Read as optional so that a NULL level becomes JSON null instead of failing the whole read.
  BRISEL_TRY(auto classification, column_opt_string(st, 8));
  d.classification = text_or_null(classification);
  d.set_file_columns(path, size, mime);
  return d.to_json();
}

}  // namespace brisel::commands
