#pragma once
// Files named after the local second they are made in: exports, backups and
// the copy a restore keeps of the database it replaces.
//
//   <prefix><%Y-%m-%d_%H-%M-%S><suffix>        the first file of a second
//   <prefix><%Y-%m-%d_%H-%M-%S>-<n><suffix>    n = 2, 3, … for the next ones
//
// A name is never reused, so no file of an earlier call is replaced or
// refused: a name counts as taken when anything is at it (a symbolic link,
// even a dangling one, included) or at one of its companions, the same stem
// with another suffix (a backup's manifest). Readers take these files by
// their suffix and read their time from the file or its manifest, never
// from the name, so the counter needs nothing of them.
#include <filesystem>
#include <initializer_list>
#include <string_view>

#include "dates/clock.hpp"
#include "result.hpp"

namespace brisel::files {

// The first free path in `folder` for a file made at `when`; "E_IO: no free
// file name for <prefix><stamp><suffix>" after 9,999 taken names.
Result<std::filesystem::path> stamped_file_path(const std::filesystem::path& folder, std::string_view prefix,
                                                dates::TimePoint when, std::string_view suffix,
                                                std::initializer_list<std::string_view> companions = {});

}  // namespace brisel::files
