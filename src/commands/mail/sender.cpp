// The display name and address of a From header, split as mail programs
// write them.
#include "brisel/core/unicode.hpp"
#include "commands/mail/mail.hpp"

namespace brisel::commands {

SenderParts split_sender(std::string_view from) {
  SenderParts s;
  const auto lt = from.find('<');
  if (lt == std::string_view::npos) {
    s.address = core::trim_white_space(from);
    return s;
  }
  std::string name(core::trim_white_space(from.substr(0, lt)));
  const auto first = name.find_first_not_of('"');
  name = first == std::string::npos ? std::string() : name.substr(first, name.find_last_not_of('"') - first + 1);
  if (!name.empty()) s.name = std::move(name);
  std::string_view rest = from.substr(lt + 1);
  while (!rest.empty() && rest.back() == '>') rest.remove_suffix(1);
  std::string address(core::trim_white_space(rest));
  if (!address.empty()) s.address = std::move(address);
  return s;
}

}  // namespace brisel::commands
