// The model files: folder choice, status, and the download from a fake model
// hub on 127.0.0.1 (HTTPS with a test CA), through the real dispatcher where
// the commands are concerned.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>

#include "app_state.hpp"
#include "commands/import/models/models.hpp"
#include "db/test_vault.hpp"
#include "dispatch/dispatcher.hpp"
#include "paths.hpp"
#include "support/build_paths.hpp"
#include "support/open_vault.hpp"
#include "update/tls_fake.hpp"

// Live bytes handed out by operator new, and their peak, so a test can show
// that a large body never sits in memory.
namespace {
std::atomic<std::int64_t> g_live{0};
std::atomic<std::int64_t> g_peak{0};
// The block's usable size is counted instead of n, because counted_free can learn only that size
// from a bare pointer; with two different measures g_live would drift. A request for zero bytes is
// raised to one, since operator new must not return null while malloc(0) may.
void* counted_alloc(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  const auto now = g_live += static_cast<std::int64_t>(malloc_usable_size(p));
  // Raises the peak without a lock. A failed exchange reloads peak, so the loop ends when this
  // thread has stored now or another thread has recorded at least as much.
  for (auto peak = g_peak.load(); now > peak && !g_peak.compare_exchange_weak(peak, now);) {
  }
  return p;
}
void counted_free(void* p) noexcept {
  if (!p) return;
  // The size must be read before the block is freed.
  g_live -= static_cast<std::int64_t>(malloc_usable_size(p));
  std::free(p);
}
}  // namespace
// These replacements apply to the whole program, so the fake hub's allocations are counted along
// with those of the code under test; direct malloc calls are not. The plain, array and sized forms
// belong together: a block from counted_alloc has to come back through counted_free.
void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

namespace brisel::test {
namespace {

namespace fs = std::filesystem;
using imports::kMinilmHubPath;
using imports::kPhi3HubPath;

class ModelFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("BRISEL_TEST_CA_FILE", test_pki().ca.c_str(), 1);
    ::setenv("BRISEL_TEST_MODEL_HUB_URL", hub_.url("").c_str(), 1);
    // A subfolder instead of dir_ itself, so that a test can lay out other folders, such as bin,
    // beside it.
    paths::set_data_dir_override(dir_ / "data");
  }
  // The override and the hub address are process-wide, so without this a later test would still be
  // pointed at this test's folder and hub.
  void TearDown() override {
    paths::set_data_dir_override(std::nullopt);
    ::unsetenv("BRISEL_TEST_MODEL_HUB_URL");
  }
  // A failed command is recorded and answered with a null Json, so the error result is not
  // dereferenced.
  Json command(const std::string& name) {
    auto r = call_through(dispatcher_, name, Json::object());
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Json();
  }
  fs::path models() const { return dir_ / "data" / "models"; }
  // Sorted because directory_iterator promises no order. Every entry is named, so a leftover
  // partial file would show up as well. The folder must exist, as the iterator throws otherwise.
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(models())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir_;
  TlsFake hub_;
  AppState app_;
  TimerState timers_;
  SyncServerState sync_;
  // Holds the three states declared above it and is itself handed to the dispatcher, so the
  // declaration order matters: members are built from top to bottom and destroyed in reverse.
  dispatch::Context ctx_{app_, timers_, sync_};
  dispatch::Dispatcher dispatcher_{ctx_, dispatch::command_registry(), 2};
};

TEST_F(ModelFiles, StatusOfTheModelsFolder) {
  const std::string minilm = (models() / "minilm.onnx").string();
  // Compared as dumped text, so the key order counts too. The path of minilm.onnx is reported even
  // while the file is absent; the other path stays empty until its file exists.
  EXPECT_EQ(command("import_check_models").dump(),
            R"({"minilm_available":false,"phi3_available":false,"minilm_path":")" + minilm + R"(","phi3_path":""})");
  // The test does not create the folder itself; it must be there once the status has been asked
  // for.
  EXPECT_TRUE(fs::is_directory(models()));
  // Presence is existence: a zero-byte file counts.
  write_file(models() / "minilm.onnx", "");
  write_file(models() / "phi-3-mini-q4.gguf", "");
  const Json both = command("import_check_models");
  EXPECT_EQ(both["minilm_available"], true);
  EXPECT_EQ(both["phi3_available"], true);
  EXPECT_EQ(both["phi3_path"], (models() / "phi-3-mini-q4.gguf").string());
  // Nothing missing: no request at all.
  EXPECT_EQ(command("import_download_models"), both);
  EXPECT_EQ(hub_.hits(kMinilmHubPath) + hub_.hits(kPhi3HubPath), 0);
}

TEST_F(ModelFiles, FolderBesideTheExecutableOnlyWhenItHoldsSomething) {
  const fs::path bin = dir_ / "bin";
  fs::create_directories(bin);
  const fs::path exe = bin / "brisel";
  // No folder, an empty one, a file of that name: the data directory's.
  EXPECT_EQ(imports::models_dir_for(exe), models());
  fs::create_directories(bin / "models");
  EXPECT_EQ(imports::models_dir_for(exe), models());
  // Removes the empty folder to free its name for the regular file written next.
  fs::remove(bin / "models");
  write_file(bin / "models", "x");
  EXPECT_EQ(imports::models_dir_for(exe), models());
  fs::remove(bin / "models");
  // Any entry makes it the models folder, also one that is no model.
  fs::create_directories(bin / "models" / "unrelated");
  EXPECT_EQ(imports::models_dir_for(exe), bin / "models");
  // Without an executable path the data directory's folder is the answer, although bin/models
  // still holds an entry.
  EXPECT_EQ(imports::models_dir_for({}), models());
}

TEST_F(ModelFiles, DownloadFetchesWhatIsMissing) {
  hub_.serve(kMinilmHubPath, "onnx bytes");
  // The hub redirects its large files to another address; https is followed.
  hub_.route(kPhi3HubPath, [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(hub_.url("/cdn/phi3"), 302);
  });
  hub_.serve("/cdn/phi3", "gguf bytes");
  const Json status = command("import_download_models");
  EXPECT_EQ(status["minilm_available"], true);
  EXPECT_EQ(status["phi3_available"], true);
  EXPECT_EQ(status["minilm_path"], (models() / "minilm.onnx").string());
  EXPECT_EQ(read_file(models() / "minilm.onnx"), "onnx bytes");
  EXPECT_EQ(read_file(models() / "phi-3-mini-q4.gguf"), "gguf bytes");
  EXPECT_EQ(listing(), (std::vector<std::string>{"minilm.onnx", "phi-3-mini-q4.gguf"}));
  command("import_download_models");
  // The second command finds both files present, so the count stays at the one request of the
  // first.
  EXPECT_EQ(hub_.hits(kMinilmHubPath), 1);
}

TEST_F(ModelFiles, FailedTransfersLeaveNoFile) {
  // The embedding model is not on the hub (404), the language model's body
  // breaks off half way.
  hub_.route(kPhi3HubPath, [](const httplib::Request&, httplib::Response& res) {
    // Announces 1048576 bytes but delivers 524288: the first call writes half, and the next one,
    // at offset 524288, returns false and ends the transfer.
    res.set_content_provider(1 << 20, "application/octet-stream",
                             [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset > 0) return false;
                               static const std::string half(1 << 19, 'x');
                               return sink.write(half.data(), half.size());
                             });
  });
  Json status = command("import_download_models");
  EXPECT_EQ(status["minilm_available"], false);
  EXPECT_EQ(status["phi3_available"], false);
  EXPECT_TRUE(listing().empty());

  // A redirect to plain http is refused before anything is sent there.
  httplib::Server plain;
  // A plain int is enough, because it is read only after the server has been stopped and its
  // thread joined.
  int plain_hits = 0;
  plain.Get("/phi3", [&](const httplib::Request&, httplib::Response& res) {
    ++plain_hits;
    res.set_content("gguf", "application/octet-stream");
  });
  // Binding before the thread starts gives the port number that the redirect below needs.
  const int plain_port = plain.bind_to_any_port("127.0.0.1");
  std::thread t([&] { plain.listen_after_bind(); });
  hub_.route(kPhi3HubPath, [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("http://127.0.0.1:" + std::to_string(plain_port) + "/phi3", 302);
  });
  hub_.serve(kMinilmHubPath, "onnx");
  status = command("import_download_models");
  plain.stop();
  t.join();
  EXPECT_EQ(plain_hits, 0);
  // The two files are fetched independently: one arrives although the other is refused.
  EXPECT_EQ(status["minilm_available"], true);
  EXPECT_EQ(status["phi3_available"], false);
  EXPECT_EQ(listing(), (std::vector<std::string>{"minilm.onnx"}));
}

TEST_F(ModelFiles, LargeBodyStreamsToDiskWithABoundedBuffer) {
  constexpr std::uint64_t kSize = 512ull << 20;
  // The hub runs in this process, so its allocations raise the peak too. A body held as one string
  // would exceed the limit on its own.
  hub_.route(kMinilmHubPath, [](const httplib::Request&, httplib::Response& res) { stream_chunked(res, kSize); });
  const auto target = models() / "minilm.onnx";
  fs::create_directories(models());
  const auto before = g_live.load();
  // Resets the peak to the current level, so that only growth during the download is measured. The
  // limit of 4 MiB is 1/128 of the 512 MiB body.
  g_peak = before;
  ASSERT_TRUE(imports::download_model_file(hub_.url(kMinilmHubPath), target));
  EXPECT_LT(g_peak - before, 4 << 20) << "peak of live allocations during the download";
  EXPECT_EQ(fs::file_size(target), kSize);
  fs::remove(target);
}

TEST_F(ModelFiles, ParallelDownloadsWriteOneFile) {
  // 8 MiB in blocks of 64 KiB makes 128 blocks. With a pause of 2 ms before each, the transfer
  // lasts at least 256 ms, which gives the second call time to start while the first is still
  // running.
  constexpr std::uint64_t kSize = 8u << 20;
  hub_.route(kMinilmHubPath, [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [](std::size_t offset, httplib::DataSink& sink) {
      static const std::string block(1 << 16, 'm');
      if (offset >= kSize) {
        sink.done();
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      return sink.write(block.data(), block.size());
    });
  });
  // Sized up front, so each thread writes its own element and no lock is needed.
  std::vector<Json> answers(2);
  std::thread a([&] { answers[0] = imports::download_import_models(); });
  std::thread b([&] { answers[1] = imports::download_import_models(); });
  a.join();
  b.join();
  for (const auto& s : answers) EXPECT_EQ(s["minilm_available"], true);
  // One request for two callers: the later one must end up with the file the earlier one fetched.
  EXPECT_EQ(hub_.hits(kMinilmHubPath), 1);
  EXPECT_EQ(fs::file_size(models() / "minilm.onnx"), kSize);
  EXPECT_EQ(listing(), (std::vector<std::string>{"minilm.onnx"}));
}

TEST_F(ModelFiles, WithoutATestHubNothingIsSent) {
  ::unsetenv("BRISEL_TEST_MODEL_HUB_URL");
  // With the variable unset there is no hub address, yet the download command must still answer
  // with a status.
  EXPECT_FALSE(imports::model_hub_url());
  const Json status = command("import_download_models");
  EXPECT_EQ(status["minilm_available"], false);
  // Only https is fetched, whatever the address says.
  EXPECT_FALSE(imports::download_model_file("http://127.0.0.1:1/x", models() / "minilm.onnx"));
  EXPECT_TRUE(listing().empty());
}

// The fetched runtime library: checked by hash, never in git.
TEST(OrtFetch, TamperedTarballStopsAndLeavesNoLibrary) {
  TempDir dir;
  const auto lib_dir = dir / "package" / "bin" / "napi-v6" / "linux" / "x64";
  fs::create_directories(lib_dir);
  write_file(lib_dir / "libonnxruntime.so.1", "not the library");
  const auto tgz = dir / "onnxruntime-node-1.30.0.tgz";
  ASSERT_EQ(std::system(("tar -czf '" + tgz.string() + "' -C '" + dir.path().string() + "' package").c_str()), 0);
  const auto dest = dir / "third_party";
  fs::create_directories(dest);
  // An older library is planted so that the last check proves its removal, not merely that no new
  // one was written.
  write_file(dest / "libonnxruntime.so.1", "stale");
  write_file(dest / ".sha256", "0000");
  // Error output is merged in and the exit status appended as text, so that both can be searched
  // for in the one string returned.
  const auto out = run_command("ORT_TARBALL='" + tgz.string() + "' ORT_DEST='" + dest.string() + "' bash '" +
                               project_dir().string() + "/scripts/fetch-onnxruntime' 2>&1; echo \"rc=$?\"");
  EXPECT_NE(out.find("ONNX Runtime tarball hash mismatch"), std::string::npos) << out;
  EXPECT_NE(out.find("rc=1"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(dest / "libonnxruntime.so.1"));
}

TEST(OrtFetch, LibraryIsNotTracked) {
  const std::string project = project_dir().string();
  if (run_command("git -C '" + project + "' rev-parse --is-inside-work-tree").find("true") == std::string::npos) {
    GTEST_SKIP() << "not a git checkout";
  }
  // Git lists tracked files only, so empty output means the library is not among them.
  EXPECT_EQ(run_command("git -C '" + project + "' ls-files | grep libonnxruntime"), "");
  // Git prints the path only if an ignore rule matches it; the file need not exist for that.
  EXPECT_NE(run_command("git -C '" + project + "' check-ignore third_party/onnxruntime/libonnxruntime.so.1"), "");
}

}  // namespace
}  // namespace brisel::test
