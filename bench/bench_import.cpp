// Import execution on a real vault. Each figure is a ratio against a floor
// measured in the same run.
//   dedup-cred   5,000 rows against 50,000 credentials. Floor: comparing every
//                pair (measured on a sample of the rows and scaled to all of
//                them: each row costs the same there). speedup = floor / built;
//                equal = 1 when both report the same matches on the sample.
//   dedup-lic    5,000 rows against 10,000 licences, the same way.
//   execute-50k  50,000 credential rows into a vault of 2,000 tenants, each row
//                naming its tenant. Floor: the same rows written by plain
//                prepared INSERTs with values sealed beforehand, in one
//                transaction. x_floor = import / floor (x_floor_cpu in
//                processor time); lookup_share = the
//                tenant lookups' share of the import; max_wait_ms = the
//                longest a command asking for the database waited meanwhile.
//   import-100k  what a person waits for when importing a workbook of
//                100,000 credential rows (customer, name, user, password,
//                URL, note; the texts in shared strings, as spreadsheet
//                programs write them): the XLSX read through the import's
//                front door (load_import_file) and executed into a vault of
//                2,000 tenants. seconds = both (goal: within 5), read_s and
//                execute_s the parts; max_wait_ms = the longest a command
//                asking for the database waited meanwhile (goal: 20).
//   undo-50k     the undo of those 50,000 records. Floor: the same records
//                moved one by one with move_to_trash on one connection.
//                x_floor = undo / floor; scan_share = the share of the scans
//                by import_id in the undo.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "bench_vault.hpp"
#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "commands/import/dedup/dedup.hpp"
#include "commands/import/execute/assign.hpp"
#include "commands/import/execute/execute.hpp"
#include "commands/import/history/history.hpp"
#include "commands/import/loader.hpp"
#include "commands/trash/trash.hpp"
#include "db/vault_db.hpp"
#include "import/dedup_reference.hpp"
#include "import/spreadsheet/workbook_files.hpp"
#include "paths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace brisel;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

struct BenchVault : bench::BenchVault {
  BenchVault() : bench::BenchVault("import") {}
};

// A command asking for the database every millisecond while an import runs:
// the longest it waited for the vault lock is what a person would feel.
class LockWaiter {
 public:
  explicit LockWaiter(AppState& app)
      : thread_([this, &app] {
          while (!done_) {
            const auto t0 = Clock::now();
            { auto db = app.db.lock(); }
            max_wait_ = std::max(max_wait_, seconds_since(t0));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  LockWaiter(const LockWaiter&) = delete;
  LockWaiter& operator=(const LockWaiter&) = delete;
  ~LockWaiter() { stop_ms(); }
  // Ends the asking; the longest wait in milliseconds.
  double stop_ms() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    return max_wait_ * 1000.0;
  }

 private:
  std::atomic<bool> done_{false};
  double max_wait_ = 0;
  std::thread thread_;
};

const char* kWords[] = {"Office", "Server",  "Adobe",       "Acrobat",        "Pro",      "365",
                        "Cloud",  "Backup",  "Mail",        "Portal",         "Firewall", "VPN",
                        "Router", "Drucker", "Buchhaltung", "Warenwirtschaft"};

std::string product_name(std::mt19937& rng) {
  std::string n;
  const int words = 1 + static_cast<int>(rng() % 4);
  for (int w = 0; w < words; ++w) n += (w ? " " : "") + std::string(kWords[rng() % 16]);
  n += " " + std::to_string(rng() % 1000);
  return n;
}

imports::PreparedSheet sample(const imports::PreparedSheet& s, std::size_t n) {
  imports::PreparedSheet out;
  out.name = s.name;
  out.headers = s.headers;
  out.header_row_index = s.header_row_index;
  for (std::size_t r = 0; r < std::min(n, s.rows.size()); ++r) out.rows.push_back(s.rows[r].strings());
  return out;
}

void report_dedup(benchmark::State& state, BenchVault& v, const imports::PreparedSheet& sheet,
                  const std::vector<imports::ColumnMapping>& mappings, const test::ReferenceVault& ref,
                  std::size_t sample_rows) {
  double built = 0, floor = 0;
  bool equal = false;
  std::size_t matches = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    const auto found = imports::find_import_duplicates(sheet, mappings, v.conn(), std::nullopt);
    built = seconds_since(t0);
    matches = found.size();
    const auto part = sample(sheet, sample_rows);
    t0 = Clock::now();
    const auto plain = test::all_pairs_duplicates(part, mappings, ref);
    floor = seconds_since(t0) * static_cast<double>(sheet.rows.size()) / static_cast<double>(part.rows.size());
    equal = test::describe(imports::find_import_duplicates(part, mappings, v.conn(), std::nullopt)) ==
            test::describe(plain);
  }
  state.counters["speedup"] = floor / built;
  state.counters["equal"] = equal ? 1 : 0;
  state.counters["matches"] = static_cast<double>(matches);
  state.counters["built_s"] = built;
}

void BM_DedupCredentials(benchmark::State& state) {
  BenchVault v;
  std::mt19937 rng(11);
  v.exec("INSERT INTO tenants (id, name) VALUES ('t1', 'Acme')");
  test::ReferenceVault ref;
  v.exec("BEGIN");
  auto st =
      v.conn().prepare("INSERT INTO credentials (id, tenant_id, name, url, username) VALUES (?1, 't1', ?2, ?3, ?4)");
  for (int i = 0; i < 50000; ++i) {
    const std::string id = "c" + std::to_string(i), name = product_name(rng),
                      url = "https://host" + std::to_string(rng() % 500) + ".example/login",
                      user = "user" + std::to_string(rng() % 2000);
    st->reset();
    st->bind_all(id, name, url, user);
    if (!st->run()) std::abort();
    ref.credentials.push_back({id, name, url, user, ""});
  }
  v.exec("COMMIT");
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < 5000; ++i) {
    // Half the rows carry the vault's own URL form, so equal user names match.
    const std::string host = "host" + std::to_string(rng() % 500) + ".example";
    rows.push_back({product_name(rng), i % 2 ? "https://" + host + "/login" : "https://www." + host + "/",
                    "User" + std::to_string(rng() % 2000), "pw"});
  }
  const imports::PreparedSheet sheet{"Zugaenge", {"Name", "URL", "Benutzer", "Passwort"}, rows, 0};
  const std::vector<imports::ColumnMapping> m = {
      {"Name", "Title", 1.0f}, {"URL", "Url", 1.0f}, {"Benutzer", "Username", 1.0f}, {"Passwort", "Password", 1.0f}};
  report_dedup(state, v, sheet, m, ref, 100);
}
BENCHMARK(BM_DedupCredentials)->Name("dedup-cred")->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_DedupLicences(benchmark::State& state) {
  BenchVault v;
  std::mt19937 rng(12);
  v.exec("INSERT INTO tenants (id, name) VALUES ('t1', 'Acme')");
  test::ReferenceVault ref;
  v.exec("BEGIN");
  auto st = v.conn().prepare("INSERT INTO licenses (id, tenant_id, software_name) VALUES (?1, 't1', ?2)");
  for (int i = 0; i < 10000; ++i) {
    const std::string id = "l" + std::to_string(i), name = product_name(rng);
    st->reset();
    st->bind_all(id, name);
    if (!st->run()) std::abort();
    ref.licenses.push_back({id, name, "", "", ""});
  }
  v.exec("COMMIT");
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < 5000; ++i) rows.push_back({product_name(rng), "Lizenz", ""});
  const imports::PreparedSheet sheet{"Lizenzen", {"Software", "Typ", "Key"}, rows, 0};
  const std::vector<imports::ColumnMapping> m = {
      {"Software", "Title", 1.0f}, {"Typ", "CredentialType", 1.0f}, {"Key", "LicenseKey", 1.0f}};
  report_dedup(state, v, sheet, m, ref, 500);
}
BENCHMARK(BM_DedupLicences)->Name("dedup-lic")->Unit(benchmark::kMillisecond)->Iterations(1);

constexpr int kTenants = 2000;
constexpr int kRows = 50000;

// The six columns of the credential rows mapped to their fields.
std::vector<imports::SheetMappingInput> credential_mappings(const std::string& sheet) {
  return {{sheet,
           {{"Kunde", "ClientName", 1.0f},
            {"Name", "Title", 1.0f},
            {"Benutzer", "Username", 1.0f},
            {"Passwort", "Password", 1.0f},
            {"URL", "Url", 1.0f},
            {"Notiz", "Notes", 1.0f}}}};
}

imports::ImportOptions bench_options() {
  return {std::nullopt, std::nullopt, "column", std::nullopt, false, "imp-bench"};
}

struct FiftyThousand {
  imports::LoadedImport file;
  std::vector<imports::SheetMappingInput> mappings;
  imports::ImportOptions options;
  FiftyThousand() {
    file.file_name = "export.csv";
    file.format = "csv";
    imports::PreparedSheet s{"Sheet1", {"Kunde", "Name", "Benutzer", "Passwort", "URL", "Notiz"}, {}, 0};
    for (int i = 0; i < kRows; ++i) {
      s.rows.push_back({"Kunde " + std::to_string(i % kTenants), "Dienst " + std::to_string(i),
                        "user" + std::to_string(i), "Xy9!" + std::to_string(i * 7919),
                        "https://host" + std::to_string(i % 997) + ".example/login", "Wartung sonntags"});
    }
    file.sheets.push_back(std::move(s));
    mappings = credential_mappings("Sheet1");
    options = bench_options();
  }
};

void add_tenants(BenchVault& v) {
  v.exec("BEGIN");
  for (int i = 0; i < kTenants; ++i) {
    if (!v.conn().execute("INSERT INTO tenants (id, name) VALUES (?1, ?2)", "t" + std::to_string(i),
                          "Kunde " + std::to_string(i)))
      std::abort();
  }
  v.exec("COMMIT");
}

void BM_Execute50k(benchmark::State& state) {
  const FiftyThousand input;
  for (auto _ : state) {
    // Floor: the same rows, sealed beforehand, through one prepared INSERT.
    double floor = 0, floor_cpu = 0;
    {
      BenchVault v;
      add_tenants(v);
      struct Sealed {
        std::vector<std::uint8_t> password, notes;
      };
      std::vector<Sealed> sealed;
      for (const auto& r : input.file.sheets[0].rows) {
        sealed.push_back(
            {*core::encrypt_bytes(core::bytes_of(r[3]), v.key), *core::encrypt_bytes(core::bytes_of(r[5]), v.key)});
      }
      floor_cpu = bench::cpu_seconds_of([&] {
        floor = bench::seconds_of([&] {
          v.exec("BEGIN");
          auto st = v.conn().prepare(
              "INSERT INTO credentials (id, tenant_id, name, type, url, username, password_encrypted, "
              "notes_encrypted, sync_id, import_id) VALUES (?1, ?2, ?3, 'web', ?4, ?5, ?6, ?7, ?8, 'imp-bench')");
          for (int i = 0; i < kRows; ++i) {
            const auto& r = input.file.sheets[0].rows[static_cast<std::size_t>(i)];
            st->reset();
            st->bind_all(core::uuid_v4(), "t" + std::to_string(i % kTenants), r[1], r[4], r[2], sealed[i].password,
                         sealed[i].notes, core::uuid_v4());
            if (!st->run()) std::abort();
          }
          v.exec("COMMIT");
        });
      });
    }

    BenchVault v;
    add_tenants(v);
    // Tenant lookups alone: every row's name through the run's directory.
    double lookups = 0;
    {
      auto db = v.app.db.lock();
      imports::TenantDirectory dir(***db, "x");
      const auto t0 = Clock::now();
      for (const auto& r : input.file.sheets[0].rows) benchmark::DoNotOptimize(dir.find(r[0]));
      lookups = seconds_since(t0);
    }
    LockWaiter waiter(v.app);
    Result<Json> r = fail(std::string());
    double run = 0;
    const double run_cpu = bench::cpu_seconds_of([&] {
      run = bench::seconds_of(
          [&] { r = imports::import_execute_loaded(v.app, input.file, input.mappings, input.options); });
    });
    const double max_wait_ms = waiter.stop_ms();
    if (!r || (*r)["imported"] != kRows) std::abort();
    bench::report_ratio(state, "x_floor", run, floor);
    // Processor time: the waiter's share is a few milliseconds of sleeping.
    bench::report_ratio(state, "x_floor_cpu", run_cpu, floor_cpu);
    state.counters["lookup_share"] = lookups / run;
    state.counters["max_wait_ms"] = max_wait_ms;
  }
}
BENCHMARK(BM_Execute50k)->Name("execute-50k")->Unit(benchmark::kMillisecond)->Iterations(1);

// An XLSX of `rows` credential rows under a header, its texts in shared
// strings, written into `path`.
void write_credentials_workbook(const fs::path& path, int rows) {
  std::vector<std::string> items;
  std::string data = "<row r=\"1\">";
  auto cell = [&](std::string& row, char col, int r, const std::string& text) {
    row += "<c r=\"" + std::string(1, col) + std::to_string(r) + "\" t=\"s\"><v>" + std::to_string(items.size()) +
           "</v></c>";
    items.push_back("<si><t>" + text + "</t></si>");
  };
  const char* headers[] = {"Kunde", "Name", "Benutzer", "Passwort", "URL", "Notiz"};
  for (int c = 0; c < 6; ++c) cell(data, static_cast<char>('A' + c), 1, headers[c]);
  data += "</row>";
  for (int i = 0; i < rows; ++i) {
    const int r = i + 2;
    data += "<row r=\"" + std::to_string(r) + "\">";
    cell(data, 'A', r, "Kunde " + std::to_string(i % kTenants));
    cell(data, 'B', r, "Dienst " + std::to_string(i));
    cell(data, 'C', r, "user" + std::to_string(i));
    cell(data, 'D', r, "Xy9!" + std::to_string(i * 7919));
    cell(data, 'E', r, "https://host" + std::to_string(i % 997) + ".example/login");
    cell(data, 'F', r, "Wartung sonntags");
    data += "</row>";
  }
  test::write_zip(path, test::xlsx_package({{"Zugaenge", data}}, items));
}

void BM_Import100k(benchmark::State& state) {
  constexpr int kImportRows = 100000;
  for (auto _ : state) {
    BenchVault v;
    add_tenants(v);
    const fs::path file = v.dir / "zugaenge.xlsx";
    write_credentials_workbook(file, kImportRows);
    LockWaiter waiter(v.app);
    const auto t0 = Clock::now();
    auto loaded = imports::load_import_file(v.app, file.string());
    const double read = seconds_since(t0);
    if (!loaded || (*loaded)->sheets.empty() || (*loaded)->sheets[0].rows.size() != kImportRows) std::abort();
    const auto t1 = Clock::now();
    auto r = imports::import_execute_loaded(v.app, **loaded, credential_mappings((*loaded)->sheets[0].name),
                                            bench_options());
    const double execute = seconds_since(t1);
    const double max_wait_ms = waiter.stop_ms();
    if (!r || (*r)["imported"] != kImportRows) std::abort();
    state.SetIterationTime(read + execute);
    state.counters["seconds"] = read + execute;
    state.counters["read_s"] = read;
    state.counters["execute_s"] = execute;
    state.counters["max_wait_ms"] = max_wait_ms;
  }
}
BENCHMARK(BM_Import100k)->Name("import-100k")->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

void BM_Undo50k(benchmark::State& state) {
  const FiftyThousand input;
  for (auto _ : state) {
    double floor = 0, undo = 0, scans = 0;
    {
      BenchVault v;
      add_tenants(v);
      if (!imports::import_execute_loaded(v.app, input.file, input.mappings, input.options)) std::abort();
      std::vector<std::string> ids;
      auto st = v.conn().prepare("SELECT id FROM credentials");
      while (st->step().value_or(false)) ids.push_back(*st->column_text(0));
      const auto t0 = Clock::now();
      for (const auto& id : ids) {
        if (!commands::move_to_trash(v.conn(), v.key,
                                     commands::TrashDelete{"credential", id, std::nullopt, {}, true, false}))
          std::abort();
      }
      floor = seconds_since(t0);
    }
    BenchVault v;
    add_tenants(v);
    if (!imports::import_execute_loaded(v.app, input.file, input.mappings, input.options)) std::abort();
    {
      const auto t0 = Clock::now();
      for (const char* t : {"credentials", "licenses", "contracts", "infrastructure", "tenants"}) {
        auto st = v.conn().prepare(std::string("SELECT id FROM ") + t + " WHERE import_id = ?1");
        st->bind(1, "imp-bench");
        while (st->step().value_or(false)) benchmark::DoNotOptimize(st->column_text(0));
      }
      scans = seconds_since(t0);
    }
    const auto t0 = Clock::now();
    if (!imports::import_undo(v.app, "imp-bench")) std::abort();
    undo = seconds_since(t0);
    state.counters["x_floor"] = undo / floor;
    state.counters["scan_share"] = scans / undo;
    state.counters["undo_s"] = undo;
  }
}
BENCHMARK(BM_Undo50k)->Name("undo-50k")->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
