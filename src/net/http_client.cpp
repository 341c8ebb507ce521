/*
 * Sends HTTP requests through libcurl, after checking that libcurl reads the URL as the program's
 * own Url does. Scheme, host and port must agree, and the very handle that passed this comparison
 * then drives the transfer. While curl_easy_perform runs, callbacks collect headers and body into
 * one HttpResponse, with a Sink holding the limits and progress of the body. Callbacks can end a
 * transfer early, and the flags they leave in the response decide afterwards whether that counts
 * as an answer or a failure.
 */
#include "net/http_client.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "logging.hpp"

namespace brisel::net {
namespace {

constexpr std::string_view kLogTarget = "brisel_lib::net::http_client";

// Must come before other use of libcurl. curl_parse calls it, and http_send goes through
// curl_parse before it creates its transfer handle.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct UrlHandleDeleter {
  void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleDeleter>;

// A missing part and a failed call both give an empty string. The text is allocated by libcurl and
// has to go back through curl_free, hence the copy.
std::string url_part(CURLU* h, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(h, part, &text, flags) != CURLUE_OK || !text) return {};
  std::string out(text);
  curl_free(text);
  return out;
}

Result<std::pair<UrlHandle, CurlTarget>> curl_parse(const std::string& href) {
  global_init();
  UrlHandle h(curl_url());
  if (!h) return tl::unexpected(std::string("libcurl could not allocate a URL handle"));
  // With flags 0 libcurl neither guesses a missing scheme nor accepts one it does not support.
  const auto rc = curl_url_set(h.get(), CURLUPART_URL, href.c_str(), 0);
  if (rc != CURLUE_OK) return tl::unexpected(std::string("libcurl refuses it: ") + curl_url_strerror(rc));
  CurlTarget t;
  t.scheme = url_part(h.get(), CURLUPART_SCHEME);
  t.host = url_part(h.get(), CURLUPART_HOST);
  // CURLU_DEFAULT_PORT fills in the scheme's port, so an https URL without one reports 443. An
  // empty text turns into 0 below.
  const auto port = url_part(h.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  t.port = static_cast<std::uint16_t>(std::strtoul(port.c_str(), nullptr, 10));
  return std::pair{std::move(h), std::move(t)};
}

// Changes A to Z alone and ignores the locale; the bytes of other characters stay as they are.
std::string ascii_lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return s;
}

// Hosts compare as addresses where they are addresses (libcurl may write an
// IPv6 address in another valid form), else as lower-cased names.
bool same_host(const Host& ours, const std::string& theirs) {
  if (ours.type == HostType::Ipv6) {
    // libcurl returns an IPv6 host in its brackets, which inet_pton does not accept, so they are
    // checked and cut off.
    if (theirs.size() < 2 || theirs.front() != '[' || theirs.back() != ']') return false;
    in6_addr a{};
    if (inet_pton(AF_INET6, theirs.substr(1, theirs.size() - 2).c_str(), &a) != 1) return false;
    for (int i = 0; i < 8; ++i) {
      // The address bytes are in network order: 0x20 and 0x01 join to the piece 0x2001.
      const auto piece = static_cast<std::uint16_t>((a.s6_addr[2 * i] << 8) | a.s6_addr[2 * i + 1]);
      if (piece != ours.ipv6[static_cast<std::size_t>(i)]) return false;
    }
    return true;
  }
  // Only libcurl's text is lowered, so the serialized host must already be in lower case to match.
  return ascii_lower(theirs) == ours.serialize();
}

// libcurl parses the text on its own, and where it read another host or port the connection would
// go somewhere other than the Url says. Each difference is therefore an error that names both
// readings.
Result<UrlHandle> agreed_handle(const Url& url) {
  const auto href = url.href();
  auto parsed = curl_parse(href);
  if (!parsed) return tl::unexpected(parsed.error());
  auto& [handle, target] = *parsed;
  if (!url.host) return tl::unexpected(std::string("URL has no host"));
  if (target.scheme != url.scheme) {
    return tl::unexpected("libcurl reads scheme '" + target.scheme + "' where the URL names '" + url.scheme + "'");
  }
  if (!same_host(*url.host, target.host)) {
    return tl::unexpected("libcurl reads host '" + target.host + "' where the URL names '" + url.host->serialize() +
                          "'");
  }
  const auto port = url.port_or_default();
  // A URL without a known port is refused too, since there is nothing to compare.
  if (!port || *port != target.port) {
    return tl::unexpected("libcurl reads port " + std::to_string(target.port) + " where the URL names " +
                          (port ? std::to_string(*port) : std::string("none")));
  }
  // The name refers to a member of parsed, so without std::move the return would try to copy a
  // unique_ptr.
  return std::move(handle);
}

// State of one transfer, shared by the calls of write_body. The pointers are borrowed from
// http_send and its request and must stay valid until curl_easy_perform returns.
struct Sink {
  CURL* easy = nullptr;
  HttpResponse* response = nullptr;
  const std::function<bool(const HttpResponse&, std::string_view)>* body_sink = nullptr;
  std::size_t max_body = 0;
  std::size_t max_error_body = 0;
  std::size_t limit = 0;
  bool limit_known = false;
  bool limit_reserved = false;
  bool streaming = false;
};

std::string trim_header_value(std::string_view v) {
  const auto b = v.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  const auto e = v.find_last_not_of(" \t\r\n");
  return std::string(v.substr(b, e - b + 1));
}

// Keeps the headers of the last answer only (an interim "100 Continue" has
// its own status line).
std::size_t read_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& response = *static_cast<HttpResponse*>(user);
  // Returning a count other than n would make libcurl abort the transfer, so lines that are not
  // wanted are still reported as taken.
  const std::size_t n = size * count;
  const std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    response.headers.clear();
    return n;
  }
  // The blank line that ends the headers has no colon and is passed over here.
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  // Names are stored in lower case, which HttpResponse::header relies on. Repeated headers stay
  // separate entries in the order they came.
  response.headers.emplace_back(ascii_lower(std::string(line.substr(0, colon))), trim_header_value(line.substr(colon + 1)));
  return n;
}

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& sink = *static_cast<Sink*>(user);
  const std::size_t n = size * count;
  // Decided at the first body bytes, when the status is known. It is copied into the response now
  // because the body sink receives that response before curl_easy_perform returns.
  if (!sink.limit_known) {
    long status = 0;
    curl_easy_getinfo(sink.easy, CURLINFO_RESPONSE_CODE, &status);
    sink.response->status = status;
    sink.limit = status >= 400 ? sink.max_error_body : sink.max_body;
    sink.limit_known = true;
    // Streams only successful answers, and only if a sink was given; other bodies are collected
    // under their limit, so an error text stays readable in the response.
    sink.streaming = *sink.body_sink && status >= 200 && status < 300;
  }
  if (sink.streaming) {
    if ((*sink.body_sink)(*sink.response, std::string_view(data, n))) return n;
    // Tells http_send that the stop was wanted, because libcurl reports the short count as a write
    // error. No size limit applies to streamed bodies.
    sink.response->sink_stopped = true;
    return 0;
  }
  if (!sink.limit_reserved) {
    sink.limit_reserved = true;
    // Stays -1 when the server states no length. Memory is reserved just for a length within the
    // limit, so a huge announced size allocates nothing.
    curl_off_t length = -1;
    curl_easy_getinfo(sink.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length > 0 && static_cast<std::uint64_t>(length) <= sink.limit) {
      sink.response->body.reserve(static_cast<std::size_t>(length));
    }
  }
  // Written as a subtraction because the body never exceeds the limit, while a sum could overflow.
  // With a limit of 100 and 80 bytes held, a piece of 30 is more than the 20 left: the transfer
  // stops and the body keeps its 80.
  if (n > sink.limit - sink.response->body.size()) {
    sink.response->body_too_large = true;
    return 0;  // anything but n stops the transfer
  }
  sink.response->body.append(data, n);
  return n;
}

// Null means libcurl's own certificate store; an empty variable counts as unset.
const char* test_ca_file() {
  if (!reads_test_network_variables()) return nullptr;
  const char* path = std::getenv("BRISEL_TEST_CA_FILE");
  return path && *path ? path : nullptr;
}

// Test builds: BRISEL_TEST_CONNECT_TO ("host:port:connect-host:connect-port",
// libcurl's CONNECT_TO form) sends a named host's connections to a loopback
// fake while the URL, the Host header and the certificate check keep the name.
const char* test_connect_to() {
  if (!reads_test_network_variables()) return nullptr;
  const char* value = std::getenv("BRISEL_TEST_CONNECT_TO");
  return value && *value ? value : nullptr;
}

// A result other than 0 makes libcurl end with CURLE_ABORTED_BY_CALLBACK, which http_send reports
// as "request cancelled".
int check_cancel(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(user)->load() ? 1 : 0;
}

}  // namespace

// The name must be given in lower case, as read_header stores it. Of repeated headers the first
// one is returned.
std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (k == name) return v;
  }
  return std::nullopt;
}

// Fixed at compile time, so without BRISEL_AUTOMATION the environment cannot redirect connections
// or replace the certificate file through these variables.
bool reads_test_network_variables() {
#ifdef BRISEL_AUTOMATION
  return true;
#else
  return false;
#endif
}

Result<CurlTarget> curl_target(const std::string& href) {
  auto parsed = curl_parse(href);
  if (!parsed) return tl::unexpected(parsed.error());
  return std::move(parsed->second);
}

// The same comparison http_send makes, without sending anything.
Result<void> check_curl_agrees(const Url& url) {
  auto handle = agreed_handle(url);
  if (!handle) return tl::unexpected(handle.error());
  return {};
}

tl::expected<HttpResponse, HttpFailure> http_send(const HttpRequest& req) {
  auto url_handle = agreed_handle(req.url);
  if (!url_handle) return tl::unexpected(HttpFailure{HttpFailureKind::Refused, url_handle.error(), 0});
  // Needs no test, since agreed_handle has already refused a URL without a host.
  const std::string host = req.url.host->serialize();

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return tl::unexpected(HttpFailure{HttpFailureKind::Network, "libcurl could not start a transfer", 0});
  CURL* h = easy.get();
  char errors[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errors);
  // Keeps libcurl from using signals for its timeouts, which a program with several threads
  // requires.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Hands over the compared handle instead of the text, which would be parsed again. libcurl does
  // not copy it, so url_handle must outlive the transfer.
  curl_easy_setopt(h, CURLOPT_CURLU, url_handle->get());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Followed redirects may lead to https addresses only. With a maximum of 0 nothing is followed,
  // and a 3xx answer comes back to the caller like any other.
  if (req.max_redirects > 0) {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(req.max_redirects));
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  } else {
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  }
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 demands that the certificate matches the host name; the option above checks its
  // chain.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const char* ca = test_ca_file()) curl_easy_setopt(h, CURLOPT_CAINFO, ca);
  // Declared outside the block below because libcurl keeps the pointer without copying the list.
  std::unique_ptr<curl_slist, SlistDeleter> connect_to;
  if (const char* route = test_connect_to()) {
    connect_to.reset(curl_slist_append(nullptr, route));
    curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect_to.get());
  }
  // An empty string switches proxies off, including those from the environment, which libcurl
  // reads when the option is not set.
  if (!req.use_proxy_environment) curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
  if (req.connect_timeout.count() > 0) {
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.connect_timeout.count()));
  }
  if (req.stall_timeout.count() > 0) {
    // Ends the transfer when it stays below 1 byte per second for the given time; libcurl takes
    // that time in seconds.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(req.stall_timeout.count()));
  }
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  // Every method but a body-less GET states its length, "Content-Length: 0"
  // for no body, as browsers do: some servers read a request without one
  // until the connection closes.
  const bool has_type = std::any_of(req.headers.begin(), req.headers.end(),
                                    [](const auto& header) { return ascii_lower(header.first) == "content-type"; });
  // CURLOPT_CUSTOMREQUEST changes just the method word. Without NOBODY libcurl would wait for the
  // body that an answer to HEAD does not have.
  if (req.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (req.body || req.method != "GET") {
    const std::string_view body = req.body.value_or(std::string_view());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    // libcurl does not copy the body, so the request must stay alive until the transfer ends. A
    // null pointer would make it ask a read callback for data, hence "" for an empty body.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  const auto add_header = [&headers](const std::string& line) {
    // Returns the head of the list, which is the old pointer when the list was not empty.
    // Ownership is released before reset, or reset would free the list it is given. On failure the
    // old list stays owned.
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next) {
      (void)headers.release();
      headers.reset(next);
    }
    return next != nullptr;
  };
  for (const auto& [name, value] : req.headers) {
    // "Name;" is libcurl's spelling of a header sent with an empty value.
    if (!add_header(value.empty() ? name + ";" : name + ": " + value)) {
      return tl::unexpected(HttpFailure{HttpFailureKind::Network, "out of memory", 0});
    }
  }
  // Large bodies are sent at once instead of after a wait for "100 Continue",
  // and libcurl adds no form Content-Type of its own.
  add_header("Expect:");
  // A name with a colon and nothing after it tells libcurl to leave out the header it would add by
  // itself.
  if (!has_type) add_header("Content-Type:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  HttpResponse response;
  Sink sink{h, &response, &req.body_sink, req.max_body, req.max_error_body};
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, read_header);
  // read_header casts its pointer to HttpResponse and write_body to Sink, so these two data
  // pointers must not be swapped.
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &response);
  if (req.cancel) {
    // libcurl leaves the progress callback uncalled unless this is set to 0.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, check_cancel);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, req.cancel);
  }

  const CURLcode rc = curl_easy_perform(h);
  // Read here as well, because write_body sees the status only when body bytes arrive. It is 0
  // when no answer came.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  // Stops made by write_body return as a response, possibly with a partial body, so callers have
  // to look at body_too_large and sink_stopped.
  if (rc != CURLE_OK && !response.body_too_large && !response.sink_stopped) {
    const std::string message = rc == CURLE_ABORTED_BY_CALLBACK ? std::string("request cancelled")
                                : errors[0]                     ? std::string(errors)
                                                                : std::string(curl_easy_strerror(rc));
    logging::debug(kLogTarget, "HTTP {} to {} failed: {}", req.method, host, message);
    curl_off_t pretransfer = 0;
    // Above zero once the connection was set up and the exchange was about to begin, which lets
    // the caller tell such failures from those while connecting.
    curl_easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    HttpFailure failure{HttpFailureKind::Network, message, 0, static_cast<int>(rc), pretransfer > 0};
    // A status means the answer had begun, so the failure happened while reading it.
    if (response.status > 0) {
      failure.kind = HttpFailureKind::Read;
      failure.status = response.status;
    }
    return tl::unexpected(std::move(failure));
  }
  char* effective = nullptr;
  // This text and the content type belong to the transfer handle and are copied before it is
  // cleaned up.
  if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) response.url = effective;
  char* content_type = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type) {
    response.content_type = content_type;
  }
  logging::debug(kLogTarget, "HTTP {} to {}: status {}", req.method, host, response.status);
  return response;
}

}  // namespace brisel::net
