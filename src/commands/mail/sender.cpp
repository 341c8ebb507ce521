// The display name and address of a From header, split as mail programs
// write them.
#include "commands/mail/mail.hpp"
#include "commands/tenants/tenants.hpp"

namespace brisel::commands {

SenderParts split_sender(std::string_view from) {
  SenderParts s;
  const auto lt = from.find('<');
  if (lt == std::string_view::npos) {
    s.address = trim_unicode(from);
    return s;
  }
  std::string name = trim_unicode(from.substr(0, lt));
  const auto first = name.find_first_not_of('"');
  name = first == std::string::npos ? std::string() : name.substr(first, name.find_last_not_of('"') - first + 1);
  if (!name.empty()) s.name = std::move(name);
  std::string_view rest = from.substr(lt + 1);
  while (!rest.empty() && rest.back() == '>') rest.remove_suffix(1);
  std::string address = trim_unicode(rest);
  if (!address.empty()) s.address = std::move(address);
  return s;
}

}  // namespace brisel::commands
