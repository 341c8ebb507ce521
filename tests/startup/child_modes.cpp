// The roles a child process of these tests can take. ChildMode.Run does
// nothing in a normal run; with BRISEL_TEST_CHILD set it performs the role
// and ends the process itself.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "logging.hpp"
#include "paths.hpp"
#include "startup.hpp"

namespace {

void say(const std::string& text) { (void)!::write(STDOUT_FILENO, text.data(), text.size()); }

std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

[[noreturn]] void crash_with_fault() {
  volatile int* nowhere = nullptr;
  *nowhere = 1;
  std::abort();
}

}  // namespace

TEST(ChildMode, Run) {
  const std::string mode = env_or_empty("BRISEL_TEST_CHILD");
  if (mode.empty()) GTEST_SKIP() << "only run as a child process";
  namespace logging = brisel::logging;
  namespace paths = brisel::paths;
  const std::string dir = env_or_empty("BRISEL_TEST_DIR");

  if (mode == "start") {
    // The process start as the application runs it.
    if (!dir.empty()) paths::set_data_dir_override(std::filesystem::path(dir));
    auto lock = brisel::startup::prepare_process();
    if (!lock) std::_Exit(1);
    say("ready\n");
    std::_Exit(0);
  }
  if (mode == "appmode") {
    say(paths::get_app_mode().dump() + "\n");
    std::_Exit(0);
  }
  if (mode == "crash-signal" || mode == "crash-throw") {
    logging::setup_logging(dir);
    logging::install_crash_handler(std::filesystem::path(dir) / "logs" / "crash.log");
    if (mode == "crash-signal") crash_with_fault();
    // An exception that leaves a thread ends in std::terminate.
    std::thread([] { throw std::runtime_error("Konfiguration kaputt"); }).join();
    std::_Exit(0);
  }
  std::_Exit(99);
}
