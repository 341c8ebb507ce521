#pragma once
// The one way a file is written, and the one way a file the user picked is
// read.
//
// write_file replaces `target` as a whole. The target must lie inside `root`
// (the data directory unless a caller names the folder the user chose in a
// save dialog); every folder between the root and the target is opened
// without following symbolic links, and a symbolic link at the target itself
// is refused, never followed. The bytes go to ".tmp-<uuid v4>" in the
// target's folder, created by this code with mode 0600 (whatever the umask),
// fsync'ed and renamed over the target (five attempts, 50, 100, 150 and
// 200 ms apart); after any failure the temporary file is removed, so the
// target holds its old bytes or the new ones, never a part. Errors begin
// "E_IO: " (or "E_FORBIDDEN: " for a target outside the root).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json/json.hpp"
#include "result.hpp"

namespace brisel::files {

// `root` empty: the data directory (paths::resolve_data_dir()).
Status write_file(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                  const std::filesystem::path& root = {});
Status write_file(const std::filesystem::path& target, std::string_view bytes,
                  const std::filesystem::path& root = {});
// A piece of the content for write_file_streamed; answers 0 or the errno of
// the failed write.
using ByteWriter = std::function<int(std::span<const std::uint8_t>)>;
// write_file with content that is produced while it is written (a decoded
// attachment), so it is never held whole in memory. `produce` hands its bytes
// to the writer piece by piece and answers 0, the writer's errno, or an errno
// of its own; any nonzero answer fails the write and removes the temporary
// file.
Status write_file_streamed(const std::filesystem::path& target,
                           const std::function<int(const ByteWriter&)>& produce,
                           const std::filesystem::path& root = {});
// Pretty JSON, two spaces, members of every object sorted by key (byte order).
Status write_json_file(const std::filesystem::path& target, const nlohmann::json& value,
                       const std::filesystem::path& root = {});
Status write_json_file(const std::filesystem::path& target, const Json& value,
                       const std::filesystem::path& root = {});

// A file the user picked (a logo, an attachment): opened once, checked to be
// a regular file of at most `max_bytes` through that descriptor, and read from
// it, so a path swapped after the check cannot change what is read. A larger
// file fails with `too_large` verbatim; other errors begin "E_IO: ".
Result<std::string> read_source_file(const std::filesystem::path& source, std::uint64_t max_bytes,
                                     std::string_view too_large);

#ifdef BRISEL_AUTOMATION
// Test seam: called before each step of write_file ("open", "write", "fsync",
// "rename"); a nonzero errno fails that step as the system would. Empty
// function: no faults.
void set_write_fault_for_tests(std::function<int(std::string_view step)> fault);
#endif

}  // namespace brisel::files
