// WinSCP's stored sessions in its .ini form: a "[Sessions\name]" section per
// session with HostName, PortNumber, UserName and FSProtocol lines. The
// registry form (.reg, "[HKEY_...]" sections with quoted value names) is not
// read and yields no session. A stored password is never read.
#include <optional>

#include "brisel/core/unicode.hpp"
#include "commands/import/readers/formats/lines.hpp"
#include "commands/import/readers/formats/structured.hpp"

namespace brisel::imports {

namespace {

constexpr std::string_view kSessionPrefix = "[Sessions\\";

struct Session {
  std::string name;
  std::string host;
  std::string port;
  std::string user;
  std::string protocol;
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string protocol_text(std::string_view fs_protocol) {
  if (fs_protocol == "0" || fs_protocol == "2") return "SCP";
  if (fs_protocol == "7") return "FTP";
  return "SFTP";
}

// "%XX" escapes decoded to their bytes (a '%' without two hex digits kept),
// then read as UTF-8 with invalid sequences replaced.
std::string decode_session_name(std::string_view raw) {
  std::string bytes;
  bytes.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size() && hex_value(raw[i + 1]) >= 0 && hex_value(raw[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_value(raw[i + 1]) * 16 + hex_value(raw[i + 2])));
      i += 2;
    } else {
      bytes.push_back(raw[i]);
    }
  }
  return core::utf8_replace_invalid(bytes);
}

// The row's five texts; a missing or empty port is 22, a missing protocol SFTP.
RawRow winscp_session_row(Session s) {
  return {CellValue::text(std::move(s.name)), CellValue::text(std::move(s.host)),
          CellValue::text(s.port.empty() ? std::string("22") : std::move(s.port)), CellValue::text(std::move(s.user)),
          CellValue::text(s.protocol.empty() ? std::string("SFTP") : std::move(s.protocol))};
}

}  // namespace

ReadResult<ParsedImportFile> read_winscp_sessions(std::string_view text, std::string file_name) {
  RawSheet sheet{"WinSCP", {}};
  sheet.rows.push_back(text_cells({"Name", "Host", "Port", "Username", "Protocol"}));
  std::optional<Session> open;
  auto close = [&] {
    if (open && !open->host.empty()) sheet.rows.push_back(winscp_session_row(std::move(*open)));
    open.reset();
  };
  for_each_trimmed_line(text, [&](std::string_view line) {
    const bool section = !line.empty() && line.front() == '[' && line.back() == ']';
    if (section && line.size() >= 10 && line.substr(0, kSessionPrefix.size()) == kSessionPrefix) {
      close();
      std::string_view name = line;
      while (name.substr(0, kSessionPrefix.size()) == kSessionPrefix) name.remove_prefix(kSessionPrefix.size());
      while (!name.empty() && name.back() == ']') name.remove_suffix(1);
      open = Session{decode_session_name(name), {}, {}, {}, {}};
      return;
    }
    if (section) {
      close();
      return;
    }
    const std::size_t eq = line.find('=');
    if (!open || eq == std::string_view::npos) return;
    const std::string_view key = trim(line.substr(0, eq));
    const std::string_view value = trim(line.substr(eq + 1));
    if (key == "HostName") {
      open->host = std::string(value);
    } else if (key == "UserName") {
      open->user = std::string(value);
    } else if (key == "PortNumber") {
      open->port = std::string(value);
    } else if (key == "FSProtocol") {
      open->protocol = protocol_text(value);
    }
  });
  close();
  if (sheet.rows.size() == 1) return read_fail(ImportError::Kind::Parse, "WinSCP-Datei enthält keine Sessions");
  return single_sheet_file(std::move(sheet), std::move(file_name), "winscp");
}

}  // namespace brisel::imports
