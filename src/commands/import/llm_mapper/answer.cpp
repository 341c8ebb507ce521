// Reading a language model's answer back into column mappings. Models wrap
// their JSON in prose or code fences, so the object is cut out between the
// first "{" and the last "}" before it is parsed.
#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/import/llm_mapper/llm_mapper.hpp"
#include "commands/import/text_rules.hpp"
#include "json/depth.hpp"

namespace brisel::imports::llm {
namespace {

// Answers nest a few levels; 128 and more are refused before parsing.
constexpr std::size_t kMaxAnswerDepth = 127;

// The parser's message without nlohmann's "[json.exception.…] " tag.
std::string parser_text(const nlohmann::json::exception& e) {
  std::string_view what = e.what();
  if (what.starts_with("[json.exception.")) {
    if (const auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return std::string(what);
}

// For "Sure: {"a":1} done" this returns {"a":1}. Without a brace pair in the right order the text
// goes on unchanged, so the parser produces the error message.
std::string_view json_stretch(std::string_view trimmed) {
  const auto first = trimmed.find('{');
  const auto last = trimmed.rfind('}');
  if (first != std::string_view::npos && last != std::string_view::npos && first < last) {
    return trimmed.substr(first, last - first + 1);
  }
  return trimmed;
}

// The comparison is exact, case included. A missing, non-string or unlisted target becomes
// "Unknown" instead of failing the whole answer.
std::string known_target(const nlohmann::json& element) {
  const auto it = element.find("target");
  if (it == element.end() || !it->is_string()) return "Unknown";
  const auto& target = it->get_ref<const std::string&>();
  const bool known = std::find(kImportFields.begin(), kImportFields.end(), target) != kImportFields.end();
  return known ? target : "Unknown";
}

// Each part falls back on its own: a wrong type leaves the default in place and the other parts
// are still read. An element that is no object gives a mapping with an empty source.
ColumnMapping read_mapping(const nlohmann::json& element) {
  ColumnMapping m{"", "Unknown", 0.0f};
  if (!element.is_object()) return m;
  if (const auto it = element.find("source"); it != element.end() && it->is_string()) {
    m.source_header = it->get<std::string>();
  }
  m.target_field = known_target(element);
  // Integers count as numbers, so 1 becomes 1.0, while a quoted "0.95" leaves the confidence at 0.
  if (const auto it = element.find("confidence"); it != element.end() && it->is_number()) {
    m.confidence = static_cast<float>(it->get<double>());
  }
  return m;
}

}  // namespace

ReadResult<std::vector<ColumnMapping>> parse_llm_mappings(std::string_view answer,
                                                          const std::vector<std::string>& headers) {
  const std::string_view text = json_stretch(trim(answer));
  nlohmann::json value;
  std::string problem;
  // Too deep a text never reaches the parser; it only sets problem and so shares the error path of
  // a parse failure.
  if (json_text_too_deep(text, kMaxAnswerDepth)) {
    problem = "recursion limit exceeded";
  } else {
    try {
      value = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
      problem = parser_text(e);
    }
  }
  if (!problem.empty()) {
    return read_fail(ImportError::Kind::Llm, fmt::format("LLM JSON ung\u00fcltig: {} \u2013 Antwort: {}", problem, answer));
  }
  const auto list = value.is_object() ? value.find("mappings") : value.end();
  // The order of the tests matters: list may be dereferenced only once the value is known to be an
  // object that has the key.
  if (!value.is_object() || list == value.end() || !list->is_array()) {
    return read_fail(ImportError::Kind::Llm, "Kein 'mappings'-Array in LLM-Antwort");
  }
  std::vector<ColumnMapping> out;
  // Sized for the worst case, in which no header is named by the answer.
  out.reserve(list->size() + headers.size());
  for (const auto& element : *list) out.push_back(read_mapping(element));
  for (const auto& h : headers) {
    // The search includes entries appended by this loop, so a header that occurs twice in the
    // sheet and is missing from the answer is added once. Names must match exactly.
    const bool seen = std::any_of(out.begin(), out.end(), [&](const ColumnMapping& m) { return m.source_header == h; });
    if (!seen) out.push_back({h, "Unknown", 0.0f});
  }
  return out;
}

}  // namespace brisel::imports::llm
