#pragma once
// One column's blobs read row after row into one buffer the reader keeps.
//
// A statement that selects a blob larger than the rest of its page has the
// engine gather it into a fresh allocation per row, which the cipher's
// memory protection locks and wipes again at the next step: for a listing of
// large sealed bodies that costs more than decrypting them. The incremental
// blob handle reads the pages straight into the reader's buffer instead and
// is moved from row to row without being compiled again.
//
// Use it on the connection, and inside the read, of the statement that found
// the rows, so both see the same state of the vault. Not for two threads at
// once.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "db/connection.hpp"
#include "result.hpp"

struct sqlite3_blob;

namespace brisel::db {

class BlobReader {
 public:
  // `table` and `column` are program constants (a rowid table and its column).
  BlobReader(Connection& conn, std::string table, std::string column);
  ~BlobReader();
  BlobReader(const BlobReader&) = delete;
  BlobReader& operator=(const BlobReader&) = delete;

  // The stored bytes of the column in row `rowid`, which must hold a blob or
  // a text (the engine refuses numbers and NULL): a view of the reader's
  // buffer, valid until the next read. The engine's message on failure.
  Result<std::span<const std::uint8_t>> read(std::int64_t rowid);

 private:
  void close();
  Connection& conn_;
  std::string table_;
  std::string column_;
  sqlite3_blob* blob_ = nullptr;
  std::vector<std::uint8_t> buffer_;
};

}  // namespace brisel::db
