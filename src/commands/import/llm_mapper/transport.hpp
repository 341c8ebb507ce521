#pragma once
// How the language-model mapper reaches a model: a remote service (the
// Anthropic messages API, or any OpenAI-compatible chat-completions API), or
// the llama.cpp server program started as a child on a free loopback port for
// one sheet and stopped again. Also the connection test of the settings view.
//
// Every request has an overall time limit (`LlmLimits`), so a service that
// accepts the connection and never answers cannot hold the command thread or
// an analysis for ever. The API key is never logged; the copies made for a
// request are wiped after it.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/import/llm_mapper/llm_mapper.hpp"
#include "commands/import/model.hpp"
#include "json/json.hpp"
#include "net/http_client.hpp"
#include "result.hpp"

namespace brisel::imports::llm {

inline constexpr std::string_view kLlamaServerName = "llama-server";
inline constexpr std::string_view kConnectionTestPrompt = "Antworte mit genau einem Wort: OK";

struct LlmLimits {
  std::chrono::milliseconds connection_test{60'000};
  std::chrono::milliseconds remote_mapping{120'000};
  std::chrono::milliseconds local_completion{300'000};
  std::chrono::milliseconds health_request{2'000};
  // How long the started server may take to answer its health check with 200.
  std::chrono::milliseconds health_bound{30'000};
  std::chrono::milliseconds health_interval{500};
};
// Tests only: shorter limits (none: the defaults above).
void set_llm_limits_for_tests(std::optional<LlmLimits> limits);
LlmLimits llm_limits();

// Tests only: every request of this module goes to `send` instead of the HTTP
// client (none: the client again).
using LlmHttpSend = std::function<tl::expected<net::HttpResponse, net::HttpFailure>(const net::HttpRequest&)>;
void set_llm_http_for_tests(LlmHttpSend send);

// What the remote and the local transport share: one request through the
// client (or the test hook), a POST of a JSON body whose answer must have a
// status below 400, and the answer read as JSON.
using LlmHeaders = std::vector<std::pair<std::string, std::string>>;
struct LlmHttpResult {
  std::string url;  // as requested (the parsed URL's href)
  std::string body;
};
tl::expected<net::HttpResponse, net::HttpFailure> llm_http(const net::HttpRequest& request);
// Errors: the client's text, "<url>: status code <n>".
Result<LlmHttpResult> llm_post_json(std::string_view url, const LlmHeaders& headers, std::string body,
                                    std::chrono::milliseconds limit);
// Errors: "Failed to read JSON: <the parser's text>".
Result<Json> read_answer_json(std::string_view body);

// The remote call with the given overall limit. Reads no settings. The URL
// rule of the settings is checked first: a refused URL is never called.
ReadResult<std::string> llm_remote_call(const LlmConfig& config, std::string_view prompt,
                                        std::chrono::milliseconds limit);
// With the remote mapping's limit.
ReadResult<std::string> llm_remote_call(const LlmConfig& config, std::string_view prompt);

// The prompt of the sheet (masked unless `send_full_data`), the remote call,
// and the answer read against the sheet's headers.
ReadResult<std::vector<ColumnMapping>> llm_map_columns_remote(const LlmConfig& config, const PreparedSheet& sheet);

// A running local model server, owned by the analysis step that started it.
// Giving it up stops the process.
class LlamaSidecar {
 public:
  LlamaSidecar() = default;
  LlamaSidecar(pid_t pid, std::uint16_t port) : pid_(pid), port_(port) {}
  LlamaSidecar(LlamaSidecar&& other) noexcept;
  LlamaSidecar& operator=(LlamaSidecar&& other) noexcept;
  LlamaSidecar(const LlamaSidecar&) = delete;
  LlamaSidecar& operator=(const LlamaSidecar&) = delete;
  ~LlamaSidecar();

  std::uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }
  // Whether the process is still running; reaps it when it has ended.
  bool running();
  // Kills the process and waits for it; a process already gone counts as
  // stopped. Never fails; a second call does nothing.
  void stop();

 private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

// Where the server program is looked for, in this order: `models/<name>`
// beside the executable, `<name>` beside it, `<name>` in the models folder
// (each when something exists there), then each PATH directory (a regular
// file only). `executable` empty: the first two are skipped; `path_env`
// none: no PATH.
std::optional<std::filesystem::path> find_llama_server_for(const std::filesystem::path& executable,
                                                           const std::filesystem::path& models_folder,
                                                           const std::optional<std::string>& path_env);
std::optional<std::filesystem::path> find_llama_server();

ReadResult<LlamaSidecar> start_llama_sidecar(const std::string& model_path);
void stop_llama_sidecar(LlamaSidecar& sidecar);
// The unmasked prompt to the server's completion endpoint.
ReadResult<std::vector<ColumnMapping>> llm_map_columns_local(LlamaSidecar& sidecar, const PreparedSheet& sheet);

// test_llm_connection: the model's answer text as a JSON string, or
// "LLM-Fehler: ..." / the URL rule's refusal.
Result<Json> test_llm_connection(std::string provider, std::string api_url, std::string api_key, std::string model);

}  // namespace brisel::imports::llm
