#pragma once
// Phone tests: the auth tests' Session (data directory per test, commands
// through the real dispatcher) over a copy of one vault set up per program,
// opened here with the keys captured at set-up so a test pays no Argon2 run
// of its own unless it pairs. The keyring is an in-memory store unless a test
// starts a real Secret Service (keyring.hpp).
#include <memory>
#include <string>

#include "auth/support.hpp"
#include "brisel/core/totp.hpp"
#include "commands/auth/phone_keys.hpp"
#include "platform/secret_store.hpp"

namespace brisel::test {

// A fixed clock in the middle of a 30-second step.
inline constexpr std::int64_t kNow = 1'800'000'015;
inline constexpr std::uint64_t kStep = kNow / core::kTotpStepSeconds;

// A session over a copy of the shared vault, unlocked, with an empty
// in-memory keyring and the clock at kNow.
class PhoneSession : public Session {
 public:
  PhoneSession();
  ~PhoneSession();
  // Opens the copied vault as an unlock would.
  void open_vault();
  void set_clock(std::int64_t unix_seconds);
  // create_phone_pairing with the right password; the answer.
  Json pair(const std::string& name);
  // The code the paired phone `pairing` shows at `step`.
  static std::string code(const Json& pairing, std::uint64_t step);

  std::shared_ptr<platform::MemorySecretStore> keyring = std::make_shared<platform::MemorySecretStore>();
};

}  // namespace brisel::test
