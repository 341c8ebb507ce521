// Preparing proxy requests: method, time limit, bearer token, and the
// multipart body of an upload.
#include <array>
#include <chrono>

#include "brisel/core/codec.hpp"
#include "commands/server_proxy/server_proxy.hpp"
#include "fmt/format.h"

namespace brisel::commands::server_proxy {
namespace {

// Paths whose exchanges move whole files or run long jobs.
constexpr std::array<std::string_view, 7> kLongFragments = {
    "/upload", "/download", "/imports", "/backup", "/export", "/attachments", "/reencrypt-batch",
};

// The names stand between double quotes in Content-Disposition, where a quote of their own would
// end the value early. Quotes are dropped, not escaped: a"b.txt becomes ab.txt.
std::string without_quotes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c != '"') out += c;
  }
  return out;
}

}  // namespace

Result<void> check_header_text(std::string_view name, std::string_view value) {
  // The length 3 is needed: built from the literal alone, the view would stop at the NUL and look
  // for CR and LF only.
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    return tl::unexpected(fmt::format("E_VALIDATION: {} must not contain CR, LF or NUL", name));
  }
  return {};
}

Result<net::HttpRequest> build_proxy_request(const net::Url& url, std::string_view method,
                                             const std::optional<std::string>& token,
                                             const std::optional<std::string>& allowed_origin) {
  // Without an allowed origin this test is skipped, so a caller that wants the request bound to
  // one server must pass it.
  if (allowed_origin && url.origin() != *allowed_origin) {
    return tl::unexpected(fmt::format("E_VALIDATION: origin {} is not the connected server {}", url.origin(),
                                      *allowed_origin));
  }
  net::HttpRequest req;
  req.url = url;
  // The match is exact and case-sensitive; any other text, "post" or "HEAD" included, goes out as
  // GET.
  const bool has_method = method == "PUT" || method == "POST" || method == "PATCH" || method == "DELETE";
  req.method = has_method ? std::string(method) : std::string("GET");
  // The limit is chosen on the text the client receives.
  const auto href = url.href();
  bool long_running = false;
  // A plain substring search over the whole href, query included: "/uploads/7" contains "/upload"
  // and gets 300 seconds instead of 30.
  for (auto fragment : kLongFragments) {
    if (href.find(fragment) != std::string::npos) long_running = true;
  }
  req.timeout = long_running ? kLongTimeout : kNormalTimeout;
  if (token) {
    // Checked before it is joined into the header, since a line break in the token would start a
    // new header line.
    if (auto ok = check_header_text("token", *token); !ok) return tl::unexpected(ok.error());
    req.headers.emplace_back("Authorization", "Bearer " + *token);
  }
  return req;
}

std::string multipart_boundary() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 counts as 0, which keeps the cast to unsigned below from wrapping. A
  // count of 255 prints as thirty zeros and "ff".
  const auto ns = since_epoch.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  return fmt::format("{}{:032x}", kBoundaryPrefix, static_cast<unsigned long long>(ns));
}

Result<MultipartBody> build_multipart(const MultipartPart& part, std::string_view file_base64, std::string boundary) {
  const auto invalid = [] {
    return tl::unexpected(std::string("E_VALIDATION: invalid base64 file_data: not canonical padded Base64"));
  };
  const auto size = core::base64_decoded_size(file_base64);
  if (!size) return invalid();
  // A file of exactly kMaxFileBytes still passes. The size is known before anything is decoded, so
  // an oversized file never gets a buffer.
  if (*size > kMaxFileBytes) {
    if (!core::base64_decode_to(file_base64, nullptr)) return invalid();  // a bad text is the first fault
    return tl::unexpected(std::string("E_VALIDATION: file too large (max 100 MB)"));
  }

  MultipartBody body;
  body.boundary = std::move(boundary);
  const auto head = fmt::format(
      "--{}\r\nContent-Disposition: form-data; name=\"{}\"; filename=\"{}\"\r\nContent-Type: {}\r\n\r\n",
      body.boundary, without_quotes(part.field_name), without_quotes(part.file_name), part.mime_type);
  const auto tail = fmt::format("\r\n--{}--\r\n", body.boundary);
  auto& out = body.bytes;
  out.reserve(head.size() + *size + tail.size());
  out += head;
  // The file's bytes start right after the head. The resize must come before the decode, which
  // writes through a raw pointer and cannot grow the string.
  const auto at = out.size();
  out.resize(at + *size);
  // Straight into the body: the file is held once.
  if (!core::base64_decode_to(file_base64, reinterpret_cast<std::uint8_t*>(out.data() + at))) return invalid();
  out += tail;
  return body;
}

}  // namespace brisel::commands::server_proxy
