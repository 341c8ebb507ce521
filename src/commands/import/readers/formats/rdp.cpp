// A Remote Desktop connection file (.rdp): "key:type:value" lines, of which
// the address, port, user, domain and gateway make one connection row. A
// stored password is never read.
#include <optional>

#include "commands/import/readers/formats/lines.hpp"
#include "commands/import/readers/formats/structured.hpp"

namespace brisel::imports {

namespace {

// Decimal digits with an optional leading '+', at most 65535.
bool reads_as_port(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  std::uint32_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
    if (n > 65535) return false;
  }
  return true;
}

// The file name without its last extension; the whole name when it has no
// '.' or its only '.' is the first character.
std::string stem_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

}  // namespace

ReadResult<ParsedImportFile> read_rdp_file(std::string_view text, std::string file_name) {
  std::string host;
  std::string port = "3389";
  std::string user;
  std::string domain;
  std::string gateway;
  for_each_trimmed_line(text, [&](std::string_view line) {
    const std::size_t first = line.find(':');
    if (first == std::string_view::npos) return;
    const std::size_t second = line.find(':', first + 1);
    if (second == std::string_view::npos) return;
    const std::string key = lower(trim(line.substr(0, first)));
    const std::string_view value = trim(line.substr(second + 1));
    if (key == "full address") {
      const std::size_t colon = value.rfind(':');
      if (colon != std::string_view::npos && reads_as_port(value.substr(colon + 1))) {
        host = std::string(value.substr(0, colon));
        port = std::string(value.substr(colon + 1));
      } else {
        host = std::string(value);
      }
    } else if (key == "server port") {
      port = std::string(value);
    } else if (key == "username") {
      user = std::string(value);
    } else if (key == "domain") {
      domain = std::string(value);
    } else if (key == "gatewayhostname") {
      gateway = std::string(value);
    }
  });
  if (host.empty()) return read_fail(ImportError::Kind::Parse, "RDP-Datei enthält keine Server-Adresse");

  std::string name = stem_of(file_name);
  if (name.empty()) name = host;
  std::string username = !domain.empty() && !user.empty() ? domain + "\\" + user : user;
  RawSheet sheet{"RDP", {}};
  sheet.rows.push_back(text_cells({"Name", "Host", "Port", "Username", "Protocol", "Notes"}));
  sheet.rows.push_back({CellValue::text(std::move(name)), CellValue::text(std::move(host)),
                        CellValue::text(std::move(port)), CellValue::text(std::move(username)),
                        CellValue::text("RDP"), CellValue::text(gateway.empty() ? std::string() : "Gateway: " + gateway)});
  return single_sheet_file(std::move(sheet), std::move(file_name), "rdp");
}

}  // namespace brisel::imports
