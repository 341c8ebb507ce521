/*
 * Answers the page's file commands, with the path scope deciding which paths it may touch. A call
 * passes the command list, then the check for an absolute path, then the write or read scope,
 * before the file system is used. Line readers are the one state kept between calls:
 * read_text_file_lines opens one under a new id, and read_text_file_lines_next draws lines by that
 * id until the end or a close.
 */
#include "fs_service.hpp"

#include <set>
#include <sstream>

#include "brisel/core/codec.hpp"
#include "fs/safe_file.hpp"

namespace fs = std::filesystem;

namespace brisel::app {
namespace {

Result<std::string> read_whole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return fail(io_error(errno));
  std::ostringstream s;
  // An empty file marks the string stream as failed, but its text is still the right, empty one.
  s << in.rdbuf();
  return s.str();
}

}  // namespace

Result<Json> FileService::call(const std::string& key, const std::string& cmd, const Json& args) {
  static const std::set<std::string> kCommands = {"exists",
                                                  "mkdir",
                                                  "read_dir",
                                                  "read_file",
                                                  "read_text_file",
                                                  "read_text_file_lines",
                                                  "read_text_file_lines_next",
                                                  "write_file",
                                                  "write_text_file"};
  // scope-app-index and scope-app-recursive name no command.
  if (!kCommands.count(cmd)) return fail(dispatch::not_found_text(key));
  dispatch::ArgReader r(key, args);
  // Handled ahead of the path, as it carries an id instead; the scope was checked when the reader
  // was opened.
  if (cmd == "read_text_file_lines_next") {
    BRISEL_TRY(auto rid, r.u32("rid"));
    auto it = readers_.find(rid);
    if (it == readers_.end()) return fail(std::string("E_NOT_FOUND: resource ") + std::to_string(rid));
    std::string line;
    if (!std::getline(*it->second, line)) {
      // At the end the reader is dropped and a null line sent; asking again with the same id gives
      // E_NOT_FOUND.
      readers_.erase(it);
      return Json{{"line", nullptr}};
    }
    // getline strips just the "\n", so a "\r\n" ending would leave its "\r" behind.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return Json{{"line", line}};
  }
  BRISEL_TRY(auto path_text, r.text("path"));
  const fs::path p = path_text;
  if (!p.is_absolute()) return fail(forbidden(p));
  std::error_code ec;
  // Writes are settled in this branch and need write scope alone; a path admitted just for reading
  // is refused.
  if (cmd == "write_text_file" || cmd == "write_file") {
    if (!scope_.can_write(p)) return fail(forbidden(p));
    std::string bytes;
    if (cmd == "write_text_file") {
      BRISEL_TRY(bytes, r.text("contents"));
    } else {
      BRISEL_TRY(auto b64, r.text("data"));
      auto raw = core::base64_decode(b64);
      if (!raw) return fail(std::string("invalid args `data` for command `") + key + "`: not Base64");
      bytes.assign(raw->begin(), raw->end());
    }
    // The folder the user chose in the save dialog is the root: the file
    // itself is never written through a link, and a failed write leaves
    // the old file whole.
    BRISEL_CHECK(files::write_file(p, std::string_view(bytes), p.parent_path()));
    scope_.mark_written(p);
    return Json(nullptr);
  }
  // Holds for all commands below, mkdir included. An "exists" outside the scope is refused, not
  // answered false, so it tells nothing about the path.
  if (!scope_.can_read(p)) return fail(forbidden(p));
  if (cmd == "exists") return Json(fs::exists(p, ec));
  if (cmd == "mkdir") {
    const bool recursive = args.value("recursive", false);
    // Both calls also return false for a folder that is already there, without setting ec; that
    // counts as success.
    if (recursive ? !fs::create_directories(p, ec) && ec : !fs::create_directory(p, ec) && ec) {
      return fail(io_error(ec.value()));
    }
    return Json(nullptr);
  }
  if (cmd == "read_dir") {
    Json out = Json::array();
    for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) {
      // The first two flags follow links, so a link to a folder has both isDirectory and isSymlink
      // true.
      out.push_back(Json{{"name", paths::path_text(it->path().filename())},
                         {"isDirectory", it->is_directory()},
                         {"isFile", it->is_regular_file()},
                         {"isSymlink", it->is_symlink()}});
    }
    // An error midway also ends the loop; checking here fails the call instead of passing off a
    // partial list as whole.
    if (ec) return fail(io_error(ec.value()));
    return out;
  }
  if (cmd == "read_file") {
    BRISEL_TRY(auto bytes, read_whole(p));
    // Base64, because a JSON string cannot carry arbitrary bytes.
    return Json(core::base64_encode(as_bytes(bytes)));
  }
  if (cmd == "read_text_file") {
    BRISEL_TRY(auto bytes, read_whole(p));
    return Json(std::move(bytes));
  }
  if (cmd == "read_text_file_lines") {
    auto in = std::make_shared<std::ifstream>(p, std::ios::binary);
    if (!*in) return fail(io_error(errno));
    // The id is taken after the open succeeded, so a failed open leaves no reader behind.
    const std::uint32_t rid = ids_.take();
    readers_[rid] = std::move(in);
    return Json(rid);
  }
  return fail(dispatch::not_found_text(key));
}

}  // namespace brisel::app
