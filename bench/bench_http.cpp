// Workload "proxy-100mib": a 100 MiB upload (`server_fetch_binary` with the
// file in Base64, through the dispatcher) and a 100 MiB download, against a
// loopback fake that runs in a process of its own (it discards uploads and
// streams downloads, so its memory is not counted).
//
// Every measured call runs in a fresh child process, so its peak resident
// memory is its own. Counters:
//   rss_per_payload   (peak RSS of the call - peak RSS of an idle child) /
//                     100 MiB (goal <= 3.5)
//   ratio             call time / floor time, the floor being the same bytes
//                     moved by a bare libcurl easy handle to the same fake in
//                     this run
//   parallel_memory   peak of two such calls at once / peak of one (goal <= 2)
//   rss_over_answer_mib  (download) the peak growth beyond the answer's own
//                     Base64 text (4/3 of the payload), goal <= 16: the body
//                     is encoded as it arrives and held in that one text
#include <benchmark/benchmark.h>

#include <curl/curl.h>
#include <httplib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "app_state.hpp"
#include "brisel/core/codec.hpp"
#include "child_sample.hpp"
#include "commands/server_proxy/server_proxy.hpp"
#include "dispatch/dispatcher.hpp"

namespace {

using namespace brisel;

constexpr std::size_t kPayload = 100 * 1024 * 1024;

using bench::in_child;
using bench::Sample;

// The fake in its own process: uploads are read and dropped, downloads are
// 100 MiB streamed from one small chunk.
struct FakeProcess {
  pid_t pid = -1;
  int port = 0;
  FakeProcess() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      httplib::Server server;
      server.set_payload_max_length(2 * kPayload);
      server.Post("/upload", [](const httplib::Request& req, httplib::Response& res,
                                const httplib::ContentReader& read) {
        std::size_t n = 0;
        const auto count = [&n](const char*, std::size_t len) {
          n += len;
          return true;
        };
        // cpp-httplib parses a multipart body itself and hands over the parts.
        if (req.is_multipart_form_data()) {
          read([](const httplib::MultipartFormData&) { return true; }, count);
        } else {
          read(count);
        }
        res.set_content(std::to_string(n), "text/plain");
      });
      server.Get("/download", [](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(kPayload, "application/octet-stream",
                                 [](std::size_t, std::size_t length, httplib::DataSink& sink) {
                                   static const std::string chunk(1 << 16, 'z');
                                   sink.write(chunk.data(), std::min(length, chunk.size()));
                                   return true;
                                 });
      });
      const int p = server.bind_to_any_port("127.0.0.1");
      (void)!::write(fds[1], &p, sizeof p);
      ::close(fds[1]);
      server.listen_after_bind();
      ::_exit(0);
    }
    ::close(fds[1]);
    (void)!::read(fds[0], &port, sizeof port);
    ::close(fds[0]);
  }
  ~FakeProcess() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }
  std::string url(const char* path) const { return origin() + path; }
};

FakeProcess& fake() {
  static FakeProcess f;
  return f;
}

// `server_fetch_binary` carries a session's requests to the signed-in server
// only; the fake cannot sign in, so each call pins its origin as a sign-in
// through `server_fetch` would.
Result<Json> dispatch_call(const std::string& cmd, Json payload) {
  commands::server_proxy::set_pinned_origin_for_tests(fake().origin());
  AppState app;
  TimerState timers;
  SyncServerState sync;
  dispatch::Dispatcher d({app, timers, sync}, dispatch::command_registry(), 2);
  std::promise<Result<Json>> p;
  auto f = p.get_future();
  d.invoke_handler(
      {cmd, std::move(payload), false, [&p](Result<Answer> r) { p.set_value(answered_value(std::move(r))); }});
  return f.get();
}

bool upload_once() {
  std::string file(kPayload, 'u');
  Json payload = {{"url", fake().url("/upload")}, {"method", "POST"}};
  payload["fileData"] = core::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()));
  std::string().swap(file);
  return dispatch_call("server_fetch_binary", std::move(payload)).has_value();
}

bool download_once() {
  auto r = dispatch_call("server_fetch_binary", {{"url", fake().url("/download")}, {"method", "GET"}});
  return r && (*r)["data_base64"].get_ref<const std::string&>().size() == (kPayload + 2) / 3 * 4;
}

std::size_t discard(char*, std::size_t size, std::size_t n, void*) { return size * n; }

bool bare_curl(bool upload) {
  CURL* h = curl_easy_init();
  std::string body;
  curl_easy_setopt(h, CURLOPT_URL, fake().url(upload ? "/upload" : "/download").c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_slist* headers = curl_slist_append(nullptr, "Expect:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  if (upload) {
    body.assign(kPayload + 200, 'u');
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  }
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
  const bool ok = curl_easy_perform(h) == CURLE_OK;
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  return ok;
}

void report(benchmark::State& state, bool upload) {
  fake();
  const auto idle = in_child([] { return true; });
  Sample one, floor, two;
  for (auto _ : state) {
    one = in_child([upload] { return upload ? upload_once() : download_once(); });
    floor = in_child([upload] { return bare_curl(upload); });
    two = in_child([upload] {
      auto a = std::async(std::launch::async, [upload] { return upload ? upload_once() : download_once(); });
      const bool b = upload ? upload_once() : download_once();
      return a.get() && b;
    });
    state.SetIterationTime(one.seconds);
  }
  const double mib = static_cast<double>(kPayload) / (1024.0 * 1024.0);
  state.counters["rss_per_payload"] = (one.peak_mib - idle.peak_mib) / mib;
  // A download's answer is the Base64 text of the payload: what the call
  // holds beyond that one buffer.
  if (!upload) state.counters["rss_over_answer_mib"] = one.peak_mib - idle.peak_mib - mib * 4 / 3;
  state.counters["ratio"] = one.seconds / floor.seconds;
  state.counters["floor_s"] = floor.seconds;
  state.counters["parallel_memory"] = (two.peak_mib - idle.peak_mib) / (one.peak_mib - idle.peak_mib);
  if (one.peak_mib < 0 || two.peak_mib < 0) state.SkipWithError("a call failed");
}

void BM_Proxy100MiBUpload(benchmark::State& state) { report(state, true); }
void BM_Proxy100MiBDownload(benchmark::State& state) { report(state, false); }

BENCHMARK(BM_Proxy100MiBUpload)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Proxy100MiBDownload)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
