// The process entry: the start-up steps, then the window host.
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app_state.hpp"
#include "context.hpp"
#include "dispatch/dispatcher.hpp"
#include "host.hpp"
#include "logging.hpp"
#include "paths.hpp"
#include "startup.hpp"
#ifdef BRISEL_AUTOMATION
#include "test_commands.hpp"
#endif

namespace {

// Variables that would let a debugger or driver attach to the web view.
const char* const kInspectorVariables[] = {"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER",
                                           "WEBKIT_INSPECTOR_PIPE"};

// Records and prints the text but does not exit: the caller has to return the 101 from `main`.
int fatal_start_error(const std::string& detail) {
  const std::string msg = "BRISEL konnte nicht gestartet werden: " + detail;
  brisel::logging::record_panic(msg);
  std::fprintf(stderr, "%s\n", msg.c_str());
  return 101;
}

}  // namespace

int main(int argc, char** argv) {
  brisel::app::mark_start("main");
  bool automation = false;
  std::vector<char*> args(argv, argv + argc);
  // Works on a copy of the argument pointers, so `argv` keeps the flag for a restart. `erase`
  // already yields the next element, hence the `continue` past the increment; the flag is found at
  // any position after the program name.
  for (auto it = args.begin() + 1; it != args.end();) {
    if (std::strcmp(*it, "--automation") == 0) {
#ifdef BRISEL_AUTOMATION
      automation = true;
      it = args.erase(it);
      continue;
#else
      std::fputs("--automation is not available in this build\n", stderr);
      return 2;
#endif
    }
    ++it;
  }
  // Has to happen before GTK and the web view start, since they read the environment of this
  // process.
  if (!automation) {
    for (const char* v : kInspectorVariables) unsetenv(v);
  }

  // An optional, so that the restart path can release the lock before `main` ends. Declared ahead
  // of the state below, it is otherwise released after all of it is destroyed.
  std::optional<brisel::startup::InstanceLock> instance;
  {
    auto lock = brisel::startup::prepare_process();
    if (!lock) return 1;
    instance.emplace(std::move(*lock));
  }
  brisel::app::mark_start("prepared");

  brisel::AppState app;
  brisel::TimerState timers;
  brisel::SyncServerState sync;
  // Built on the three states above, so it is declared after them and destroyed before them.
  brisel::dispatch::Dispatcher dispatcher(brisel::dispatch::Context{app, timers, sync},
                                          brisel::dispatch::command_registry());
  brisel::app::mark_start("dispatcher");

  auto ctx = brisel::manifest::build_app_context_on_thread(brisel::manifest::embedded_asset_tables());
  if (!ctx) return 101;
  brisel::app::mark_start("context");

  int gtk_argc = static_cast<int>(args.size());
  char** gtk_argv = args.data();
  // Unlike `gtk_init`, this returns false when no display can be opened, which leaves room for a
  // logged error.
  if (!gtk_init_check(&gtk_argc, &gtk_argv)) return fatal_start_error("no display (DISPLAY not set or not reachable)");
  brisel::app::mark_start("gtk");

  // Both results live outside the block because the host is destroyed at its end, before any
  // restart.
  bool restart = false;
  int code = 0;
  {
    brisel::app::HostOptions options{automation, brisel::paths::resolve_data_dir()};
#ifdef BRISEL_AUTOMATION
    // Declared before the host, which is given pointers to its dispatcher and registry, so the
    // harness outlives the host. `attach` follows once the host exists and before `run` starts
    // serving.
    std::unique_ptr<brisel::app::TestHarness> harness;
    if (automation) harness = std::make_unique<brisel::app::TestHarness>(brisel::dispatch::Context{app, timers, sync});
    brisel::app::Host host(std::move(*ctx), options, dispatcher, harness ? &harness->dispatcher() : nullptr,
                           harness ? &harness->registry() : nullptr);
    if (harness) harness->attach(host);
#else
    brisel::app::Host host(std::move(*ctx), options, dispatcher, nullptr, nullptr);
#endif
    code = host.run();
    restart = host.restart_requested();
  }
  if (restart) {
    // The new process takes the instance lock again, so ours goes first.
    instance.reset();
    // Copied from `argv`, not from `args`, so `--automation` survives the restart. `execv` needs
    // the null at the end.
    std::vector<char*> again(argv, argv + argc);
    again.push_back(nullptr);
    // The link names the running executable whatever the working directory or argv[0]. `execv`
    // returns only on failure, so the next line is reached only then.
    execv("/proc/self/exe", again.data());
    return fatal_start_error(std::string("restart failed: ") + std::strerror(errno));
  }
  return code;
}
