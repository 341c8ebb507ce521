#pragma once
// The error of opening, creating and migrating a vault database. Callers pass
// it on as text(), each with the prefix its command documents.
#include <string>

#include <tl/expected.hpp>

namespace brisel::db {

class DbError {
 public:
  enum class Kind { Sqlite, WrongPassword, Io, Message, BackupFailed };

  static DbError sqlite(std::string engine_text) { return {Kind::Sqlite, std::move(engine_text)}; }
  static DbError wrong_password() { return {Kind::WrongPassword, {}}; }
  static DbError io(std::string os_text) { return {Kind::Io, std::move(os_text)}; }
  static DbError message(std::string text) { return {Kind::Message, std::move(text)}; }
  static DbError backup_failed(std::string text) { return {Kind::BackupFailed, std::move(text)}; }

  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  // "Datenbankfehler: …", "Falsches Master-Passwort", "IO-Fehler: …", the
  // message itself, "Pre-Migration-Backup fehlgeschlagen: …".
  std::string text() const {
    switch (kind_) {
      case Kind::Sqlite: return "Datenbankfehler: " + detail_;
      case Kind::WrongPassword: return "Falsches Master-Passwort";
      case Kind::Io: return "IO-Fehler: " + detail_;
      case Kind::Message: return detail_;
      case Kind::BackupFailed: return "Pre-Migration-Backup fehlgeschlagen: " + detail_;
    }
    return detail_;
  }

 private:
  DbError(Kind k, std::string d) : kind_(k), detail_(std::move(d)) {}
  Kind kind_;
  std::string detail_;
};

template <class T>
using DbResult = tl::expected<T, DbError>;
using DbStatus = tl::expected<void, DbError>;

}  // namespace brisel::db
