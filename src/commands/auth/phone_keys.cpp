/*
 * Derives the two keys behind the phone unlock. One seals the phone secret and combines a random
 * keyring secret with the machine identifier; the other is made from the phone secret alone and
 * wraps the vault's keys. An unlock therefore needs the first key to open the phone secret before
 * it can derive the second.
 */
#include "commands/auth/phone_keys.hpp"

#include <string>
#include <vector>

#include "brisel/core/crypto.hpp"
#include "commands/auth/helpers.hpp"
#include "logging.hpp"
#include "platform/machine_id.hpp"
#include "platform/secret_store.hpp"

namespace brisel::commands::auth {
namespace {

constexpr std::string_view kLogTarget = "brisel_lib::commands::auth::phone";
constexpr std::string_view kMachineSecretLabel = "BRISEL: Geraeteschluessel der Smartphone-Entsperrung";

Result<core::SecretBytes> keyring_secret(MachineSecret mode) {
  auto store = platform::secret_store();
  auto found = store->lookup(kMachineSecretName);
  if (!found) {
    logging::warn(kLogTarget, "Schluesselbund nicht erreichbar: {}", found.error());
    return fail(std::string(kNoKeyring));
  }
  if (*found) {
    // An entry of another length, say 31 bytes, is refused under MustExist; under CreateIfMissing
    // the code falls through and stores a fresh one under the same name.
    if ((*found)->vec().size() == kMachineSecretLen) return std::move(**found);
    logging::warn(kLogTarget, "Geraeteschluessel im Schluesselbund hat eine falsche Laenge");
    if (mode == MachineSecret::MustExist) return fail(std::string(kPhoneSecretUndecryptable));
  } else if (mode == MachineSecret::MustExist) {
    return fail(std::string(kPhoneSecretUndecryptable));
  }
  core::SecretBytes fresh(core::random_vector(kMachineSecretLen));
  // Must succeed before the secret is used: a key made from an unsaved secret could not be derived
  // again.
  if (auto stored = store->store(kMachineSecretName, kMachineSecretLabel, fresh.span()); !stored) {
    logging::warn(kLogTarget, "Geraeteschluessel nicht im Schluesselbund gespeichert: {}", stored.error());
    return fail(std::string(kNoKeyring));
  }
  return fresh;
}

}  // namespace

Result<core::Key32> machine_pairing_key(MachineSecret mode) {
  BRISEL_TRY(auto secret, keyring_secret(mode));
  const std::string identifier = platform::machine_identifier();
  // Label first, then identifier: another order, or a changed identifier, gives a different key.
  std::vector<std::uint8_t> data(kMachineKeyLabel.begin(), kMachineKeyLabel.end());
  data.insert(data.end(), identifier.begin(), identifier.end());
  auto mac = core::hmac_sha256(secret.span(), data);
  core::Key32 key(mac);
  // The key holds its own copy, so the plain array is wiped.
  core::secure_zero(mac.data(), mac.size());
  return key;
}

core::Key32 derive_phone_wrap_key(std::span<const std::uint8_t> secret) {
  std::vector<std::uint8_t> buffer;
  buffer.reserve(kPhoneWrapLabel.size() + secret.size());  // no copy of the secret left behind by a regrowth
  buffer.insert(buffer.end(), kPhoneWrapLabel.begin(), kPhoneWrapLabel.end());
  // For a 20-byte secret the hash covers 32 + 20 = 52 bytes.
  buffer.insert(buffer.end(), secret.begin(), secret.end());
  const core::SecretBytes data(std::move(buffer));
  auto digest = core::sha256(data.span());
  core::Key32 key(digest);
  core::secure_zero(digest.data(), digest.size());
  return key;
}

std::optional<std::string> find_phone_unlock_device_id(const nlohmann::json& meta) {
  if (const auto* id = member_text(meta, "phone_unlock_device_id")) return *id;
  return std::nullopt;
}

}  // namespace brisel::commands::auth
