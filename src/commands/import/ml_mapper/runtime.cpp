/*
 * Loads the runtime library at the first request, creates its environment and keeps the outcome
 * for later callers. Control runs from ort_runtime through load_runtime to ort_library_name and
 * open_ort_library, then to CreateEnv in the table just obtained. Every step reports failure as
 * text in a Result, and the outcome rests in g_runtime behind g_runtime_mutex.
 */
#include "commands/import/ml_mapper/runtime.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "logging.hpp"

namespace brisel::imports::ml {
namespace {

constexpr std::string_view kLogTarget = "brisel_lib::import::ml_mapper";
constexpr const char* kDefaultLibrary = "libonnxruntime.so.1";

std::mutex g_runtime_mutex;
// Empty until the first request, then set once to the runtime or the error. Nothing here resets
// it, so pointers handed out by ort_runtime stay valid.
std::optional<Result<OrtRuntime>> g_runtime;

#ifdef BRISEL_AUTOMATION
std::mutex g_hook_mutex;
std::function<void()> g_request_hook;
#endif

// dlerror answers null when no error is pending, for instance for a symbol that exists with a null
// address; the fallback covers that.
std::string loader_error(const char* fallback) {
  const char* e = ::dlerror();
  return e ? std::string(e) : std::string(fallback);
}

Result<OrtRuntime> load_runtime() {
  const std::string library = ort_library_name();
  auto lib = open_ort_library(library);
  if (!lib) return fail("ONNX Runtime nicht ladbar: " + lib.error());
  OrtRuntime rt;
  rt.api = lib->api;
  rt.version = std::move(lib->version);
  ort::OrtEnv* env = nullptr;
  if (auto* status = rt.api->CreateEnv(ort::ORT_LOGGING_LEVEL_WARNING, "brisel", &env)) {
    return fail("ONNX Runtime nicht ladbar: " + library + ": " + take_status_message(*rt.api, status));
  }
  rt.env = env;
  logging::debug(kLogTarget, "ONNX Runtime {} geladen aus {}", rt.version, library);
  return rt;
}

}  // namespace

std::string ort_library_name() {
  const char* path = std::getenv("ORT_DYLIB_PATH");
  return path && *path ? std::string(path) : std::string(kDefaultLibrary);
}

Result<OrtLibrary> open_ort_library(const std::string& library) {
  // Never closed: the runtime's threads and the environment live until exit.
  void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return fail(loader_error("cannot open the library"));
  ::dlerror();
  // The dlerror call above drops an older message, so a failed lookup reports only its own.
  auto* get_base = reinterpret_cast<ort::GetApiBaseFn>(::dlsym(handle, ort::kGetApiBaseSymbol));
  if (!get_base) return fail(loader_error("no entry point OrtGetApiBase"));
  const ort::OrtApiBase* base = get_base();
  if (!base || !base->GetApi) return fail(library + ": OrtGetApiBase answered no API");
  // Read before the table is requested, so that a refused API version can name the runtime found.
  const char* version = base->GetVersionString ? base->GetVersionString() : nullptr;
  const ort::OrtApi* api = base->GetApi(ort::kApiVersion);
  if (!api) {
    return fail(fmt::format("{}: API-Version {} nicht angeboten (Laufzeit {})", library, ort::kApiVersion,
                            version ? version : "unbekannt"));
  }
  return OrtLibrary{api, version ? version : ""};
}

Result<const OrtRuntime*> ort_runtime() {
#ifdef BRISEL_AUTOMATION
  {
    std::function<void()> hook;
    {
      std::lock_guard lock(g_hook_mutex);
      hook = g_request_hook;
    }
    // Called on a copy and outside the lock, so a hook may itself replace the hook without
    // deadlock.
    if (hook) hook();
  }
#endif
  std::lock_guard lock(g_runtime_mutex);
  if (!g_runtime) {
    g_runtime = load_runtime();
    if (!*g_runtime) logging::warn(kLogTarget, "{}", g_runtime->error());
  }
  if (!*g_runtime) return fail(g_runtime->error());
  // The first dereference opens the optional, the second the Result.
  return &**g_runtime;
}

std::string take_status_message(const ort::OrtApi& api, ort::OrtStatus* status) {
  if (!status) return {};
  const char* message = api.GetErrorMessage(status);
  // Copied first, because the message belongs to the status and goes with it.
  std::string out = message ? message : "";
  api.ReleaseStatus(status);
  return out;
}

#ifdef BRISEL_AUTOMATION
void set_runtime_request_hook_for_tests(std::function<void()> hook) {
  std::lock_guard lock(g_hook_mutex);
  g_request_hook = std::move(hook);
}
#endif

}  // namespace brisel::imports::ml
