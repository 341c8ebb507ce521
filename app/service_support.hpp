#pragma once
// What the host's services share: the resource ids the page holds (line
// readers, HTTP exchanges; "resources|close" takes either), the path scope
// of dialogs and drops, and the small texts and readers every service uses.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "dispatch/args.hpp"
#include "dispatch/dispatcher.hpp"
#include "json/json.hpp"
#include "paths.hpp"
#include "result.hpp"

namespace brisel::app {

// One counter for every kind of resource, so a rid names one resource only.
class ResourceIds {
 public:
  std::uint32_t take() { return next_++; }

 private:
  std::uint32_t next_ = 1;
};

// The paths the page may read, write and open: those the user chose in a
// dialog or dropped on the window, the files written in this session, the
// connection files "brisel-connect-*.rdp" in the temporary folder (opened) and
// the encrypted exports "brisel-export-*.briselexp" of the data directory (read).
class PathScope {
 public:
  static std::filesystem::path normalize(const std::filesystem::path& p);
  void admit_read(const std::filesystem::path& p, bool recursive);
  void admit_write(const std::filesystem::path& p);
  void mark_written(const std::filesystem::path& p);
  bool can_read(const std::filesystem::path& p) const;
  bool can_write(const std::filesystem::path& p) const;
  bool can_open(const std::filesystem::path& p) const;

 private:
  mutable std::mutex mu_;
  std::set<std::filesystem::path> read_files_, read_dirs_, write_files_, written_;
};

inline std::string forbidden(const std::filesystem::path& p) {
  return "E_FORBIDDEN: path not allowed: " + paths::path_text(p);
}
inline std::string io_error(int err) { return "E_IO: " + paths::os_error_text(err); }

inline std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A text of the arguments or the reader's error.
inline Result<std::string> text_arg(const std::string& cmd, const Json& args, std::string_view key) {
  return dispatch::ArgReader(cmd, args).text(key);
}

inline Json size_json(int w, int h) { return Json{{"width", w}, {"height", h}}; }
inline Json pos_json(int x, int y) { return Json{{"x", x}, {"y", y}}; }

}  // namespace brisel::app
