#pragma once
// The ONNX Runtime library, loaded on first use and kept for the life of the
// process: from ORT_DYLIB_PATH when that is set and not empty, otherwise
// libonnxruntime.so.1 through the dynamic loader's search. One process-wide
// environment with the runtime's default settings is created with it, under a
// lock. A failure (no library, no entry point, no API version 24, no
// environment) is remembered too: the process does not try again.
#include <string>

#include "commands/import/ml_mapper/ort_api.hpp"
#include "result.hpp"

#ifdef BRISEL_AUTOMATION
#include <functional>
#endif

namespace brisel::imports::ml {

struct OrtRuntime {
  const ort::OrtApi* api = nullptr;
  ort::OrtEnv* env = nullptr;
  std::string version;  // the library's own version text
};

// The process-wide runtime. The error is the full text the mapper reports,
// "ONNX Runtime nicht ladbar: {detail}", the detail naming the library and the
// loader's message.
Result<const OrtRuntime*> ort_runtime();

// What the loader opens: ORT_DYLIB_PATH, else the library's soname.
std::string ort_library_name();

struct OrtLibrary {
  const ort::OrtApi* api = nullptr;
  std::string version;
};
// Opens `library` and asks it for the API table, without the process-wide
// memo (tests of the loader's answers). The library stays loaded.
Result<OrtLibrary> open_ort_library(const std::string& library);

// The error text of a failed call, with the status released.
std::string take_status_message(const ort::OrtApi& api, ort::OrtStatus* status);

#ifdef BRISEL_AUTOMATION
// Test seam: called every time the runtime is asked for, whether or not it is
// loaded already.
void set_runtime_request_hook_for_tests(std::function<void()> hook);
#endif

}  // namespace brisel::imports::ml
