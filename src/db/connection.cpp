#include "db/connection.hpp"

#include <sqlite3.h>

namespace brisel::db {

Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    if (handle_) sqlite3_close_v2(handle_);
    handle_ = o.handle_;
    o.handle_ = nullptr;
  }
  return *this;
}

Connection::~Connection() {
  if (handle_) sqlite3_close_v2(handle_);
}

std::string Connection::last_error() const { return handle_ ? sqlite3_errmsg(handle_) : "no connection"; }

}  // namespace brisel::db
