#pragma once
// Downloads of the page. Only what the application's own page hands out as a
// file (a blob: address of its origin, or a data: address while the own page
// is shown) is saved: into the user's download folder, under a plain file
// name, mode 0600 and never over an existing file. Every other download is
// refused.
#include <filesystem>
#include <string>
#include <string_view>

#include "result.hpp"

namespace brisel::app {

// Whether a download from `uri` may be saved; `page_is_own` tells whether the
// window shows the application's own page.
bool download_admitted(std::string_view uri, bool page_is_own);

// The suggested name reduced to a plain file name: its last path component,
// leading dots removed, "download" when nothing remains.
std::string plain_download_name(std::string_view suggested);

// The XDG download directory, else ~/Downloads.
std::filesystem::path user_download_dir();

// Copies `source` into `dir` (created 0700 when missing) as `name`, or
// "stem (2).ext", "stem (3).ext" … when that name is taken; the file is made
// exclusively with mode 0600. Answers the written path; errors begin "E_IO: ".
Result<std::filesystem::path> store_download(const std::filesystem::path& dir, const std::string& name,
                                             const std::filesystem::path& source);

// What a log line may say of a download's address: never a data: payload or
// a query, which can carry the file's content.
std::string download_source_for_log(std::string_view uri);

}  // namespace brisel::app
