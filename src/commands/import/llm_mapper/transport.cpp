// The remote transports and the connection test.
#include "commands/import/llm_mapper/transport.hpp"

#include <mutex>

#include "brisel/core/wipe.hpp"
#include "json/depth.hpp"
#include "logging.hpp"

namespace brisel::imports::llm {

namespace {

// The URL rule's refusal without its code, as a transport's error.
constexpr std::string_view kUrlRefusedText = kLlmUrlRefused.substr(kLlmUrlRefused.find(": ") + 2);
// The answers' nesting limit: 128 levels or more are refused.
constexpr std::size_t kAnswerDepthLimit = 127;

// Guards both test hooks below. Readers copy the value out under the lock and use the copy
// afterwards.
std::mutex g_hooks_mutex;
std::optional<LlmLimits> g_limits;
LlmHttpSend g_send;

// The request with its header values wiped when it goes: one of them may
// carry the API key.
struct KeyedRequest {
  // Holds request and body together until the call is over. The destructor wipes the header values
  // on every way out of llm_post_json, error returns included.
  net::HttpRequest request;
  std::string body;
  ~KeyedRequest() {
    for (auto& [name, value] : request.headers) core::wipe_string(value);
  }
};

tl::expected<net::HttpResponse, net::HttpFailure> send(const net::HttpRequest& request) {
  LlmHttpSend hook;
  {
    std::lock_guard lock(g_hooks_mutex);
    // The hook is copied so that it runs without the lock. A slow request then does not block
    // other threads, and a hook may itself call llm_limits() without a deadlock.
    hook = g_send;
  }
  if (hook) return hook(request);
  return net::http_send(request);
}

bool is_loopback(const net::Url& url) {
  if (!url.host) return false;
  const auto& h = *url.host;
  if (h.type == net::HostType::Ipv4) return (h.ipv4 >> 24) == 127;
  if (h.type == net::HostType::Ipv6) {
    // Only ::1 matches: the first seven groups must be zero and the eighth 1. An IPv4 loopback
    // address written in mapped IPv6 form fails at the ffff group.
    for (std::size_t i = 0; i < 7; ++i) {
      if (h.ipv6[i] != 0) return false;
    }
    return h.ipv6[7] == 1;
  }
  return h.type == net::HostType::Domain && h.name == "localhost";
}

}  // namespace

void set_llm_limits_for_tests(std::optional<LlmLimits> limits) {
  std::lock_guard lock(g_hooks_mutex);
  g_limits = limits;
}

LlmLimits llm_limits() {
  std::lock_guard lock(g_hooks_mutex);
  return g_limits.value_or(LlmLimits{});
}

void set_llm_http_for_tests(LlmHttpSend hook) {
  std::lock_guard lock(g_hooks_mutex);
  g_send = std::move(hook);
}

tl::expected<net::HttpResponse, net::HttpFailure> llm_http(const net::HttpRequest& request) { return send(request); }

Result<LlmHttpResult> llm_post_json(std::string_view url_text, const LlmHeaders& headers, std::string body,
                                    std::chrono::milliseconds limit) {
  LlmHttpResult out;
  auto url = net::parse_url(url_text);
  if (!url) return fail(std::string(url_text) + ": " + url.error());
  // Taken before the URL is moved into the request; the status error and the result both need the
  // text later.
  out.url = url->href();
  KeyedRequest keyed;
  keyed.body = std::move(body);
  auto& req = keyed.request;
  req.method = "POST";
  req.url = std::move(*url);
  req.headers.reserve(headers.size() + 1);
  // These are copies of the caller's headers. They are wiped with `keyed`, while the caller
  // remains responsible for its own values.
  req.headers.insert(req.headers.end(), headers.begin(), headers.end());
  req.headers.emplace_back("Content-Type", "application/json");
  req.body = keyed.body;
  // `limit` bounds the whole exchange, and connecting has its own bound of 30 s. With a limit of
  // 60 s, an unreachable host is therefore given up after about half that time.
  req.timeout = limit;
  req.connect_timeout = std::chrono::seconds(30);
  req.max_redirects = 5;
  // A request to this machine never takes a detour through a proxy: the
  // prompt and the key would cross the network in clear.
  req.use_proxy_environment = !is_loopback(req.url);
  auto response = send(req);
  if (!response) return fail(response.error().message);
  // An answer with status 404 becomes "<url>: status code 404"; its body is not passed on.
  if (response->status >= 400) return fail(fmt::format("{}: status code {}", out.url, response->status));
  out.body = std::move(response->body);
  return out;
}

Result<Json> read_answer_json(std::string_view body) {
  // Measured on the raw text, so an answer nested too deeply is refused before the parser builds a
  // tree from it.
  if (json_text_too_deep(body, kAnswerDepthLimit)) return fail(std::string("Failed to read JSON: recursion limit exceeded"));
  // The parser reports malformed text by throwing. The exception ends here and becomes an ordinary
  // error result, which both transports expect.
  try {
    return Json::parse(body);
  } catch (const std::exception& e) {
    return fail(std::string("Failed to read JSON: ") + e.what());
  }
}

namespace {

// The text at the end of an answer path, if every step is there and of the
// expected kind.
const std::string* text_at_first(const Json& answer, const char* list, const char* object, const char* member) {
  if (!answer.is_object()) return nullptr;
  const auto l = answer.find(list);
  if (l == answer.end() || !l->is_array() || l->empty()) return nullptr;
  // Only the first list element is looked at. With "choices", "message", "content", the answer
  // {"choices":[{"message":{"content":"OK"}}]} yields "OK"; a null `object` skips the middle step,
  // as for an Anthropic answer.
  const Json* node = &(*l)[0];
  if (object) {
    if (!node->is_object()) return nullptr;
    const auto o = node->find(object);
    if (o == node->end()) return nullptr;
    node = &*o;
  }
  if (!node->is_object()) return nullptr;
  const auto m = node->find(member);
  if (m == node->end() || !m->is_string()) return nullptr;
  // Points into `answer`, so it is valid only while that JSON value lives; the caller copies the
  // text before returning.
  return m->get_ptr<const std::string*>();
}

}  // namespace

ReadResult<std::string> llm_remote_call(const LlmConfig& config, std::string_view prompt,
                                        std::chrono::milliseconds limit) {
  // Every provider name other than exactly "anthropic" takes the chat-completions branch.
  const bool anthropic = config.provider == "anthropic";
  const std::string_view failed = anthropic ? "Anthropic-Anfrage fehlgeschlagen: " : "API-Anfrage fehlgeschlagen: ";
  // A configuration from an old version or edited by hand is held to the
  // same rule as a save, so the key never travels in clear to another host.
  if (!llm_url_allowed(config.api_url)) return read_fail(ImportError::Kind::Llm, std::string(kUrlRefusedText));

  std::string base = config.api_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  LlmHeaders headers;
  // Room for the two headers of the larger case. Growing the vector later would move the strings
  // and could leave characters of a short key behind in freed memory.
  headers.reserve(2);
  Json body = Json::object();
  body["model"] = config.model;
  std::string url;
  if (anthropic) {
    url = base + "/messages";
    headers.emplace_back("x-api-key", config.api_key);
    headers.emplace_back("anthropic-version", "2023-06-01");
    body["max_tokens"] = 1024;
    // The Anthropic API takes the system text as a member of its own; the other branch sends it as
    // the first message.
    body["system"] = kLlmSystemText;
    body["messages"] = Json::array({Json{{"role", "user"}, {"content", prompt}}});
  } else {
    url = base + "/chat/completions";
    // Without a key the header is left out altogether, so a server that asks for none gets no
    // empty bearer token.
    if (!config.api_key.empty()) headers.emplace_back("Authorization", "Bearer " + config.api_key);
    body["messages"] = Json::array(
        {Json{{"role", "system"}, {"content", kLlmSystemText}}, Json{{"role", "user"}, {"content", prompt}}});
    body["temperature"] = 0.1;
    body["max_tokens"] = 1024;
  }
  std::string body_text = body.dump();
  auto answer = llm_post_json(url, headers, std::move(body_text), limit);
  // Wiped before the result is examined, so success and failure both pass through here.
  for (auto& [name, value] : headers) core::wipe_string(value);
  if (!answer) return read_fail(ImportError::Kind::Llm, std::string(failed) + answer.error());
  auto json = read_answer_json(answer->body);
  if (!json) {
    return read_fail(ImportError::Kind::Llm,
                     std::string(anthropic ? "Anthropic-Antwort parsen: " : "API-Antwort parsen: ") + json.error());
  }
  const std::string* text = anthropic ? text_at_first(*json, "content", nullptr, "text")
                                      : text_at_first(*json, "choices", "message", "content");
  if (!text) {
    return read_fail(ImportError::Kind::Llm,
                     std::string(anthropic ? "Keine Antwort in Anthropic-Response" : "Keine Antwort in API-Response"));
  }
  return *text;
}

ReadResult<std::string> llm_remote_call(const LlmConfig& config, std::string_view prompt) {
  return llm_remote_call(config, prompt, llm_limits().remote_mapping);
}

ReadResult<std::vector<ColumnMapping>> llm_map_columns_remote(const LlmConfig& config, const PreparedSheet& sheet) {
  // The flag is inverted: the second argument asks for masking, so send_full_data = false gives a
  // masked prompt.
  const std::string prompt = build_llm_prompt(sheet, !config.send_full_data);
  auto answer = llm_remote_call(config, prompt);
  if (!answer) return tl::unexpected(answer.error());
  return parse_llm_mappings(*answer, sheet.headers);
}

Result<Json> test_llm_connection(std::string provider, std::string api_url, std::string api_key, std::string model) {
  LlmConfig config;
  config.provider = std::move(provider);
  config.api_url = std::move(api_url);
  config.api_key = std::move(api_key);
  config.model = std::move(model);
  config.send_full_data = false;
  // The parameter was moved from above but may still hold characters of a short key, so it is
  // wiped as well. The copy in `config` goes with its destructor.
  core::wipe_string(api_key);
  // llm_remote_call applies the same rule, but its refusal has lost the code and would be wrapped
  // as a model error. Checking here gives the caller the same refusal as a save.
  if (!llm_url_allowed(config.api_url)) return fail(std::string(kLlmUrlRefused));
  // The prompt is a fixed sentence without sheet data, and the shorter connection-test limit
  // applies instead of the mapping one.
  auto answer = llm_remote_call(config, kConnectionTestPrompt, llm_limits().connection_test);
  if (!answer) {
    logging::debug(kLlmLog, "LLM-Verbindungstest fehlgeschlagen: {}", answer.error().text);
    return fail(import_error_to_string(answer.error()));
  }
  return Json(*answer);
}

}  // namespace brisel::imports::llm
