#pragma once
// The front door of the import readers: the path checks, the one-entry cache
// in AppState, the choice of reader by extension, and row preparation.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "app_state.hpp"
#include "commands/import/model.hpp"

namespace brisel::imports {

inline constexpr std::uint64_t kMaxImportBytes = 104857600;  // 100 MiB

// The loaded file, or the refusal / the reader's display text.
Result<std::shared_ptr<const LoadedImport>> load_import_file(AppState& state, std::string_view path);

// The lower-cased extension of a final path component ("" without one; a
// lone leading dot is no extension).
std::string file_extension(std::string_view name);

}  // namespace brisel::imports
