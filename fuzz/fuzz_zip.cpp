// The ZIP layer on arbitrary bytes: the directory, every entry read in small
// pieces under a small bound, and entries named *.xml walked as XML streams.
#include <cstddef>
#include <cstdint>
#include <string>

#include "commands/import/readers/zip/xml_stream.hpp"
#include "commands/import/readers/zip/zip_archive.hpp"

namespace {
constexpr std::uint64_t kBound = 1u << 20;
constexpr std::size_t kMaxEntries = 64;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brisel::imports::zip;
  auto archive = Archive::open_memory(std::string(reinterpret_cast<const char*>(data), size));
  if (!archive) {
    if (archive.error().empty()) __builtin_trap();  // every failure is described
    return 0;
  }
  std::size_t seen = 0;
  for (const auto& name : archive->names()) {
    if (++seen > kMaxEntries) break;
    auto stream = archive->open_entry(name, kBound);
    if (!stream) continue;
    char buf[97];
    std::uint64_t total = 0;
    for (;;) {
      auto got = (*stream)->read(buf, sizeof buf);
      if (!got || *got == 0) break;
      if (*got > sizeof buf) __builtin_trap();
      total += *got;
      if (total > kBound) __builtin_trap();  // the bound holds
    }
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".xml") == 0) {
      auto entry = archive->open_entry(name, kBound);
      if (!entry) continue;
      auto xml = XmlStream::open(std::move(*entry));
      if (!xml) continue;
      for (std::size_t guard = 0; guard < 100000; ++guard) {
        auto more = xml->next();
        if (!more || !*more) break;
        (void)xml->attribute("r");
      }
    }
  }
  return 0;
}
