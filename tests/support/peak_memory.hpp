// The resident-memory high-water mark a piece of work adds, measured in a
// forked child so that the test program's own earlier peaks cannot hide it.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <optional>

namespace brisel::test {

struct ChildPeak {
  bool completed = false;      // the work returned and the child exited normally
  std::int64_t grown_kib = 0;  // high-water mark at the end minus the one at the start
};

inline std::int64_t max_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Runs `work` in a child process (gtest macros must not be used inside it;
// its result travels as an exit code of 0 for true) and reports how far the
// child's high-water mark rose above the resident size it started with.
inline ChildPeak peak_in_child(const std::function<bool()>& work) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid < 0) return {};
  if (pid == 0) {
    close(fds[0]);
    const std::int64_t start = max_rss_kib();
    bool ok = false;
    try {
      ok = work();
    } catch (...) {
      // The child must never go on into the test program's other tests.
    }
    const std::int64_t grown = max_rss_kib() - start;
    [[maybe_unused]] const auto w = write(fds[1], &grown, sizeof grown);
    _exit(ok ? 0 : 1);
  }
  close(fds[1]);
  ChildPeak peak;
  std::int64_t grown = 0;
  const bool have = read(fds[0], &grown, sizeof grown) == static_cast<ssize_t>(sizeof grown);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  peak.completed = have && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  peak.grown_kib = grown;
  return peak;
}

}  // namespace brisel::test
