#pragma once
// Command error texts. Every failure a command answers is one text that begins
// with a code ("E_VALIDATION: …"); a few are bare ("2FA_REQUIRED", the poison text).
#include <string>
#include <string_view>

namespace brisel {

inline constexpr std::string_view kPoisonText = "poisoned lock: another task failed inside";
inline constexpr std::string_view kDbNotOpen = "E_AUTH: database not open";
inline constexpr std::string_view kVaultLocked = "E_AUTH: vault locked";
inline constexpr std::string_view kKeyChanged =
    "E_CONFLICT: master password changed while this operation was pending \u2014 please retry";

// The typed command error some commands use internally; text() is the answer.
class AppError {
 public:
  enum class Kind { Db, Io, Crypto, Validation, NotFound, Conflict, Auth, Other };
  AppError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  static AppError db(std::string d) { return {Kind::Db, std::move(d)}; }
  static AppError io(std::string d) { return {Kind::Io, std::move(d)}; }
  static AppError crypto(std::string d) { return {Kind::Crypto, std::move(d)}; }
  static AppError validation(std::string d) { return {Kind::Validation, std::move(d)}; }
  static AppError not_found(std::string d) { return {Kind::NotFound, std::move(d)}; }
  static AppError conflict(std::string d) { return {Kind::Conflict, std::move(d)}; }
  static AppError auth(std::string d) { return {Kind::Auth, std::move(d)}; }
  static AppError other(std::string d) { return {Kind::Other, std::move(d)}; }
  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  std::string text() const;

 private:
  Kind kind_;
  std::string detail_;
};

}  // namespace brisel
