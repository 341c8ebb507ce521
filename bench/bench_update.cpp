// Workload "update_verify_100mb": the host's update service downloads a
// 100 MB file from a loopback HTTPS fake and verifies its minisign signature
// (BLAKE2b-512 prehash, as minisign signs by default). Counters, measured in
// the same run:
//   ratio_read     download-and-verify time / reading the file once
//   ratio_blake2b  download-and-verify time / one BLAKE2b-512 pass over it
//   peak_mib       peak resident memory of a child that ran one download
//                  (the file is streamed, so this stays far below 100 MB)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "brisel/core/codec.hpp"
#include "minisign.hpp"
#include "update/tls_fake.hpp"
#include "updater.hpp"

namespace {

using namespace brisel;
namespace fs = std::filesystem;

constexpr std::size_t kSize = 100 * 1000 * 1000;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Setup {
  fs::path dir = test::update_test_dir();
  fs::path file = dir / "brisel.AppImage";
  std::string signature, pubkey;
  Setup() {
    ::setenv("BRISEL_TEST_CA_FILE", test::test_pki().ca.c_str(), 1);
    {
      std::ofstream out(file, std::ios::binary);
      std::string block(1 << 20, '\0');
      for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31);
      for (std::size_t left = kSize; left > 0;) {
        const auto n = std::min(left, block.size());
        out.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
      }
    }
    const std::string d = dir.string();
    test::run_command("cd '" + d + "' && minisign -G -W -f -p k.pub -s k.key && minisign -S -s k.key -m brisel.AppImage"
                      " -x brisel.AppImage.minisig -t bench");
    signature = slurp(dir / "brisel.AppImage.minisig");
    const auto pub = slurp(dir / "k.pub");
    pubkey = core::base64_encode({reinterpret_cast<const std::uint8_t*>(pub.data()), pub.size()});
  }
  ~Setup() { fs::remove_all(dir); }
};

Setup& setup() {
  static Setup s;
  return s;
}

template <class F>
double seconds(F f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void read_once(const fs::path& p, Blake2b512* hash) {
  const int fd = ::open(p.c_str(), O_RDONLY);
  std::string buf(1 << 16, '\0');
  while (true) {
    const auto n = ::read(fd, buf.data(), buf.size());
    if (n <= 0) break;
    if (hash) hash->update(std::string_view(buf.data(), static_cast<std::size_t>(n)));
  }
  ::close(fd);
}

void BM_UpdateVerify100MB(benchmark::State& state) {
  auto& s = setup();
  test::TlsFake fake;
  // Served from the file in pieces, so no copy of it sits in memory.
  fake.route("/files/brisel.AppImage", [&s](const httplib::Request&, httplib::Response& res) {
    const int fd = ::open(s.file.c_str(), O_RDONLY);
    res.set_content_provider(
        kSize, "application/octet-stream",
        [fd](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          std::string buf(std::min<std::size_t>(length, 1 << 16), '\0');
          const auto n = ::pread(fd, buf.data(), buf.size(), static_cast<off_t>(offset));
          return n > 0 && sink.write(buf.data(), static_cast<std::size_t>(n));
        },
        [fd](bool) { ::close(fd); });
  });
  updater::UpdaterConfig config;
  config.pubkey = s.pubkey;
  config.current_version = "2610.1.0";
  config.updates_dir = s.dir / "updates";
  const updater::UpdateOffer offer{"2611.0.0", "", "", fake.url("/files/brisel.AppImage"), s.signature};

  double total = 0, floor_read = 0, floor_hash = 0;
  for (auto _ : state) {
    floor_read += seconds([&] { read_once(s.file, nullptr); });
    floor_hash += seconds([&] {
      updater::Blake2b512 h;
      read_once(s.file, &h);
      benchmark::DoNotOptimize(h.finish());
    });
    total += seconds([&] {
      auto r = updater::download_update(config, offer, {});
      if (!r) state.SkipWithError(r.error().c_str());
    });
  }
  state.counters["ratio_read"] = total / floor_read;
  state.counters["ratio_blake2b"] = total / floor_hash;

  // Peak memory of one download in a child of its own.
  const pid_t pid = ::fork();
  if (pid == 0) {
    auto r = updater::download_update(config, offer, {});
    ::_exit(r ? 0 : 1);
  }
  int status = 0;
  rusage ru{};
  ::wait4(pid, &status, 0, &ru);
  state.counters["peak_mib"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("the child's download failed");
}
BENCHMARK(BM_UpdateVerify100MB)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
