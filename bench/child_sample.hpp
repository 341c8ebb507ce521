#pragma once
// One measured call in a fresh child process, so that its peak resident
// memory is its own and no earlier peak of the benchmark hides it.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace brisel::bench {

struct Sample {
  double seconds = 0;
  double cpu_seconds = 0;  // user and system time of the child, which a loaded machine changes less
  double peak_mib = 0;     // negative when the work failed
};

// Runs `work` (true when it succeeded) in a child process; answers its time
// and peak memory.
template <class F>
Sample in_child(F work) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const auto start = std::chrono::steady_clock::now();
    const bool ok = work();
    Sample s;
    s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    s.peak_mib = ok ? static_cast<double>(ru.ru_maxrss) / 1024.0 : -1;
    const auto seconds_of = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    s.cpu_seconds = seconds_of(ru.ru_utime) + seconds_of(ru.ru_stime);
    (void)!::write(fds[1], &s, sizeof s);
    ::_exit(0);
  }
  ::close(fds[1]);
  Sample s;
  (void)!::read(fds[0], &s, sizeof s);
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  return s;
}

}  // namespace brisel::bench
