#pragma once
// The server proxy: the front end's requests to its team server, carried by
// the back end, and the one rule for every outbound HTTP request of the
// system (`check_proxy_url`). These commands touch neither the vault nor
// AppState.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json.hpp"
#include "net/http_client.hpp"
#include "net/url.hpp"
#include "result.hpp"

namespace brisel::commands::server_proxy {

inline constexpr std::string_view kLogTarget = "brisel_lib::commands::server_proxy";
inline constexpr std::size_t kMaxFileBytes = 104'857'600;  // uploads and binary downloads
inline constexpr std::size_t kMaxTextBytes = 10'485'760;
inline constexpr std::string_view kBoundaryPrefix = "----brisel-boundary-";
inline constexpr std::chrono::seconds kLongTimeout{300};
inline constexpr std::chrono::seconds kNormalTimeout{30};
inline constexpr std::chrono::seconds kHealthTimeout{5};

// HTTPS to any host; plain HTTP only to hosts that are local by their text
// (never resolved). Answers the very parse it judged: whatever is sent must
// be built from it.
Result<net::Url> check_proxy_url(std::string_view url);
// 10/8, 127/8, 172.16/12, 192.168/16; `address` in host byte order.
bool is_private_ipv4(std::uint32_t address);

// The "{name} must not contain CR, LF or NUL" refusal for text that becomes
// part of a request's head.
Result<void> check_header_text(std::string_view name, std::string_view value);

// A request ready for the client: method, the checked URL, headers and the
// time limit chosen on the href. Refuses a token that could break the head
// and, when `allowed_origin` is given, any URL of another origin.
Result<net::HttpRequest> build_proxy_request(const net::Url& url, std::string_view method,
                                             const std::optional<std::string>& token,
                                             const std::optional<std::string>& allowed_origin = std::nullopt);

struct MultipartPart {
  std::string field_name = "file";
  std::string file_name = "upload.bin";
  std::string mime_type = "application/octet-stream";
};
struct MultipartBody {
  std::string boundary;
  std::string bytes;  // the whole body
};
// "----brisel-boundary-" and the time in nanoseconds since the epoch, 32
// lower-case hexadecimal digits.
std::string multipart_boundary();
// Decodes the Base64 file straight into the body. Errors are the command's
// texts (invalid Base64, then too large).
Result<MultipartBody> build_multipart(const MultipartPart& part, std::string_view file_base64,
                                      std::string boundary);

// The failure text of an exchange: "E_HTTP_{status}: {body}" or "E_NETWORK: {error}".
std::string proxy_error_text(const net::HttpFailure& failure);
std::string proxy_error_text(const net::HttpResponse& failed_response);

struct FetchArgs {
  std::string url;
  std::string method;
  std::optional<std::string> body;
  std::optional<std::string> token;
  std::vector<std::pair<std::string, std::string>> headers;
};
struct FetchBinaryArgs {
  std::string url;
  std::string method;
  std::optional<std::string> token;
  std::optional<std::string_view> file_data;  // Base64, read in place
  MultipartPart part;
};

// The origin of the last sign-in or registration that succeeded through
// `server_fetch`, held in memory for the back end's life. Requests carrying
// a session go there only; elsewhere only the session-opening requests pass.
std::optional<std::string> pinned_origin();
// For tests whose peer cannot sign in (a closed port, a recording socket).
void set_pinned_origin_for_tests(std::optional<std::string> origin);

Result<Json> check_server_health(const std::string& url);
Result<Json> server_fetch(const FetchArgs& args);
Result<Json> server_fetch_binary(const FetchBinaryArgs& args);

}  // namespace brisel::commands::server_proxy
