#pragma once
// The one result type of the project: a value or the error text exactly as a
// command answers it ("E_NOT_FOUND: …"). tl::expected rather than
// std::expected so the sources also build with Debian's clang 14.
#include <string>
#include <tl/expected.hpp>

namespace brisel {

template <class T>
using Result = tl::expected<T, std::string>;

using Status = tl::expected<void, std::string>;

inline tl::unexpected<std::string> fail(std::string text) { return tl::unexpected<std::string>(std::move(text)); }

}  // namespace brisel

// Propagates the error of a Result-returning expression; binds the value.
#define BRISEL_CONCAT_INNER(a, b) a##b
#define BRISEL_CONCAT(a, b) BRISEL_CONCAT_INNER(a, b)
#define BRISEL_TRY_IMPL(tmp, decl, expr)                                   \
  auto tmp = (expr);                                                       \
  if (!tmp) return ::tl::unexpected<std::string>(std::move(tmp.error())); \
  decl = std::move(*tmp)
#define BRISEL_TRY(decl, expr) BRISEL_TRY_IMPL(BRISEL_CONCAT(brisel_try_, __LINE__), decl, expr)
// For Status-returning expressions (no value).
#define BRISEL_CHECK(expr)                                                     \
  do {                                                                         \
    auto brisel_check_r = (expr);                                              \
    if (!brisel_check_r) return ::tl::unexpected<std::string>(std::move(brisel_check_r.error())); \
  } while (0)
