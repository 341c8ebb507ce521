// Re-encryption of a whole vault under a new field key (the database work of
// a master-password change, without its Argon2 derivations): 50,000
// credentials, 20,000 ticket messages of 8 KB, 10,000 trash entries and
// 20,000 entity versions on a real SQLCipher file.
//
// Counters:
//   aes_only_s    decrypting and re-encrypting the same number of values of
//                 the same sizes with AES-GCM alone, in memory, in this run
//   ratio         re-encryption time / aes_only_s (should stay below 3)
//   db_only_s     the same rows rewritten with random bytes of the same sizes
//                 by SQL alone (rolled back): the database's own share,
//                 SQLCipher's page encryption included
//   ratio_db_aes  re-encryption time / (aes_only_s + db_only_s)
//   peak_rss_mib  peak resident memory of this process; the fixture is built
//                 in a child process, so it is the re-encryption's own peak.
//                 The quarter-size run comes first: equal peaks show that
//                 memory does not grow with the vault.
//
// BRISEL_BENCH_REKEY_SCALE (default 1) multiplies every row count.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "commands/auth/reencrypt.hpp"
#include "commands/trash/trash.hpp"
#include "db/vault_db.hpp"

namespace {

namespace fs = std::filesystem;
using namespace brisel;

constexpr std::size_t kPasswordBytes = 20;
constexpr std::size_t kNotesBytes = 120;
constexpr std::size_t kMessageBytes = 8 * 1024;

struct Sizes {
  int credentials = 50'000;
  int messages = 20'000;
  int trash = 10'000;
  int versions = 20'000;
};

Sizes scaled(double factor) {
  if (const char* env = std::getenv("BRISEL_BENCH_REKEY_SCALE")) factor *= std::atof(env);
  auto n = [&](int v) { return std::max(1, static_cast<int>(v * factor)); };
  Sizes base;
  return {n(base.credentials), n(base.messages), n(base.trash), n(base.versions)};
}

double peak_rss_mib() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

std::string upper_hex(std::span<const std::uint8_t> b) {
  std::string h = core::hex_encode(b);
  for (auto& c : h) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return h;
}

std::vector<std::uint8_t> sealed(std::size_t n, const core::Key32& key) {
  const std::vector<std::uint8_t> plain(n, 'a');
  return *core::encrypt_bytes(plain, key);
}

std::string credential_snapshot(int i, const core::Key32& key) {
  return fmt::format(
      R"({{"id":"c{}","tenant_id":"t1","name":"Credential {}","username":"admin","password_encrypted":"{}","notes_encrypted":"{}","otp_secret_encrypted":""}})",
      i, i, upper_hex(sealed(kPasswordBytes, key)), upper_hex(sealed(kNotesBytes, key)));
}

void must(const Status& s) {
  if (!s) {
    fmt::print(stderr, "bench fixture: {}\n", s.error());
    std::_Exit(1);
  }
}

// The vault file, built in a child so that its memory never counts here.
void build_fixture(const fs::path& file, const core::Key32& db_key, const core::Key32& key, const Sizes& n) {
  const pid_t child = ::fork();
  if (child == 0) {
    auto conn = db::create_vault_db(file, db_key);
    if (!conn) std::_Exit(1);
    db::Connection& c = *conn;
    must(c.exec("BEGIN"));
    must(c.exec("INSERT INTO tenants (id, name) VALUES ('t1', 'Acme');"
                "INSERT INTO tickets (id, tenant_id, subject) VALUES ('tk1', 't1', 'Drucker')"));
    auto cred = *c.prepare("INSERT INTO credentials (id, tenant_id, name, password_encrypted, notes_encrypted) "
                           "VALUES (?1, 't1', 'Router', ?2, ?3)");
    for (int i = 0; i < n.credentials; ++i) {
      cred.reset();
      cred.bind_all(core::uuid_v4(), sealed(kPasswordBytes, key), sealed(kNotesBytes, key));
      must(cred.run());
    }
    auto msg = *c.prepare("INSERT INTO ticket_messages (id, ticket_id, body_encrypted) VALUES (?1, 'tk1', ?2)");
    for (int i = 0; i < n.messages; ++i) {
      msg.reset();
      msg.bind_all(core::uuid_v4(), sealed(kMessageBytes, key));
      must(msg.run());
    }
    auto tr = *c.prepare("INSERT INTO trash (id, entity_type, entity_id, entity_data, expires_at) VALUES (?1, "
                         "'credential', ?2, ?3, datetime('now', '+30 days'))");
    for (int i = 0; i < n.trash; ++i) {
      tr.reset();
      tr.bind_all(core::uuid_v4(), fmt::format("c{}", i), *commands::encrypt_trash_payload(credential_snapshot(i, key), key));
      must(tr.run());
    }
    auto ver = *c.prepare("INSERT INTO entity_versions (id, entity_type, entity_id, version, snapshot) VALUES (?1, "
                          "'credential', ?2, 1, ?3)");
    for (int i = 0; i < n.versions; ++i) {
      ver.reset();
      ver.bind_all(core::uuid_v4(), fmt::format("c{}", i), credential_snapshot(i, key));
      must(ver.run());
    }
    must(c.exec("COMMIT"));
    std::_Exit(0);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::abort();
  }
}

// The AES-GCM work of one re-encryption, value by value with the same sizes:
// decrypt under the old key, encrypt under the new one.
double aes_only_seconds(const Sizes& n, const core::Key32& old_key, const core::Key32& new_key,
                        std::size_t trash_payload_bytes) {
  const auto password = sealed(kPasswordBytes, old_key);
  const auto notes = sealed(kNotesBytes, old_key);
  const auto message = sealed(kMessageBytes, old_key);
  const auto payload = sealed(trash_payload_bytes, old_key);
  auto once = [&](const std::vector<std::uint8_t>& v) {
    auto plain = core::decrypt_bytes(v, old_key);
    auto again = core::encrypt_bytes(plain->span(), new_key);
    benchmark::DoNotOptimize(again);
  };
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < n.credentials; ++i) {
    once(password);
    once(notes);
  }
  for (int i = 0; i < n.messages; ++i) once(message);
  for (int i = 0; i < n.trash; ++i) {
    once(payload);
    once(password);
    once(notes);
  }
  for (int i = 0; i < n.versions; ++i) {
    once(password);
    once(notes);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The database's own share: the same rows rewritten with new bytes of the
// same sizes, in one transaction that is rolled back, without any field-key
// work. Run in a child on its own connection, so its memory stays out of
// peak_rss_mib.
double db_only_seconds(const fs::path& file, const core::Key32& db_key) {
  int fds[2];
  if (::pipe(fds) != 0) std::abort();
  const pid_t child = ::fork();
  if (child == 0) {
    auto conn = db::open_vault_db(file, db_key);
    if (!conn) std::_Exit(1);
    const auto start = std::chrono::steady_clock::now();
    must(conn->exec("BEGIN TRANSACTION;"
                    "UPDATE credentials SET password_encrypted = randomblob(length(password_encrypted)), "
                    "notes_encrypted = randomblob(length(notes_encrypted));"
                    "UPDATE ticket_messages SET body_encrypted = randomblob(length(body_encrypted));"
                    "UPDATE trash SET entity_data = 'enc:' || lower(hex(randomblob((length(entity_data) - 4) / 2)));"
                    "UPDATE entity_versions SET snapshot = hex(randomblob(length(snapshot) / 2));"
                    "ROLLBACK"));
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (::write(fds[1], &secs, sizeof secs) != sizeof secs) std::_Exit(1);
    std::_Exit(0);
  }
  ::close(fds[1]);
  double secs = 0;
  if (::read(fds[0], &secs, sizeof secs) != sizeof secs) std::abort();
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return secs;
}

void BM_ReencryptVault(benchmark::State& state) {
  const Sizes n = scaled(1.0 / static_cast<double>(state.range(0)));
  const fs::path dir = fs::temp_directory_path() / ("brisel-bench-rekey-" + core::uuid_v4());
  fs::create_directories(dir);
  const core::Key32 db_key = core::random_key();
  core::Key32 keys[2] = {core::random_key(), core::random_key()};
  build_fixture(dir / "brisel.db", db_key, keys[0], n);
  const std::size_t payload_bytes = credential_snapshot(0, keys[0]).size();
  {
    auto conn = db::open_vault_db(dir / "brisel.db", db_key);
    if (!conn) std::abort();
    const std::array<std::uint8_t, core::kSaltLen> salt{};
    int from = 0;
    double total = 0, aes = 0, db_only = 0;
    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      must(conn->exec("BEGIN TRANSACTION"));
      must(commands::reencrypt_all_fields({*conn, keys[from], keys[1 - from], salt}));
      must(conn->exec("COMMIT"));
      const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      state.SetIterationTime(secs);
      total += secs;
      aes += aes_only_seconds(n, keys[from], keys[1 - from], payload_bytes);
      db_only += db_only_seconds(dir / "brisel.db", db_key);
      from = 1 - from;
    }
    state.counters["aes_only_s"] = aes / static_cast<double>(state.iterations());
    state.counters["ratio"] = total / aes;
    state.counters["db_only_s"] = db_only / static_cast<double>(state.iterations());
    state.counters["ratio_db_aes"] = total / (aes + db_only);
    state.counters["peak_rss_mib"] = peak_rss_mib();
    state.counters["credentials"] = n.credentials;
    state.counters["messages"] = n.messages;
    state.counters["trash"] = n.trash;
    state.counters["versions"] = n.versions;
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}
// Argument: the vault's size as a fraction 1/arg of the full one.
BENCHMARK(BM_ReencryptVault)->Arg(4)->Arg(1)->UseManualTime()->Iterations(2)->Unit(benchmark::kSecond);

}  // namespace
