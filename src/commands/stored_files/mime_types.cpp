// MIME types of stored files: a fixed table of leading bytes, then a fixed
// table of extensions. The tables are the system's own and deliberately small
// (libmagic would answer differently); every answer is one of their values.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "commands/stored_files/stored_files.hpp"
#include "utf8.hpp"

namespace brisel::commands {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kHeadBytes = 8;
constexpr std::size_t kMinHeadBytes = 4;

constexpr std::string_view kOctetStream = "application/octet-stream";
constexpr std::string_view kZip = "application/zip";

enum class Family { Fixed, Zip, Ole };

struct Signature {
  std::string_view bytes;
  Family family;
  std::string_view mime;  // for Family::Fixed
};

// In order; the first that matches decides.
constexpr std::array<Signature, 8> kSignatures{{
    {std::string_view("\x50\x4B\x03\x04", 4), Family::Zip, {}},
    {std::string_view("\x25\x50\x44\x46", 4), Family::Fixed, "application/pdf"},
    {std::string_view("\x89\x50\x4E\x47\x0D\x0A\x1A\x0A", 8), Family::Fixed, "image/png"},
    {std::string_view("\xFF\xD8", 2), Family::Fixed, "image/jpeg"},
    {std::string_view("\xD0\xCF\x11\xE0", 4), Family::Ole, {}},
    {std::string_view("\x52\x61\x72\x21", 4), Family::Fixed, "application/x-rar-compressed"},
    {std::string_view("\x47\x49\x46\x38", 4), Family::Fixed, "image/gif"},
    {std::string_view("\x37\x7A\xBC\xAF\x27\x1C", 6), Family::Fixed, "application/x-7z-compressed"},
}};

struct ExtensionType {
  std::string_view ext;
  std::string_view mime;
};

// By extension alone; the Office Open XML extensions deliberately give the
// older Office types here (a readable one is recognised as ZIP first).
constexpr std::array<ExtensionType, 24> kExtensions{{
    {"pdf", "application/pdf"},
    {"doc", "application/msword"},
    {"docx", "application/msword"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.ms-excel"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.ms-powerpoint"},
    {"txt", "text/plain"},
    {"log", "text/plain"},
    {"cfg", "text/plain"},
    {"ini", "text/plain"},
    {"csv", "text/csv"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"svg", "image/svg+xml"},
    {"zip", "application/zip"},
    {"7z", "application/x-7z-compressed"},
    {"rar", "application/x-rar-compressed"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"xml", "application/xml"},
    {"json", "application/json"},
}};

// The lower-cased text after the last dot of the last component; none when
// that dot comes first, for "..", or when the text is not valid UTF-8.
std::optional<std::string> extension_of(const fs::path& path) {
  const std::string name = path.filename().native();
  if (name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string ext = name.substr(dot + 1);
  if (!is_valid_utf8(ext)) return std::nullopt;
  for (auto& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

std::string by_extension(const std::optional<std::string>& ext) {
  if (ext) {
    for (const auto& e : kExtensions) {
      if (e.ext == *ext) return std::string(e.mime);
    }
  }
  return std::string(kOctetStream);
}

std::string zip_type(const std::optional<std::string>& ext) {
  if (ext == "docx") return "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
  if (ext == "xlsx") return "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
  if (ext == "pptx") return "application/vnd.openxmlformats-officedocument.presentationml.presentation";
  return std::string(kZip);
}

std::string ole_type(const std::optional<std::string>& ext) {
  if (ext == "xls") return "application/vnd.ms-excel";
  if (ext == "ppt") return "application/vnd.ms-powerpoint";
  return "application/msword";
}

}  // namespace

std::string detect_mime_type_of(std::span<const std::uint8_t> head, const fs::path& name) {
  const auto ext = extension_of(name);
  if (head.size() >= kMinHeadBytes) {
    const std::string_view bytes(reinterpret_cast<const char*>(head.data()), std::min(head.size(), kHeadBytes));
    for (const auto& sig : kSignatures) {
      if (!bytes.starts_with(sig.bytes)) continue;
      switch (sig.family) {
        case Family::Zip: return zip_type(ext);
        case Family::Ole: return ole_type(ext);
        case Family::Fixed: return std::string(sig.mime);
      }
    }
  }
  return by_extension(ext);
}

std::string detect_mime_type(const fs::path& path) {
  std::array<std::uint8_t, kHeadBytes> head{};
  ssize_t got = -1;
  // Non-blocking, so a FIFO or device answers at once instead of waiting.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd >= 0) {
    got = ::read(fd, head.data(), head.size());
    ::close(fd);
  }
  return detect_mime_type_of(std::span<const std::uint8_t>(head.data(), got > 0 ? static_cast<std::size_t>(got) : 0),
                             path);
}

}  // namespace brisel::commands
