/*
 * Keeps named byte secrets behind one interface, either in the desktop's Secret Service through
 * libsecret or in a map in memory. secret_store() hands out the process-wide store and creates the
 * libsecret one on first use, unless set_secret_store has put another in place before. Callers
 * share ownership, so a store that is replaced lives on until its last user lets go.
 */
#include "platform/secret_store.hpp"

#include <libsecret/secret.h>

#include "brisel/core/codec.hpp"

namespace brisel::platform {
namespace {

// One string attribute `name`; the rest of the table stays zero (its end mark).
const SecretSchema kSchema = [] {
  SecretSchema schema{};
  // libsecret matches this name in lookups as well, so items stored under another name would no
  // longer be found.
  schema.name = "org.brisel.Brisel.Secret";
  schema.flags = SECRET_SCHEMA_NONE;
  schema.attributes[0] = {"name", SECRET_SCHEMA_ATTRIBUTE_STRING};
  return schema;
}();

// Takes ownership of `error`; the message is copied before the error that holds it is freed.
std::string take_error(GError* error) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown Secret Service error";
  if (error != nullptr) g_error_free(error);
  return text;
}

class LibsecretStore final : public SecretStore {
 public:
  Result<std::optional<core::SecretBytes>> lookup(std::string_view name) override {
    const std::string key(name);
    GError* error = nullptr;
    // The attribute list is variadic: the names must match the schema, and the final nullptr ends
    // it.
    gchar* value = secret_password_lookup_sync(&kSchema, nullptr, &error, "name", key.c_str(), nullptr);
    // Tested before the value, since a null value alone means only that there is no such item,
    // which is a success with an empty optional.
    if (error != nullptr) {
      if (value != nullptr) secret_password_free(value);
      return fail(take_error(error));
    }
    if (value == nullptr) return std::optional<core::SecretBytes>();
    auto bytes = core::base64_decode(value);
    secret_password_free(value);  // overwrites the text before freeing it
    if (!bytes) return fail("the keyring item '" + key + "' is not Base64");
    return std::optional<core::SecretBytes>(core::SecretBytes(std::move(*bytes)));
  }

  Status store(std::string_view name, std::string_view label, std::span<const std::uint8_t> secret) override {
    const std::string key(name);
    const std::string shown(label);
    // The keyring call takes a zero-terminated string, which raw bytes containing a zero would cut
    // short; hence Base64. An item with the same attributes is replaced.
    std::string text = core::base64_encode(secret);
    GError* error = nullptr;
    const gboolean ok = secret_password_store_sync(&kSchema, SECRET_COLLECTION_DEFAULT, shown.c_str(), text.c_str(),
                                                   nullptr, &error, "name", key.c_str(), nullptr);
    // Wiped before either error return, so the encoded secret is cleared on failure too.
    core::secure_zero(text.data(), text.size());
    if (error != nullptr) return fail(take_error(error));
    if (!ok) return fail("the keyring refused to store '" + key + "'");
    return {};
  }
};

std::mutex g_store_mutex;
std::shared_ptr<SecretStore> g_store;

}  // namespace

std::unique_ptr<SecretStore> make_libsecret_store() { return std::make_unique<LibsecretStore>(); }

MemorySecretStore::~MemorySecretStore() {
  // The map frees its buffers without clearing them, so the bytes are overwritten first.
  for (auto& [name, bytes] : items_) core::secure_zero(bytes.data(), bytes.size());
}

Result<std::optional<core::SecretBytes>> MemorySecretStore::lookup(std::string_view name) {
  std::lock_guard<std::mutex> g(mutex_);
  if (!reachable_) return fail("no Secret Service on this session bus");
  const auto it = items_.find(name);
  if (it == items_.end()) return std::optional<core::SecretBytes>();
  return std::optional<core::SecretBytes>(core::SecretBytes(it->second));
}

Status MemorySecretStore::store(std::string_view name, std::string_view, std::span<const std::uint8_t> secret) {
  std::lock_guard<std::mutex> g(mutex_);
  if (!reachable_) return fail("no Secret Service on this session bus");
  auto& slot = items_[std::string(name)];
  // The old bytes are wiped before assign, which may move to a larger buffer and free this one as
  // it is. For a new name the slot is still empty.
  core::secure_zero(slot.data(), slot.size());
  slot.assign(secret.begin(), secret.end());
  return {};
}

void MemorySecretStore::set_reachable(bool reachable) {
  std::lock_guard<std::mutex> g(mutex_);
  // The items stay in place, so they can be looked up again once the store is reachable.
  reachable_ = reachable;
}

std::size_t MemorySecretStore::size() {
  std::lock_guard<std::mutex> g(mutex_);
  return items_.size();
}

std::shared_ptr<SecretStore> secret_store() {
  std::lock_guard<std::mutex> g(g_store_mutex);
  // Also runs after set_secret_store was given a null pointer, which thus brings back a libsecret
  // store.
  if (!g_store) g_store = make_libsecret_store();
  return g_store;
}

void set_secret_store(std::shared_ptr<SecretStore> store) {
  std::lock_guard<std::mutex> g(g_store_mutex);
  g_store = std::move(store);
}

}  // namespace brisel::platform
