#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace brisel {
// Answers list their members in a fixed order, so every answer is ordered.
using Json = nlohmann::ordered_json;

// An optional text as an answer's member: the text, or null when absent.
inline Json text_or_null(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
}  // namespace brisel
