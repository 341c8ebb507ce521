// The yearly invoice numbering: one counter per local calendar year in the
// settings, drawn inside the savepoint of the invoice that takes it, so an
// invoice that fails to be stored gives its number back with the rollback.
#include <charconv>

#include <fmt/format.h>

#include "commands/invoicing/invoicing.hpp"
#include "dates/clock.hpp"

namespace brisel::commands::invoicing {
namespace {

// A signed 64-bit decimal: an optional "+" or "-", then digits only.
std::optional<std::int64_t> parse_counter(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || (text.size() == 1 && text.front() == '-')) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string invoice_counter_key(int year) { return fmt::format("{}{:04d}", kCounterPrefix, year); }

int current_local_year() { return dates::local_today().year(); }

Result<std::string> next_invoice_number(db::Connection& conn) {
  const int year = current_local_year();
  const std::string key = invoice_counter_key(year);
  std::int64_t counter = 1;
  if (auto st = conn.prepare("SELECT value FROM settings WHERE key = ?1")) {
    st->bind(1, key);
    if (auto row = st->step(); row && *row) {
      if (auto text = st->column_text(0)) {
        // A counter at its limit starts again rather than overflow.
        if (auto last = parse_counter(*text); last && *last < INT64_MAX) counter = *last + 1;
      }
    }
  }
  BRISEL_CHECK(conn.execute(
      "INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = ?2", key,
      std::to_string(counter)));
  return fmt::format("{:04d}-{:04d}", year, counter);
}

}  // namespace brisel::commands::invoicing
