// Stored files on a real vault, each workload as a ratio against a floor
// measured in the same run (counter x_floor):
//   - upload_attachment of a 50 MiB file against `cp` then `sha256sum` of the
//     same file (goal: within 1.5x), with the growth of the peak resident set
//     during the upload (counter peak_growth_kib; goal: under 1 MiB);
//   - open_document_file of a 50 MiB file with the recording opener against
//     sha256_file_hex of the same file: the time the database lock is held;
//   - get_attachments of one record in a table of 100,000 rows against the
//     same call on 1,000 rows (no index on (entity_type, entity_id));
//   - get_documents of one tenant with 2,000 documents of 20 KB bodies against
//     decrypting the same bodies alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "commands/attachments/attachments.hpp"
#include "commands/documents/documents.hpp"
#include "commands/stored_files/stored_files.hpp"
#include "db/vault_db.hpp"
#include "paths.hpp"
#include "platform/opener.hpp"

namespace {

namespace fs = std::filesystem;
using namespace brisel;
using Clock = std::chrono::steady_clock;

// 52,428,800 bytes, exactly 50 of the 1 MiB blocks that big_file writes; a size that is no
// multiple of the block would be rounded up there.
constexpr std::uint64_t kBigFile = 50ull * 1024 * 1024;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// VmHWM and VmRSS of /proc/self/status in KiB.
long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    // The field is matched at the start of the line and has to include its colon. strtol then
    // skips the padding and stops at the unit, so "VmRSS:   1234 kB" gives 1234; a field that is
    // not found gives 0.
    if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
  }
  return 0;
}

// Resets the peak resident set to the current one (Linux clear_refs 5).
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A throwaway vault in its own temporary directory, with one tenant, t1. The constructor points
// the data directory override at it and the destructor clears that again, so commands have to run
// while the object lives.
struct BenchVault {
  // The random suffix keeps vaults apart when two exist at once, as in BM_GetAttachments100kRows.
  BenchVault() : dir(fs::temp_directory_path() / ("brisel-bench-files-" + core::uuid_v4())) {
    fs::create_directories(dir / "attachments");
    paths::set_data_dir_override(dir);
    // The database key is not kept, since the connection stays open for the vault's whole life.
    // Field values use the separate key member.
    auto conn = db::create_vault_db(dir / "brisel.db", core::random_key());
    if (!conn) std::abort();
    **app.db.lock() = std::make_unique<db::Connection>(std::move(*conn));
    **app.field_key.lock() = key;
    (void)this->conn().exec("INSERT INTO tenants (id, name) VALUES ('t1', 'Acme')");
#ifdef BRISEL_AUTOMATION
    platform::opener::record_opens(true);
#endif
  }
  // The connection is closed before its directory is deleted, and the error_code overload keeps a
  // failed removal from throwing out of the destructor.
  ~BenchVault() {
    (**app.db.lock()).reset();
    paths::set_data_dir_override(std::nullopt);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // The lock is held only while the reference is fetched. Callers then use the connection without
  // it, and must not keep the reference beyond the vault's life.
  db::Connection& conn() { return ***app.db.lock(); }
  // A file of pseudo-random bytes (not sparse, so reads cost what they would).
  fs::path big_file() {
    const fs::path p = dir / "source.bin";
    std::ofstream out(p, std::ios::binary);
    std::string block(1 << 20, '\0');
    // The fixed seed makes the file the same on every run. It must not be zero, because the
    // xorshift steps below would then yield nothing but zeros.
    std::uint32_t x = 2463534242u;
    for (std::uint64_t done = 0; done < kBigFile; done += block.size()) {
      // x carries over from block to block, so the blocks are not repeats of each other; each byte
      // is the low byte of the current state.
      for (auto& c : block) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
      }
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    return p;
  }

  fs::path dir;
  // Initialised before the constructor body runs, which copies it into app.field_key.
  // BM_GetDocuments2000x20KB seals its bodies with it too, so that the vault can read them.
  core::Key32 key = core::random_key();
  AppState app;
};

void BM_UploadAttachment50MiB(benchmark::State& state) {
  BenchVault v;
  const fs::path src = v.big_file();
  // The && makes the command fail when either step fails, and the hash is taken of the copy, not
  // of the source.
  const std::string floor_cmd = "cp '" + src.string() + "' '" + (v.dir / "copy.bin").string() + "' && sha256sum '" +
                                (v.dir / "copy.bin").string() + "' > /dev/null";
  double upload_s = 0;
  double floor_s = 0;
  long growth = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    if (std::system(floor_cmd.c_str()) != 0) state.SkipWithError("cp/sha256sum failed");
    floor_s += seconds_since(t0);
    // Removed outside the timed span, so that each cp creates its target anew.
    fs::remove(v.dir / "copy.bin");

    // The order matters: read the current set, reset the peak, upload, then read the peak. With
    // 40,000 KiB before and a peak of 40,600 the growth is 600; without the reset, an earlier and
    // higher peak would be counted.
    const long rss_before = status_kib("VmRSS:");
    reset_peak_rss();
    t0 = Clock::now();
    auto a = commands::upload_attachment(v.app, "credential", "c1", src.string());
    // Taken before the status file is read, so that reading it does not count as upload time.
    const double took = seconds_since(t0);
    growth = std::max(growth, status_kib("VmHWM:") - rss_before);
    upload_s += took;
    // With UseManualTime only this value is reported as the iteration's time; the floor shows up
    // only through x_floor.
    state.SetIterationTime(took);
    if (!a) state.SkipWithError(a.error().c_str());
    state.PauseTiming();
    (void)commands::delete_attachment(v.app, (*a)["id"].get<std::string>());
    state.ResumeTiming();
  }
  // A ratio of sums over all iterations: 0.6 s of uploads against 0.5 s of floor gives 1.2.
  state.counters["x_floor"] = upload_s / floor_s;
  state.counters["peak_growth_kib"] = static_cast<double>(growth);
}
BENCHMARK(BM_UploadAttachment50MiB)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

void BM_OpenDocumentFile50MiB(benchmark::State& state) {
#ifndef BRISEL_AUTOMATION
  state.SkipWithError("needs the recording opener (configure with -DBRISEL_AUTOMATION=ON)");
  return;
#endif
  BenchVault v;
  // Uploaded once, before the loop, so that only opening is measured.
  auto doc = commands::upload_document(v.app, "t1", v.big_file().string());
  if (!doc) {
    state.SkipWithError(doc.error().c_str());
    return;
  }
  const std::string id = (*doc)["id"];
  // file_path is relative to the data directory. The floor hashes this stored copy, not
  // source.bin.
  const fs::path copy = v.dir / (*doc)["file_path"].get<std::string>();
  double open_s = 0;
  double floor_s = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto sum = commands::sha256_file_hex(copy);
    floor_s += seconds_since(t0);
    benchmark::DoNotOptimize(sum);
    t0 = Clock::now();
    auto opened = commands::open_document_file(v.app, id);
    const double took = seconds_since(t0);
    open_s += took;
    state.SetIterationTime(took);
    if (!opened) state.SkipWithError(opened.error().c_str());
  }
  state.counters["x_floor"] = open_s / floor_s;
}
BENCHMARK(BM_OpenDocumentFile50MiB)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

// `rows` attachments spread over rows / 10 credentials, ten each.
void fill_attachments(BenchVault& v, int rows) {
  (void)v.conn().exec("BEGIN");
  // One statement inside one transaction serves all rows, which spares a parse and a commit per
  // row.
  auto st = v.conn().prepare(
      "INSERT INTO attachments (id, entity_type, entity_id, file_name, file_path, file_size, mime_type, checksum) "
      "VALUES (?1, 'credential', ?2, 'bericht.pdf', ?3, 1234, 'application/pdf', ?4)");
  for (int i = 0; i < rows; ++i) {
    const std::string id = core::uuid_v4();
    st->reset();
    // With 1,000 rows the modulus is 100, so c7 gets rows 7, 107, up to 907, ten in all; with
    // 100,000 rows it is 10,000 and c7 again gets ten. rows must be at least 10, or the modulus is
    // zero.
    st->bind_all(id, "c" + std::to_string(i % (rows / 10)), "attachments/" + id + "_bericht.pdf",
                 std::string(64, 'a'));
    (void)st->run();
  }
  (void)v.conn().exec("COMMIT");
}

// Both vaults return ten attachments for c7, so the ratio reflects the size of the table and not
// that of the answer.
void BM_GetAttachments100kRows(benchmark::State& state) {
  BenchVault small;
  fill_attachments(small, 1'000);
  BenchVault large;
  fill_attachments(large, 100'000);
  double large_s = 0;
  double small_s = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto s = commands::get_attachments(small.app, "credential", "c7");
    small_s += seconds_since(t0);
    t0 = Clock::now();
    auto l = commands::get_attachments(large.app, "credential", "c7");
    const double took = seconds_since(t0);
    large_s += took;
    state.SetIterationTime(took);
    // Checking for ten on both sides catches a failed fill, whose errors fill_attachments ignores.
    if (!s || !l || s->size() != 10 || l->size() != 10) state.SkipWithError("listing failed");
  }
  state.counters["x_floor"] = large_s / small_s;
}
BENCHMARK(BM_GetAttachments100kRows)->Unit(benchmark::kMillisecond)->Iterations(20)->UseManualTime();

void BM_GetDocuments2000x20KB(benchmark::State& state) {
  BenchVault v;
  const std::string body(20 * 1024, 'x');
  (void)v.conn().exec("BEGIN");
  // Keeps the very ciphertexts that go into the table, so the floor decrypts the same bytes from
  // memory, about 39 MiB per iteration, without touching the database.
  std::vector<std::vector<std::uint8_t>> sealed;
  for (int i = 0; i < 2'000; ++i) {
    sealed.push_back(*core::encrypt_bytes(core::bytes_of(body), v.key));
    (void)v.conn().execute("INSERT INTO documents (id, tenant_id, title, content_encrypted, status) VALUES (?1, 't1', "
                           "?2, ?3, 'draft')",
                           core::uuid_v4(), "Dokument " + std::to_string(i), sealed.back());
  }
  (void)v.conn().exec("COMMIT");
  double list_s = 0;
  double floor_s = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (const auto& s : sealed) benchmark::DoNotOptimize(core::decrypt_bytes(s, v.key));
    floor_s += seconds_since(t0);
    t0 = Clock::now();
    auto listed = commands::get_documents(v.app, "t1");
    const double took = seconds_since(t0);
    list_s += took;
    state.SetIterationTime(took);
    // The count guards the ratio: a listing short of rows would look faster than it is.
    if (!listed || listed->size() != 2'000) state.SkipWithError("listing failed");
  }
  state.counters["x_floor"] = list_s / floor_s;
}
BENCHMARK(BM_GetDocuments2000x20KB)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

}  // namespace
