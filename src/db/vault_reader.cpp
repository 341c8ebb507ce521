#include "db/vault_reader.hpp"

#include <sqlite3.h>

#include "errors.hpp"
#include "logging.hpp"

namespace brisel::db {
namespace {

constexpr std::string_view kReaderLog = "brisel_lib::db";
// The name the reader is kept under in the vault connection's client data.
constexpr const char* kClientDataName = "brisel.vault_reader";

void delete_holder(void* p) { delete static_cast<std::shared_ptr<VaultReader>*>(p); }

}  // namespace

std::optional<Status> VaultReader::read(const std::function<Status(Connection&)>& body) {
  std::lock_guard<std::mutex> use(use_mu_);
  if (closing_) return fail(std::string(kDbNotOpen));
  if (!conn_) {
    if (!key_) return std::nullopt;  // an earlier open failed and gave the key up
    auto opened = open_read_connection(path_, *key_);
    // Whether it opened or not, the key is not kept: the open connection
    // holds what it needs, and a failed one is not retried.
    key_->wipe();
    key_.reset();
    if (!opened) {
      logging::warn(kReaderLog, "Lese-Verbindung nicht geöffnet: {}", opened.error());
      return std::nullopt;
    }
    std::lock_guard<std::mutex> h(handle_mu_);
    if (closing_) return fail(std::string(kDbNotOpen));  // the opened connection closes on return
    conn_.emplace(std::move(*opened));
    handle_ = conn_->handle();
    // An interrupt reaches only a statement already running; one the read
    // starts after the close asked to stop is stopped by this check.
    sqlite3_progress_handler(
        handle_, 256, [](void* flag) { return static_cast<std::atomic<bool>*>(flag)->load() ? 1 : 0; }, &closing_);
  }
  Status done = body(*conn_);
  // What a read saw while its vault was being closed is not answered.
  if (closing_) return fail(std::string(kDbNotOpen));
  return done;
}

void VaultReader::close() {
  {
    std::lock_guard<std::mutex> h(handle_mu_);
    closing_ = true;
    if (handle_) sqlite3_interrupt(handle_);
  }
  std::lock_guard<std::mutex> use(use_mu_);
  {
    std::lock_guard<std::mutex> h(handle_mu_);
    handle_ = nullptr;
  }
  conn_.reset();
  if (key_) key_->wipe();
  key_.reset();
}

Status attach_vault_reader(Connection& conn, const std::filesystem::path& path, const core::Key32& key) {
  auto* holder = new std::shared_ptr<VaultReader>(std::make_shared<VaultReader>(path, key));
  // On failure the engine calls the destructor itself.
  if (sqlite3_set_clientdata(conn.handle(), kClientDataName, holder, delete_holder) != SQLITE_OK)
    return fail("E_DB: cannot attach the read connection");
  return {};
}

std::shared_ptr<VaultReader> vault_reader_of(const Connection& conn) {
  if (!conn.handle()) return nullptr;
  auto* holder = static_cast<std::shared_ptr<VaultReader>*>(sqlite3_get_clientdata(conn.handle(), kClientDataName));
  return holder ? *holder : nullptr;
}

void close_vault_reader(sqlite3* handle) {
  if (!handle) return;
  auto* holder = static_cast<std::shared_ptr<VaultReader>*>(sqlite3_get_clientdata(handle, kClientDataName));
  if (holder && *holder) (*holder)->close();
}

}  // namespace brisel::db
