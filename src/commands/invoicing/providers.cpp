// The two invoicing services and the one request that hands an invoice over.
//
// Request: POST {api_url without trailing "/"}{service path}, headers in this
// order: the service's "Authorization", "Content-Type: application/json";
// body the compact payload (members in byte order). No proxy is used and no
// proxy variable is read. The key appears in the Authorization header only:
// log records name the host and the outcome.
#include <curl/curl.h>

#include <fmt/format.h>

#include "commands/invoicing/invoicing.hpp"
#include "commands/server_proxy/server_proxy.hpp"
#include "json/depth.hpp"
#include "logging.hpp"
#include "text.hpp"

namespace brisel::commands::invoicing {
namespace {

// find_invoice_provider hands out pointers into this array, which lives for the whole run, so
// callers may keep them. The empty prefix in the second row sends the key bare, and its true flag
// makes extract_external_id look inside "objects" first.
constexpr InvoiceProvider kProviders[] = {
    {"lexoffice", "/v1/invoices", "Bearer ", false},
    {"sevdesk", "/api/v1/Invoice", "", true},
};

// A missing member and a document that is no object both give null, so the payload has the same
// members for every invoice.
Json member_or_null(const Json& doc, const char* name) {
  if (!doc.is_object()) return nullptr;
  const auto it = doc.find(name);
  return it == doc.end() ? Json(nullptr) : *it;
}

// Other 3xx statuses, such as 304, are not redirects here: post_invoice reads their body as an
// answer.
bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Used when a redirect is given up. A server has already answered by then, so the outcome must not
// count as "not sent", which would open the invoice for another attempt.
ProviderOutcome unclear(std::string message) {
  ProviderOutcome out;
  out.kind = ProviderOutcome::Kind::TransportError;
  out.transport = TransportClass::Unclear;
  out.message = std::move(message);
  return out;
}

// The next hop of a redirect, when it may be followed: 307 or 308, a target
// on the first address's origin that the outbound URL rule accepts.
Result<net::Url> redirect_target(const net::Url& first, const net::Url& current, const net::HttpResponse& r) {
  const auto location = r.header("location");
  if (!location) return fail(fmt::format("redirect not followed: HTTP {} without a target", r.status));
  const std::string refused = fmt::format("redirect not followed: HTTP {} to {}", r.status, *location);
  // 307 and 308 oblige the client to repeat the same method and body. After 301, 302 or 303 a
  // client may switch to GET, which would drop the invoice.
  if (r.status != 307 && r.status != 308) return fail(refused);
  // A path on the same host is read against the current address.
  std::string target = *location;
  // A target beginning with "//" names a host of its own, so it must not be glued to the current
  // origin as if it were a path.
  if (target.starts_with('/') && !target.starts_with("//")) target = current.origin() + target;
  auto url = net::parse_url(target);
  // The Authorization header goes along on every hop, so a target on another origin would receive
  // the key.
  if (!url || url->origin() != first.origin()) return fail(refused);
  auto checked = server_proxy::check_proxy_url(url->href());
  if (!checked) return fail(refused + ": " + checked.error());
  return std::move(*checked);
}

}  // namespace

// Each path in the table starts with "/", so all trailing slashes go first: "host/api//" with
// "/v1/invoices" gives "host/api/v1/invoices".
std::string InvoiceProvider::endpoint_url(std::string_view api_url) const {
  while (api_url.ends_with('/')) api_url.remove_suffix(1);
  return std::string(api_url) + std::string(path);
}

// The second string contains the key in clear text; sync_invoice_to_provider moves it into a
// KeyText for that reason.
std::pair<std::string, std::string> InvoiceProvider::auth_header(std::string_view api_key) const {
  return {"Authorization", std::string(auth_prefix) + std::string(api_key)};
}

// With objects_pointer set, "objects.id" wins and the top-level "id" is the fallback. Only strings
// count: {"id": "77"} gives "77", while {"id": 77} gives nothing, which the caller treats as an
// answer without an id.
std::optional<std::string> InvoiceProvider::extract_external_id(const Json& answer) const {
  if (objects_pointer && answer.is_object()) {
    const auto objects = answer.find("objects");
    if (objects != answer.end() && objects->is_object()) {
      const auto id = objects->find("id");
      if (id != objects->end() && id->is_string()) return id->get<std::string>();
    }
  }
  if (!answer.is_object()) return std::nullopt;
  const auto id = answer.find("id");
  if (id == answer.end() || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

// The match is exact, including case; an unknown key gives null, which the caller must check
// before use.
const InvoiceProvider* find_invoice_provider(std::string_view key) {
  for (const auto& p : kProviders)
    if (p.service_name == key) return &p;
  return nullptr;
}

// Copies a fixed choice of members, so anything else in the export document is not sent.
// "invoice_number" is the one member that changes its name on the way.
Json build_provider_payload(const Json& document) {
  Json payload = Json::object();
  payload["brisel_invoice_number"] = member_or_null(document, "invoice_number");
  payload["currency"] = member_or_null(document, "currency");
  payload["gross_amount"] = member_or_null(document, "gross_amount");
  payload["net_amount"] = member_or_null(document, "net_amount");
  payload["positions"] = member_or_null(document, "positions");
  payload["tenant"] = member_or_null(document, "tenant");
  payload["vat_rate"] = member_or_null(document, "vat_rate");
  return payload;
}

// The listed codes arise before the request goes out, so a later attempt cannot create a
// duplicate. A code that is not listed counts as unclear, which is the cautious reading: the
// invoice then waits for a person to settle it.
TransportClass classify_transport(int curl_code, bool request_started) {
  switch (static_cast<CURLcode>(curl_code)) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
      return TransportClass::NotSent;
    // A timeout can strike while connecting or while waiting for the answer; only the second may
    // have delivered the invoice.
    case CURLE_OPERATION_TIMEDOUT:
      return request_started ? TransportClass::Unclear : TransportClass::NotSent;
    default:
      return TransportClass::Unclear;
  }
}

TransportClass classify_transport(const net::HttpFailure& failure) {
  // Refused: libcurl's reading of the address differed, nothing was sent.
  if (failure.kind == net::HttpFailureKind::Refused) return TransportClass::NotSent;
  if (failure.kind == net::HttpFailureKind::Read) return TransportClass::Unclear;
  return classify_transport(failure.curl_code, failure.request_started);
}

// Each pass of the loop sends one request and either returns an outcome or follows a redirect. A
// redirect changes only req.url, so method, headers, body and timeout are the same on every hop.
ProviderOutcome post_invoice(const net::Url& url, const std::string& header_name, const std::string& header_value,
                             const Json& payload, std::chrono::milliseconds timeout) {
  // Invalid UTF-8 in the document becomes U+FFFD; with the default handler dump would throw.
  const std::string body = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
  net::HttpRequest req;
  req.method = "POST";
  req.url = url;
  req.headers = {{header_name, header_value}, {"Content-Type", "application/json"}};
  req.body = body;
  req.timeout = timeout;
  req.use_proxy_environment = false;
  // Only an excerpt of a refusal is kept.
  req.max_error_body = 64 * 1024;
  const std::string host = url.host ? url.host->serialize() : std::string();

  // hop counts the redirects already followed, so at most kMaxRedirects + 1 requests go out.
  for (int hop = 0;; ++hop) {
    auto sent = net::http_send(req);
    if (!sent) {
      ProviderOutcome out;
      out.kind = ProviderOutcome::Kind::TransportError;
      out.transport = classify_transport(sent.error());
      out.message = sent.error().message;
      // A body that broke off after its status arrived still tells the status.
      if (sent.error().kind == net::HttpFailureKind::Read && sent.error().status >= 400) {
        // The status settles the matter even without the full body: a 422 that broke off is still
        // a refusal, and the invoice can be tried again.
        out.kind = ProviderOutcome::Kind::StatusError;
        out.status = sent.error().status;
        out.message.clear();
      } else if (sent.error().kind == net::HttpFailureKind::Read) {
        out.kind = ProviderOutcome::Kind::Unreadable;
      }
      logging::info(kSyncLog, "invoice hand-over to {}: no answer", host);
      return out;
    }
    const auto& r = *sent;
    if (is_redirect(r.status)) {
      if (hop >= kMaxRedirects) return unclear(fmt::format("too many redirects (more than {})", kMaxRedirects));
      auto next = redirect_target(url, req.url, r);
      if (!next) {
        logging::info(kSyncLog, "invoice hand-over to {}: {}", host, next.error());
        return unclear(std::move(next.error()));
      }
      req.url = std::move(*next);
      continue;
    }
    logging::info(kSyncLog, "invoice hand-over to {}: status {}", host, r.status);
    ProviderOutcome out;
    if (r.status >= 400) {
      out.kind = ProviderOutcome::Kind::StatusError;
      out.status = r.status;
      // Broken UTF-8 is repaired before the cut, so that the excerpt is counted in whole
      // characters.
      out.message = first_code_points(utf8_lossy(r.body), kBodyExcerptChars);
      return out;
    }
    // From here the status is below 400, so the service may have stored the invoice. Trouble with
    // the body is therefore Unreadable and not an error status.
    if (r.body_too_large) {
      out.kind = ProviderOutcome::Kind::Unreadable;
      out.message = "answer body too large";
      return out;
    }
    if (json_text_too_deep(r.body)) {
      out.kind = ProviderOutcome::Kind::Unreadable;
      out.message = "answer nested too deeply";
      return out;
    }
    // An empty body also ends in the catch, since it is not valid JSON.
    try {
      out.answer = Json::parse(r.body);
      out.kind = ProviderOutcome::Kind::Answered;
    } catch (const Json::parse_error& e) {
      out.kind = ProviderOutcome::Kind::Unreadable;
      out.message = e.what();
    }
    return out;
  }
}

}  // namespace brisel::commands::invoicing
