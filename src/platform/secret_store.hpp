#pragma once
// Named secrets kept outside the data directory, in the desktop user's
// keyring. Whoever can read the data folder (a backup, a copied disk, another
// account) does not get them; the logged-in user's session does.
//
// Two stores: the user's Secret Service keyring through libsecret (items of
// the schema "org.brisel.Brisel.Secret" with one attribute `name`, the value
// the Base64 text of the secret bytes) and an in-memory one for tests.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brisel/core/secret.hpp"
#include "result.hpp"

namespace brisel::platform {

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The secret stored under `name`; nullopt when the store holds none. An
  // error (a text for the log) when the store cannot be reached.
  virtual Result<std::optional<core::SecretBytes>> lookup(std::string_view name) = 0;
  // Stores (or replaces) the secret under `name`; `label` is what keyring
  // managers show the user.
  virtual Status store(std::string_view name, std::string_view label, std::span<const std::uint8_t> secret) = 0;
};

// The user's Secret Service keyring on the D-Bus session bus.
std::unique_ptr<SecretStore> make_libsecret_store();

// Secrets in process memory; unreachable, it answers like a session without
// a Secret Service.
class MemorySecretStore : public SecretStore {
 public:
  ~MemorySecretStore() override;
  Result<std::optional<core::SecretBytes>> lookup(std::string_view name) override;
  Status store(std::string_view name, std::string_view label, std::span<const std::uint8_t> secret) override;
  void set_reachable(bool reachable);
  std::size_t size();

 private:
  std::mutex mutex_;
  bool reachable_ = true;
  std::map<std::string, std::vector<std::uint8_t>, std::less<>> items_;
};

// The store the commands use: the libsecret one unless a test replaced it.
std::shared_ptr<SecretStore> secret_store();
// nullptr puts the libsecret store back.
void set_secret_store(std::shared_ptr<SecretStore> store);

}  // namespace brisel::platform
