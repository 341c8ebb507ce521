#include "db/blob_reader.hpp"

#include <sqlite3.h>

namespace brisel::db {

BlobReader::BlobReader(Connection& conn, std::string table, std::string column)
    : conn_(conn), table_(std::move(table)), column_(std::move(column)) {}

BlobReader::~BlobReader() { close(); }

void BlobReader::close() {
  if (blob_) sqlite3_blob_close(blob_);
  blob_ = nullptr;
}

Result<std::span<const std::uint8_t>> BlobReader::read(std::int64_t rowid) {
  // A handle that failed once answers every later call with SQLITE_ABORT, so
  // a failure drops it and the next row opens a new one.
  int rc = blob_ ? sqlite3_blob_reopen(blob_, rowid)
                 : sqlite3_blob_open(conn_.handle(), "main", table_.c_str(), column_.c_str(), rowid, 0, &blob_);
  if (rc == SQLITE_OK) {
    const int n = sqlite3_blob_bytes(blob_);
    if (buffer_.size() < static_cast<std::size_t>(n)) buffer_.resize(static_cast<std::size_t>(n));
    rc = n > 0 ? sqlite3_blob_read(blob_, buffer_.data(), n, 0) : SQLITE_OK;
    if (rc == SQLITE_OK) return std::span<const std::uint8_t>(buffer_.data(), static_cast<std::size_t>(n));
  }
  std::string error = conn_.last_error();
  close();
  return fail(std::move(error));
}

}  // namespace brisel::db
