/*
 * Provides the SQL function brisel_fold and counts its calls. Once registered on a connection, the
 * engine calls fold_sql for each evaluation, which lowers ASCII itself and hands other text to
 * core::fold_text. The counter is shared by every connection of the process.
 */
#include "db/fold_function.hpp"

#include <sqlite3.h>

#include <atomic>
#include <new>
#include <string>

#include "brisel/core/unicode.hpp"

namespace brisel::db {
namespace {

std::atomic<std::uint64_t> g_calls{0};

// Called by the engine: must not throw. The common ASCII value is lowered
// straight into the engine's own buffer, with no copy of ours.
void fold_sql(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  // Counted before the type check, so calls that answer NULL are included.
  g_calls.fetch_add(1, std::memory_order_relaxed);
  if (argc != 1 || sqlite3_value_type(argv[0]) != SQLITE_TEXT) {
    sqlite3_result_null(ctx);
    return;
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  // Asked after the text, because fetching the text may convert the value and change its length.
  const int n = sqlite3_value_bytes(argv[0]);
  if (!text) {
    // The engine could not produce the text: out of memory.
    sqlite3_result_error_nomem(ctx);
    return;
  }
  bool ascii = true;
  for (int i = 0; i < n && ascii; ++i) ascii = static_cast<unsigned char>(text[i]) < 0x80;
  if (ascii) {
    // The extra byte holds the terminator and keeps the request above zero for an empty text,
    // since sqlite3_malloc64(0) returns null and would look like lack of memory.
    auto* out = static_cast<char*>(sqlite3_malloc64(static_cast<sqlite3_uint64>(n) + 1));
    if (!out) {
      sqlite3_result_error_nomem(ctx);
      return;
    }
    for (int i = 0; i < n; ++i) {
      const char c = text[i];
      out[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    out[n] = '\0';
    // SQLite owns the buffer from here and releases it with sqlite3_free.
    sqlite3_result_text64(ctx, out, static_cast<sqlite3_uint64>(n), sqlite3_free, SQLITE_UTF8);
    return;
  }
  try {
    const std::string folded = core::fold_text(std::string_view(text, static_cast<std::size_t>(n)));
    // The string dies at the end of this block, so SQLITE_TRANSIENT makes the engine copy it.
    sqlite3_result_text64(ctx, folded.data(), folded.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(ctx);
  } catch (...) {
    sqlite3_result_error(ctx, "brisel_fold failed", -1);
  }
}

}  // namespace

std::uint64_t fold_function_calls() { return g_calls.load(std::memory_order_relaxed); }

Status register_fold_function(Connection& conn) {
  const int rc = sqlite3_create_function_v2(conn.handle(), "brisel_fold", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                            nullptr, fold_sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return fail(conn.last_error());
  return {};
}

}  // namespace brisel::db
