#pragma once
#include <nlohmann/json.hpp>

namespace brisel {
// Answers list their members in a fixed order, so every answer is ordered.
using Json = nlohmann::ordered_json;
}  // namespace brisel
