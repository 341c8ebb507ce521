/*
 * Runs the page's own HTTPS requests as exchanges kept in a map under a rid. A `fetch` checks the
 * request and stores it without sending; `send` then runs the blocking transfer on a detached
 * thread, and `fetch_read_body` hands the body out once and drops the exchange. Service and worker
 * share the exchange through a shared_ptr and talk through its two atomic flags. The map has no
 * lock, so calls, closes and destruction belong on one thread; the worker never touches it.
 */
#include "http_service.hpp"

#include <atomic>
#include <thread>

#include "brisel/core/codec.hpp"
#include "net/http_client.hpp"
#include "net/url.hpp"

namespace brisel::app {

// One exchange of the page: the request as admitted, its body (which the
// request points at), and once sent, the response.
struct PageFetch {
  // Besides the body, it holds the address of `cancelled`, so an exchange has to stay at one
  // address for as long as a transfer uses it.
  net::HttpRequest request;
  std::string body;
  std::atomic<bool> cancelled{false};
  // Set after `response` is written, so a reader that sees true may read the response without a
  // lock. A failed transfer sets it too.
  std::atomic<bool> sent{false};  // the response (and its body) is complete
  net::HttpResponse response;
};

namespace {

// Redirects the page's request may take, each to https only.
constexpr int kMaxRedirects = 10;
constexpr std::chrono::seconds kConnectTimeout{30};

// Only the codes listed have a text. Any other, such as 418, reaches the page with an empty
// `statusText`; the server's own phrase is not used.
std::string status_text(long status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "";
  }
}

}  // namespace

// Nothing is joined here: the flag is the only signal, and destroying the map drops just the
// service's share of each exchange.
HttpService::~HttpService() {
  // Threads still sending hold their exchange; they end once cancelled.
  for (auto& [rid, fetch] : fetches_) fetch->cancelled = true;
}

// An unknown rid is ignored, which matters because `resources|close` also serves line readers.
// Erasing drops the map's share only; a worker in mid-transfer keeps its own until it has
// answered.
void HttpService::close(std::uint32_t rid) {
  if (auto it = fetches_.find(rid); it != fetches_.end()) {
    it->second->cancelled = true;
    fetches_.erase(it);
  }
}

Result<Json> HttpService::call(const std::string& key, const std::string& cmd, const Json& args,
                               const manifest::Admission& adm) {
  dispatch::ArgReader r(key, args);
  if (cmd == "fetch") {
    BRISEL_TRY(auto config, r.value("clientConfig"));
    if (!config.is_object() || !config.contains("url") || !config["url"].is_string()) {
      return fail("invalid args `clientConfig` for command `" + key + "`: missing url");
    }
    const std::string url_text = config["url"].get<std::string>();
    if (!manifest::url_scope_admits(adm.command_scopes, adm.global_scope, url_text)) {
      return fail("E_FORBIDDEN: url not allowed on the configured scope: " + url_text);
    }
    // The scope judged the text; the request goes to what the URL parser
    // reads from it, which must still be https.
    auto url = net::parse_url(url_text);
    // A text that does not parse, a scheme other than https and a URL without a host all get the
    // same answer as a scope refusal.
    if (!url || url->scheme != "https" || !url->host) {
      return fail("E_FORBIDDEN: url not allowed on the configured scope: " + url_text);
    }
    auto x = std::make_shared<PageFetch>();
    x->request.url = std::move(*url);
    x->request.max_redirects = kMaxRedirects;
    x->request.timeout = std::chrono::milliseconds(0);
    x->request.connect_timeout = kConnectTimeout;
    x->request.cancel = &x->cancelled;
    if (config.contains("method") && config["method"].is_string())
      x->request.method = config["method"].get<std::string>();
    // Entries that are not a pair of texts are skipped without an error, so ["Accept", 5] is
    // dropped. Pairs keep their order, and a name may occur twice.
    for (const auto& h : config.value("headers", Json::array())) {
      if (h.is_array() && h.size() == 2 && h[0].is_string() && h[1].is_string()) {
        x->request.headers.emplace_back(h[0].get<std::string>(), h[1].get<std::string>());
      }
    }
    if (auto d = config.find("data"); d != config.end() && d->is_string()) {
      auto raw = core::base64_decode(d->get<std::string>());
      if (!raw) return fail("invalid args `clientConfig` for command `" + key + "`: data is not Base64");
      x->body.assign(raw->begin(), raw->end());
      // The view is taken only after `body` has its final content; changing `body` later would
      // leave the request pointing at freed or stale bytes.
      x->request.body = std::string_view(x->body);
    }
    // The id is taken last, so a refused request uses none up. Nothing goes out until `fetch_send`
    // names this rid.
    const std::uint32_t rid = ids_.take();
    fetches_[rid] = std::move(x);
    return Json(rid);
  }
  BRISEL_TRY(auto rid, r.u32("rid"));
  auto it = fetches_.find(rid);
  // Tested before the lookup result, so cancelling an exchange that is unknown or already read
  // still answers null instead of E_NOT_FOUND.
  if (cmd == "fetch_cancel" || cmd == "fetch_cancel_body") {
    close(rid);
    return Json(nullptr);
  }
  if (it == fetches_.end()) return fail(std::string("E_NOT_FOUND: resource ") + std::to_string(rid));
  if (cmd == "fetch_read_body") {
    // An exchange that was stored but not yet sent gets this answer too.
    if (!it->second->sent) return fail(std::string("E_CONFLICT: request ") + std::to_string(rid) + " still running");
    Json out{{"data", core::base64_encode(as_bytes(it->second->response.body))}};
    // The body is encoded before the exchange goes. A second read of the same rid therefore
    // answers E_NOT_FOUND.
    fetches_.erase(it);
    return out;
  }
  return fail(dispatch::not_found_text(key));
}

void HttpService::send(const std::string& key, const Json& args, dispatch::Responder respond) {
  auto rid = dispatch::ArgReader(key, args).u32("rid");
  if (!rid) return respond(fail(rid.error()));
  auto it = fetches_.find(*rid);
  if (it == fetches_.end()) return respond(fail(std::string("E_NOT_FOUND: resource ") + std::to_string(*rid)));
  // The thread captures the exchange itself and not `this`, so a `close` or the end of the service
  // cannot free the request under it. `respond` runs on this thread, except for the early refusals
  // above.
  std::thread([x = it->second, rid = *rid, respond = std::move(respond)]() mutable {
    auto response = net::http_send(x->request);
    if (!response) {
      x->sent = true;
      return respond(fail("E_NETWORK: " + response.error().message));
    }
    // A body over the limit fails the whole request, so the page does not take a cut-off body for
    // a complete one.
    if (response->body_too_large) {
      x->sent = true;
      return respond(fail(std::string("E_NETWORK: the response body is larger than ") +
                          std::to_string(x->request.max_body) + " bytes"));
    }
    x->response = std::move(*response);
    // The flag goes up before the answer goes out, because the page may ask for the body as soon
    // as it has the head.
    x->sent = true;
    // A list of pairs and not an object, since a header such as Set-Cookie may occur more than
    // once.
    Json headers = Json::array();
    for (const auto& [k, v] : x->response.headers) headers.push_back(Json::array({k, v}));
    respond(Json{{"status", x->response.status},
                 {"statusText", status_text(x->response.status)},
                 {"url", x->response.url},
                 {"headers", headers},
                 {"rid", rid}});
  }).detach();
}

}  // namespace brisel::app
