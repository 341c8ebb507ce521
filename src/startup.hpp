#pragma once
// Steps 1 to 12 of the process start: data directory, logger, crash handler,
// single-instance lock, vault registry reset and the leftover .rdp clean-up.
#include <filesystem>

#include "result.hpp"

namespace brisel::startup {

// Holds the exclusive lock on brisel.lock for its lifetime.
class InstanceLock {
 public:
  explicit InstanceLock(int fd) : fd_(fd) {}
  InstanceLock(InstanceLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();

 private:
  int fd_;
};

// Runs the steps in order. On a start abort the message ("Datenverzeichnis: …",
// "Lock-Datei: …", "BRISEL laeuft bereits. Nur eine Instanz gleichzeitig
// erlaubt.") has been logged as "Start abgebrochen: …" and written to stderr;
// the caller exits with code 1.
Result<InstanceLock> prepare_process();

}  // namespace brisel::startup
