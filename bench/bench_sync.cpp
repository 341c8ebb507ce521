// Workload "preview 64 MiB": `connect_to_device` towards a local peer that
// answers a preview frame of 400,000 `SyncChange` entries (a body of a little
// under 64 MiB, the frame limit being 64 MiB). The peer runs in a process of
// its own on 127.0.0.1, so its memory is not counted.
//
// Every measured exchange runs in a fresh child process, so its peak resident
// memory is its own. The floor is the same exchange at the socket level: the
// manifest frame out and the answer's bytes read alone, not parsed. Counters:
//   seconds        the command's time (goal < 1 s)
//   ratio          command time / floor time
//   cpu_s          the command's processor time (user and system), which a
//                  loaded machine inflates less than its wall time
//   rss_per_body   (peak RSS of the command - peak RSS of an idle child) /
//                  body size (goal < 4)
//   memory_ratio   the same growth over the floor's growth
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "bench_vault.hpp"
#include "child_sample.hpp"
#include "commands/device_sync/client.hpp"
#include "commands/device_sync/frames.hpp"

namespace {

using namespace brisel;
using namespace brisel::commands::device_sync;

constexpr std::size_t kEntries = 400'000;

using bench::in_child;
using bench::Sample;

// The answer: 400,000 changes of about 160 bytes each.
std::string preview_frame() {
  SyncPreview p;
  p.incoming.reserve(kEntries);
  for (std::size_t i = 0; i < kEntries; ++i) {
    p.incoming.push_back({i % 3 == 0 ? "credential" : "license",
                          "Zugang " + std::to_string(100000 + i) + " Kunde M\u00fcller GmbH, Filiale Nord-West",
                          i % 2 == 0 ? "update" : "create", "2026-12-16T07:21:28.123456+00:00"});
  }
  const auto body = write_preview(p);
  if (body.size() > kMaxFrameBody) std::abort();
  const auto head = frame_length_bytes(static_cast<std::uint32_t>(body.size()));
  return std::string(head.data(), head.size()) + body;
}

// The peer in its own process: every connection's frame is read and answered
// with the same preview.
struct PeerProcess {
  pid_t pid = -1;
  std::uint16_t port = 0;
  std::size_t body_bytes = 0;
  PeerProcess() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      const auto answer = preview_frame();
      const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t len = sizeof a;
      if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 8) != 0) ::_exit(1);
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
      const std::uint16_t p = ntohs(a.sin_port);
      const std::size_t body = answer.size() - 4;
      (void)!::write(fds[1], &p, sizeof p);
      (void)!::write(fds[1], &body, sizeof body);
      ::close(fds[1]);
      for (;;) {
        const int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (c < 0) continue;
        const IoBound bound{Clock::now() + std::chrono::seconds(30)};
        if (read_frame(c, bound)) (void)send_all(c, answer, bound);
        ::close(c);
      }
    }
    ::close(fds[1]);
    (void)!::read(fds[0], &port, sizeof port);
    (void)!::read(fds[0], &body_bytes, sizeof body_bytes);
    ::close(fds[0]);
  }
  ~PeerProcess() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

PeerProcess& peer() {
  static PeerProcess p;
  return p;
}

AppState& vault() {
  static AppState& app = []() -> AppState& {
    auto& a = bench::app_state_of(bench::new_vault_db("sync"), core::random_key());
    (void)get_or_create_device_id(***a.db.lock());  // the children only read the vault
    return a;
  }();
  return app;
}

bool command_once() {
  auto r = connect_to_device_at(vault(), SyncPeer{"127.0.0.1", peer().port, {}});
  return r && (*r)["incoming"].size() == kEntries;
}

// The same bytes moved without a parse: the manifest out, the frame read.
bool bytes_once() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(peer().port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
  SyncManifest m{"0f8fad5b-d9cb-469f-a165-70867728950e", "bench", 1, std::nullopt, 0};
  const auto body = write_manifest(m);
  const auto head = frame_length_bytes(static_cast<std::uint32_t>(body.size()));
  const IoBound bound{Clock::now() + std::chrono::seconds(30)};
  std::size_t size = 0;
  if (send_all(fd, {head.data(), head.size()}, bound, true) && send_all(fd, body, bound)) {
    if (auto answer = read_frame(fd, bound)) size = answer->size();
  }
  ::close(fd);
  return size == peer().body_bytes;
}

void BM_SyncPreview64MiB(benchmark::State& state) {
  peer();
  vault();
  const auto idle = in_child([] { return true; });
  Sample call, floor;
  for (auto _ : state) {
    floor = in_child(bytes_once);
    call = in_child(command_once);
    state.SetIterationTime(call.seconds);
  }
  const double body_mib = static_cast<double>(peer().body_bytes) / (1024.0 * 1024.0);
  state.counters["seconds"] = call.seconds;
  state.counters["floor_s"] = floor.seconds;
  state.counters["cpu_s"] = call.cpu_seconds;
  state.counters["floor_cpu_s"] = floor.cpu_seconds;
  state.counters["ratio"] = call.seconds / floor.seconds;
  state.counters["body_mib"] = body_mib;
  state.counters["rss_per_body"] = (call.peak_mib - idle.peak_mib) / body_mib;
  state.counters["memory_ratio"] = (call.peak_mib - idle.peak_mib) / (floor.peak_mib - idle.peak_mib);
  if (call.peak_mib < 0 || floor.peak_mib < 0) state.SkipWithError("an exchange failed");
}

}  // namespace

BENCHMARK(BM_SyncPreview64MiB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
