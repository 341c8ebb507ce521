// Matching one record against the terms, and the snippet around the match.
#include <algorithm>

#include "brisel/core/search.hpp"
#include "brisel/core/wipe.hpp"
#include "brisel/core/unicode.hpp"

namespace brisel::core {
namespace {

// The lower-cased values of one call; those of masked fields are secrets and
// are wiped when the call ends, however it ends.
class LoweredValues {
 public:
  // Folds each field once, keeping values_ index for index with the fields. An absent value stays
  // nullopt rather than "", so no term can match it. Only a span of the fields is held, so they
  // must outlive this object.
  explicit LoweredValues(std::span<const SearchField> fields) : fields_(fields) {
    values_.reserve(fields.size());
    for (const auto& f : fields) values_.push_back(f.value ? std::optional<std::string>(fold_text(*f.value)) : std::nullopt);
  }
  // Not copyable, so one object owns the lowered secrets and wipes them.
  LoweredValues(const LoweredValues&) = delete;
  LoweredValues& operator=(const LoweredValues&) = delete;
  ~LoweredValues() {
    for (std::size_t i = 0; i < values_.size(); ++i) {
      // The masked flag is read from the caller's fields even here, so they must still exist when
      // the destructor runs.
      if (fields_[i].masked && values_[i]) wipe_string(*values_[i]);
    }
  }
  const std::optional<std::string>& operator[](std::size_t i) const { return values_[i]; }
  std::size_t size() const { return values_.size(); }

 private:
  std::span<const SearchField> fields_;
  std::vector<std::optional<std::string>> values_;
};

// A plain byte search: both sides must already be folded. An empty needle is found in every value
// that is present.
bool contains(const std::optional<std::string>& hay, std::string_view needle) {
  return hay && hay->find(needle) != std::string::npos;
}

}  // namespace

// Each term must occur in some field or in the tenant's name. Only the values are folded here, so
// terms must arrive lower-cased, as parse_search_query delivers them. Example: "mail acme" matches
// the field "Mail server" of tenant "Acme", "acme" alone does not.
std::optional<FieldMatch> match_search_fields(std::span<const SearchField> fields,
                                              const std::optional<std::string>& tenant_name,
                                              std::span<const std::string> terms) {
  // Without terms every record matches, at the lowest score and with no snippet.
  if (terms.empty()) {
    FieldMatch m;
    m.match_field = fields.empty() ? "name" : fields.front().label;
    m.score = 10;
    return m;
  }
  const LoweredValues lowered(fields);
  const std::optional<std::string> tenant = tenant_name ? std::optional<std::string>(fold_text(*tenant_name)) : std::nullopt;

  bool any_in_field = false;
  for (const auto& term : terms) {
    bool in_field = false;
    for (std::size_t i = 0; i < lowered.size() && !in_field; ++i) in_field = contains(lowered[i], term);
    if (in_field) {
      any_in_field = true;
    } else if (!contains(tenant, term)) {
      return std::nullopt;
    }
  }
  // The tenant's name can complete a match but never makes one alone.
  if (!any_in_field) return std::nullopt;

  std::size_t best = 0;
  std::size_t best_count = 0;
  for (std::size_t i = 0; i < lowered.size(); ++i) {
    if (!lowered[i]) continue;
    std::size_t count = 0;
    for (const auto& term : terms) count += contains(lowered[i], term) ? 1 : 0;
    // The strict comparison lets the earliest field win a tie. At least one term was found in a
    // field, so best ends on a field that has a value.
    if (count > best_count) {
      best = i;
      best_count = count;
    }
  }

  const SearchField& field = fields[best];
  FieldMatch m;
  m.match_field = field.label;
  // Returns before any snippet is built, so a masked value never reaches the result; the score is
  // 20 even for the first field.
  if (field.masked) {
    m.score = 20;
    m.masked = true;
    return m;
  }
  if (best == 0) {
    std::string whole;
    for (const auto& term : terms) {
      if (!whole.empty()) whole += ' ';
      whole += term;
    }
    // For the terms "mail" and "server", the value "Mail server" scores 100, "Mail server two" 80
    // and "Old mail server" 60.
    m.score = *lowered[0] == whole ? 100 : lowered[0]->starts_with(terms.front()) ? 80 : 60;
  } else {
    m.score = 40;
  }
  // The first term in query order that this field holds gets the snippet, cut from the original
  // value so that its case survives.
  for (const auto& term : terms) {
    if (contains(lowered[best], term)) {
      m.snippet = build_snippet(*field.value, term);
      break;
    }
  }
  return m;
}

// Searches the folded text, then maps the byte found back to a character, because lowering can
// change lengths. A term that is empty or not found gives the beginning of the value.
std::string build_snippet(std::string_view value, std::string_view term) {
  constexpr std::size_t kContext = 30;
  // C: the characters with white space as spaces; F: each lowered alone,
  // with the index in C of the character every byte of F came from.
  std::vector<char32_t> chars;
  std::string folded;
  std::vector<std::size_t> origin;
  chars.reserve(value.size());
  folded.reserve(value.size());
  origin.reserve(value.size());
  for (std::size_t i = 0; i < value.size();) {
    char32_t cp = next_code_point(value, i);
    if (is_white_space(cp)) cp = U' ';
    const std::size_t before = folded.size();
    append_lower_char(folded, cp);
    // One entry per folded byte: "Äb" folds to three bytes with the origins 0, 0, 1.
    origin.insert(origin.end(), folded.size() - before, chars.size());
    chars.push_back(cp);
  }
  const std::size_t n = chars.size();
  const std::size_t at = term.empty() ? std::string::npos : folded.find(term);
  const std::size_t f = at == std::string::npos ? 0 : origin[at];
  const std::size_t l = code_point_count(term);
  // Counted in characters. With n = 100, f = 40 and l = 4 the window is 10 to 74, with an ellipsis
  // at both ends; at f = 30 it starts at 0 with none in front.
  const std::size_t start = f > kContext ? f - kContext : 0;
  const std::size_t end = std::min(n, f + l + kContext);

  std::string raw;
  if (f >= kContext + 1) raw += "\u2026";
  for (std::size_t k = start; k < end; ++k) append_utf8(raw, chars[k]);
  if (f + l + kContext < n) raw += "\u2026";

  std::string out;
  out.reserve(raw.size());
  for (char c : raw) {
    // Runs of spaces shrink only after the window is cut, so a snippet may show less than the full
    // context.
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out += c;
  }
  return std::string(trim_white_space(out));
}

}  // namespace brisel::core
