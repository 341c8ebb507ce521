// Filing a mail sender under the tenant whose contact address it matches.
#include <set>

#include "brisel/core/unicode.hpp"
#include "brisel/core/wipe.hpp"
#include "commands/tenants/tenants.hpp"
#include "db/field_key.hpp"
#include "logging.hpp"

namespace brisel::commands {
namespace {

constexpr std::string_view kLog = "brisel_lib::commands::tenants::contact_pii";

// Public free-mail providers: a shared domain there says nothing about the customer.
constexpr std::string_view FREE_MAIL_DOMAINS[] = {
    "gmail.com",     "googlemail.com", "outlook.com", "outlook.de", "hotmail.com", "hotmail.de", "live.com",
    "live.de",       "msn.com",        "yahoo.com",   "yahoo.de",   "icloud.com",  "me.com",     "mac.com",
    "aol.com",       "gmx.de",         "gmx.net",     "gmx.at",     "gmx.ch",      "web.de",     "t-online.de",
    "freenet.de",    "posteo.de",      "mailbox.org", "protonmail.com", "proton.me"};
// Pins the length of the list: adding or removing a provider must change this number too, or the
// build stops.
static_assert(std::size(FREE_MAIL_DOMAINS) == 26);

// Compares whole names byte for byte, so the domain must already be lower-cased and trimmed, as
// tenant_of does. A subdomain such as "mail.gmx.de" does not count as free mail.
bool is_free_mail(std::string_view domain) {
  for (auto d : FREE_MAIL_DOMAINS)
    if (d == domain) return true;
  return false;
}

}  // namespace

std::optional<SenderDirectory> SenderDirectory::load(db::Connection& conn, const core::Key32& key) {
  auto st = conn.prepare(
      "SELECT id, contact_email, contact_email_encrypted FROM tenants "
      "WHERE contact_email IS NOT NULL OR contact_email_encrypted IS NOT NULL");
  if (!st) return std::nullopt;
  SenderDirectory dir;
  for (;;) {
    auto row = st->step();
    // A failing step discards what was read so far. With half the tenants missing, an address
    // shared by two of them could look unique and file mail under the wrong one.
    if (!row) return std::nullopt;
    if (!*row) break;
    if (st->column_type(0) != db::ColumnType::Text) continue;
    const auto t1 = st->column_type(1), t2 = st->column_type(2);
    // A row with an unexpected type is skipped, unlike a failed read, which gives up the whole
    // load.
    if ((t1 != db::ColumnType::Text && t1 != db::ColumnType::Null) ||
        (t2 != db::ColumnType::Blob && t2 != db::ColumnType::Null))
      continue;
    std::optional<std::vector<std::uint8_t>> blob;
    if (t2 == db::ColumnType::Blob) blob = st->column_blob(2);
    auto contact = db::decrypt_text_or_fallback(blob, st->column_text(1), key);
    if (!contact) continue;
    // tenant_of normalises the sender in the same way, so the stored addresses can be compared
    // byte for byte.
    std::string norm = lower_unicode(core::trim_white_space(*contact));
    // The opened text is no longer needed once norm exists; norm itself is wiped with the
    // directory.
    core::wipe_string(*contact);
    if (norm.empty()) continue;
    dir.contacts_.emplace_back(*st->column_text(0), std::move(norm));
  }
  return dir;
}

// The strings are overwritten first, because clear() frees their memory without erasing it.
void SenderDirectory::wipe() {
  for (auto& c : contacts_) core::wipe_string(c.second);
  contacts_.clear();
}

// The old addresses are wiped before they are replaced, which a defaulted move assignment would
// not do. Without the self check, assigning a directory to itself would empty it.
SenderDirectory& SenderDirectory::operator=(SenderDirectory&& other) noexcept {
  if (this != &other) {
    wipe();
    contacts_ = std::move(other.contacts_);
  }
  return *this;
}

SenderDirectory::~SenderDirectory() { wipe(); }

std::optional<std::string> SenderDirectory::tenant_of(std::string_view sender) const {
  const std::string address = lower_unicode(core::trim_white_space(sender));
  if (address.empty()) return std::nullopt;
  std::vector<const std::string*> exact;
  for (const auto& [id, contact] : contacts_)
    if (contact == address) exact.push_back(&id);
  if (exact.size() == 1) return *exact.front();
  // An address shared by several tenants ends the search here; the domain could not tell them
  // apart either.
  if (exact.size() > 1) {
    logging::warn(kLog, "Ticket-Zuordnung: contact_email mehrdeutig ({} Mandanten) \u2014 keine Auto-Zuordnung",
                  exact.size());
    return std::nullopt;
  }

  const auto at = address.rfind('@');
  if (at == std::string::npos) return std::nullopt;
  const std::string domain(core::trim_white_space(address.substr(at + 1)));
  if (domain.empty() || is_free_mail(domain)) return std::nullopt;
  const std::string suffix = "@" + domain;
  std::set<std::string> tenants;
  for (const auto& [id, contact] : contacts_)
    if (contact.ends_with(suffix)) tenants.insert(id);
  if (tenants.size() == 1) return *tenants.begin();
  if (tenants.size() > 1)
    logging::warn(kLog, "Ticket-Zuordnung: Domain mehrdeutig ({} Mandanten) \u2014 keine Auto-Zuordnung",
                  tenants.size());
  return std::nullopt;
}

std::optional<std::string> assign_tenant_from_sender(db::Connection& conn, const core::Key32& key,
                                                     std::string_view sender) {
  // A blank sender never needs the addresses opened.
  if (core::trim_white_space(sender).empty()) return std::nullopt;
  // Opens the contact addresses anew for this one sender; SenderLookups keeps them for a run of
  // many.
  auto dir = SenderDirectory::load(conn, key);
  if (!dir) return std::nullopt;
  return dir->tenant_of(sender);
}

std::optional<std::string> SenderLookups::tenant_of(std::string_view sender) {
  if (!directory_) {
    auto key = require_field_key(state_);
    if (!key) return std::nullopt;
    auto db = state_.db.lock();
    if (!db || !**db) return std::nullopt;
    // A failed load leaves directory_ empty, so the next lookup tries again. After a successful
    // one, changes to contact addresses are not seen until a new SenderLookups is made.
    directory_ = SenderDirectory::load(***db, *key);
    if (!directory_) return std::nullopt;
  }
  return directory_->tenant_of(sender);
}

// A missing field key, a closed vault and an unmatched sender all give none, so the caller cannot
// tell them apart.
std::optional<std::string> lookup_sender_tenant(AppState& state, std::string_view sender) {
  auto key = require_field_key(state);
  if (!key) return std::nullopt;
  auto db = state.db.lock();
  if (!db || !**db) return std::nullopt;
  return assign_tenant_from_sender(***db, *key, sender);
}

}  // namespace brisel::commands
