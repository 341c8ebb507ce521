// A fetched mail on arbitrary bytes: the MIME parse, its text and HTML bodies
// (the HTML through the sanitiser, as the ingest stores it), every
// attachment's name as it is stored and its decoded content.
#include <cstddef>
#include <cstdint>
#include <span>

#include "commands/mail/mail.hpp"
#include "commands/stored_files/stored_files.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brisel::commands;
  auto mail = parse_mail(std::span(data, size));
  if (!mail) return 0;
  if (mail->html) (void)sanitize_html(*mail->html);
  for (std::size_t i = 0; i < mail->attachments.size(); ++i) {
    (void)sanitize_file_name(mail->attachments[i].file_name);
    std::size_t bytes = 0;
    (void)mail->write_attachment(i, [&](std::span<const std::uint8_t> chunk) {
      bytes += chunk.size();
      return 0;
    });
  }
  return 0;
}
