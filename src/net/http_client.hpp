#pragma once
// The one HTTP client of the back end's outbound calls: libcurl, one new easy
// handle per request (no connection survives a call), only http and https
// spoken, TLS verified against the system store. Redirects are not followed
// unless a request asks for it, and then only to https URLs.
//
// The request names its target as a parsed `Url`; the client hands libcurl
// that parse's href and refuses to send when libcurl's own reading of the href
// names another host or port. Log records name hosts and header names only.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/url.hpp"
#include "result.hpp"

namespace brisel::net {

struct HttpResponse;

struct HttpRequest {
  std::string method = "GET";  // sent as written (GET, POST, PUT, PATCH, DELETE; HEAD waits for no body)
  Url url;                     // the parse the caller's checks judged
  std::vector<std::pair<std::string, std::string>> headers;
  // The request body, owned by the caller for the whole exchange; absent:
  // no body is sent.
  std::optional<std::string_view> body;
  // Covers the whole exchange: connecting, sending, receiving; zero: no
  // overall limit.
  std::chrono::milliseconds timeout{30'000};
  // Connecting alone; zero: libcurl's own limit.
  std::chrono::milliseconds connect_timeout{0};
  // A transfer that receives no byte for this long fails like a broken one
  // (Network, or Read once the status is known); zero: no such limit.
  std::chrono::seconds stall_timeout{0};
  // Redirects the client follows itself, each to an https URL only (any other
  // scheme fails the exchange); 0: none, a 3xx answer is the response. The
  // response is the last answer's.
  int max_redirects = 0;
  // false: no proxy at all, whatever the environment says (CURLOPT_PROXY "").
  bool use_proxy_environment = true;
  // Body bytes kept for a status below 400, and for 400 and above; reading
  // stops once a body grows past its limit.
  std::size_t max_body = 10'485'760;
  std::size_t max_error_body = 10'485'760;
  // When set, the body of a 2xx answer is handed here chunk by chunk instead
  // of being kept (`max_body` does not apply); `head` carries the status and
  // the headers. Returning false stops the transfer: the exchange then ends
  // as a response with `sink_stopped` set. Other statuses keep their body.
  std::function<bool(const HttpResponse& head, std::string_view chunk)> body_sink;
  // When set, the exchange stops soon after this turns true (at any stage)
  // and fails as Network with "request cancelled".
  const std::atomic<bool>* cancel = nullptr;
};

struct HttpResponse {
  long status = 0;
  std::optional<std::string> content_type;  // the header's value as sent
  std::string body;
  bool body_too_large = false;  // the body passed its limit; `body` is cut
  bool sink_stopped = false;    // the body sink ended the transfer
  // The URL of the final answer (another than the request's after a
  // followed redirect).
  std::string url;
  // The final answer's headers in arrival order, names lower-cased.
  std::vector<std::pair<std::string, std::string>> headers;
  // The first header of that name (lower case), if any.
  std::optional<std::string> header(std::string_view name) const;
};

enum class HttpFailureKind {
  Refused,  // not sent: the URL did not survive libcurl's reading
  Network,  // no response: resolving, connecting, TLS, time limit, malformed answer
  Read,     // the response began (status known) but its body could not be read
};

struct HttpFailure {
  HttpFailureKind kind = HttpFailureKind::Network;
  std::string message;  // the client's error text
  long status = 0;      // for Read: the status that had arrived
  // libcurl's result code (0 when libcurl was never asked), and whether the
  // transfer had reached the point of sending the request
  // (CURLINFO_PRETRANSFER_TIME_T above 0): callers that must know whether
  // the request can have reached the peer read these two.
  int curl_code = 0;
  bool request_started = false;
};

// libcurl's own reading of a URL text.
struct CurlTarget {
  std::string scheme;
  std::string host;  // as libcurl names it (IPv6 in brackets)
  std::uint16_t port = 0;
};
Result<CurlTarget> curl_target(const std::string& href);

// Whether libcurl reads `url.href()` with the same scheme, host and port as
// `url` says; the error is a reason such as "libcurl reads host 'a' where the
// URL names 'b'".
Result<void> check_curl_agrees(const Url& url);

// Performs the exchange. A status of 400 or more is a response, not a failure.
tl::expected<HttpResponse, HttpFailure> http_send(const HttpRequest& request);

// Whether this build reads the network's test variables: BRISEL_TEST_CA_FILE
// and BRISEL_TEST_CONNECT_TO here, BRISEL_TEST_SYNC_PROBE_ADDRESS in
// net/local_ip.hpp (test builds only).
bool reads_test_network_variables();

}  // namespace brisel::net
