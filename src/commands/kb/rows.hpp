#pragma once
// The pieces the article commands share inside the knowledge-base folder.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_state.hpp"
#include "brisel/core/secret.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::commands {

// The content as text, or none when there is none, it does not open under
// the key or it is not UTF-8. Never fails.
std::optional<std::string> decrypt_kb_content(const std::optional<std::vector<std::uint8_t>>& blob,
                                              const core::Key32& key);
// The content sealed with a fresh nonce, or the crypto error's own text.
Result<std::vector<std::uint8_t>> seal_kb_content(const std::string& content, const core::Key32& key);
// The title trimmed (Unicode white space), or "E_VALIDATION: title must not be empty".
Result<std::string> kb_title(std::string_view title);
// Takes the db member again and answers load_kb_article.
Result<Json> read_back_kb_article(AppState& state, std::string_view id, const core::Key32& key);

}  // namespace brisel::commands
