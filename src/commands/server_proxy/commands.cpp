// The three proxy commands. Each performs one blocking exchange on a fresh
// client and shares nothing with any other call.
#include <charconv>
#include <mutex>
#include <span>

#include "brisel/core/base64_appender.hpp"
#include "brisel/core/codec.hpp"
#include "commands/server_proxy/server_proxy.hpp"
#include "fmt/format.h"
#include "logging.hpp"
#include "text.hpp"

namespace brisel::commands::server_proxy {
namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

// A name from the page as the log may show it: control characters escaped.
std::string escaped(std::string_view s) {
  std::string out;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f || c == '\\') {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out += ch;
    }
  }
  return out;
}

Result<Json> text_answer(const tl::expected<net::HttpResponse, net::HttpFailure>& sent) {
  if (!sent) return tl::unexpected(proxy_error_text(sent.error()));
  if (sent->status >= 400) return tl::unexpected(proxy_error_text(*sent));
  if (sent->body_too_large) {
    return tl::unexpected(fmt::format("E_NETWORK: read failed: response body larger than {} bytes", kMaxTextBytes));
  }
  return Json(utf8_lossy(sent->body));
}

std::mutex pin_mutex;
std::optional<std::string> pin;

bool ends_with_segments(const net::Url& url, std::initializer_list<std::string_view> tail) {
  if (url.has_opaque_path || url.path.size() < tail.size()) return false;
  auto at = url.path.end() - static_cast<std::ptrdiff_t>(tail.size());
  for (auto segment : tail) {
    if (*at++ != segment) return false;
  }
  return true;
}

bool is_sign_in_path(const net::Url& url) {
  return ends_with_segments(url, {"api", "auth", "login"}) || ends_with_segments(url, {"api", "auth", "register"});
}

bool is_salt_path(const net::Url& url) {
  if (url.has_opaque_path || url.path.size() < 4 || url.path.back().empty()) return false;
  const auto n = url.path.size();
  return url.path[n - 4] == "api" && url.path[n - 3] == "auth" && url.path[n - 2] == "salt";
}

// A request that opens a session: it may go to any address the URL rule
// allows, because the page signs in before it has a server to stay with.
bool opens_session(const net::Url& url, std::string_view method, const std::optional<std::string>& token) {
  if (token || url.query || url.fragment || url.has_credentials()) return false;
  return (method == "POST" && is_sign_in_path(url)) || (method == "GET" && is_salt_path(url));
}

// The session's requests go to the signed-in server only; a user name or
// password in the address would travel beside the token, so it never matches.
Result<void> check_pinned(const net::Url& url) {
  const auto current = pinned_origin();
  if (current && url.origin() == *current && !url.has_credentials()) return {};
  return tl::unexpected(
      fmt::format("E_VALIDATION: origin {} is not the connected server {}", url.origin(), current.value_or("(none)")));
}

bool signed_in(const net::Url& url, std::string_view method, const std::optional<std::string>& token,
               const tl::expected<net::HttpResponse, net::HttpFailure>& sent) {
  if (method != "POST" || token || url.query || url.fragment || url.has_credentials() || !is_sign_in_path(url)) {
    return false;
  }
  if (!sent || sent->status < 200 || sent->status > 299 || sent->body_too_large) return false;
  const auto answer = Json::parse(sent->body, nullptr, false);
  if (!answer.is_object()) return false;
  const auto it = answer.find("access_token");
  return it != answer.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
}

std::string content_type_of(const net::HttpResponse& response) {
  if (!response.content_type) return "text/plain";
  const auto& value = *response.content_type;
  return value.substr(0, value.find(';'));
}

}  // namespace

std::optional<std::string> pinned_origin() {
  std::lock_guard lock(pin_mutex);
  return pin;
}

void set_pinned_origin_for_tests(std::optional<std::string> origin) {
  std::lock_guard lock(pin_mutex);
  pin = std::move(origin);
}

std::string proxy_error_text(const net::HttpResponse& failed_response) {
  // An error body that cannot be read as text leaves the hole empty.
  const std::string body = failed_response.body_too_large ? std::string() : utf8_lossy(failed_response.body);
  return fmt::format("E_HTTP_{}: {}", failed_response.status, body);
}

std::string proxy_error_text(const net::HttpFailure& failure) {
  switch (failure.kind) {
    case net::HttpFailureKind::Refused:
      return "E_VALIDATION: invalid URL: " + failure.message;
    case net::HttpFailureKind::Read:
      if (failure.status >= 400) return fmt::format("E_HTTP_{}: ", failure.status);
      return "E_NETWORK: read failed: " + failure.message;
    case net::HttpFailureKind::Network:
      break;
  }
  return "E_NETWORK: " + failure.message;
}

Result<Json> check_server_health(const std::string& url) {
  BRISEL_TRY(auto checked, check_proxy_url(url));
  // Only ever "<address>/api/health": a query or fragment would move the path.
  if (checked.query || checked.fragment) {
    return tl::unexpected(std::string("E_VALIDATION: server address must not have a query or fragment"));
  }
  // What is sent is built from the checked serialisation and checked again.
  auto base = checked.href();
  while (!base.empty() && base.back() == '/') base.pop_back();
  BRISEL_TRY(auto health, check_proxy_url(base + "/api/health"));
  net::HttpRequest req;
  req.url = std::move(health);
  req.timeout = kHealthTimeout;
  req.max_body = kMaxTextBytes;
  return text_answer(net::http_send(req));
}

Result<Json> server_fetch(const FetchArgs& args) {
  BRISEL_TRY(auto checked, check_proxy_url(args.url));
  BRISEL_TRY(auto req, build_proxy_request(checked, args.method, args.token));
  if (!opens_session(checked, req.method, args.token)) BRISEL_CHECK(check_pinned(checked));
  req.headers.emplace_back("Content-Type", "application/json");
  for (const auto& [name, value] : args.headers) {
    if (ascii_lower(name) == "idempotency-key") {
      BRISEL_CHECK(check_header_text("Idempotency-Key", value));
      req.headers.emplace_back(name, value);
    } else {
      logging::warn(kLogTarget, "server_proxy: Zusatz-Header '{}' nicht in Whitelist — ignoriert", escaped(name));
    }
  }
  if (args.body) req.body = std::string_view(*args.body);
  req.max_body = kMaxTextBytes;
  const auto sent = net::http_send(req);
  if (signed_in(checked, req.method, args.token, sent)) {
    std::lock_guard lock(pin_mutex);
    pin = checked.origin();
  }
  return text_answer(sent);
}

Result<Json> server_fetch_binary(const FetchBinaryArgs& args) {
  BRISEL_TRY(auto checked, check_proxy_url(args.url));
  BRISEL_TRY(auto req, build_proxy_request(checked, args.method, args.token));
  BRISEL_CHECK(check_pinned(checked));
  std::optional<MultipartBody> upload;
  if (args.file_data) {
    BRISEL_CHECK(check_header_text("fileName", args.part.file_name));
    BRISEL_CHECK(check_header_text("fieldName", args.part.field_name));
    BRISEL_CHECK(check_header_text("mimeType", args.part.mime_type));
    BRISEL_TRY(auto body, build_multipart(args.part, *args.file_data, multipart_boundary()));
    upload = std::move(body);
    req.headers.emplace_back("Content-Type", "multipart/form-data; boundary=" + upload->boundary);
    req.body = std::string_view(upload->bytes);
  }
  req.max_body = kMaxFileBytes;
  req.max_error_body = kMaxTextBytes;
  // A 2xx body is encoded as it arrives, straight into the answer's text:
  // the payload is never held whole beside its Base64 (nor the text grown
  // by copies when the length is declared).
  std::string data;
  core::Base64Appender encoder(data);
  std::size_t received = 0;
  bool too_large = false;
  req.body_sink = [&](const net::HttpResponse& head, std::string_view chunk) {
    if (received == 0 && data.empty()) {
      std::size_t declared = 0;
      const auto length = head.header("content-length");
      if (length && std::from_chars(length->data(), length->data() + length->size(), declared).ec == std::errc() &&
          declared <= kMaxFileBytes) {
        data.reserve((declared + 2) / 3 * 4);
      }
    }
    if (chunk.size() > kMaxFileBytes - received) {
      too_large = true;
      return false;
    }
    received += chunk.size();
    encoder.add(std::span(reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size()));
    return true;
  };
  const auto sent = net::http_send(req);
  upload.reset();
  if (!sent) return tl::unexpected(proxy_error_text(sent.error()));
  if (sent->status >= 400) return tl::unexpected(proxy_error_text(*sent));
  if (sent->body_too_large || too_large) {
    return tl::unexpected(std::string("E_VALIDATION: response too large (max 100 MB)"));
  }
  if (sent->status >= 200 && sent->status < 300) {
    encoder.finish();
  } else {  // other statuses keep their body in the response
    const auto& body = sent->body;
    data = core::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
  }
  Json answer = Json::object();
  // Room for all three members first: a growing member list copies its
  // members, the payload's text with them.
  answer.get_ref<Json::object_t&>().reserve(3);
  answer["content_type"] = content_type_of(*sent);
  answer["data_base64"] = std::move(data);
  answer["status"] = sent->status;
  return answer;
}

}  // namespace brisel::commands::server_proxy
