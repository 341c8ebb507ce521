// The encrypted export opens every password and note it exports: once the
// file is written, none of them may be left readable in the process, in
// freed memory least of all. The test searches the process's own writable
// memory (the heap, the arenas and the threads' stacks, not the main stack
// the search runs on) for the opened values.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <fstream>
#include <iterator>

#include "brisel/core/secret.hpp"
#include "brisel/core/wipe.hpp"
#include "commands/export/export.hpp"
#include "export_fixture.hpp"

namespace brisel::test {
namespace {

constexpr int kCredentials = 300;
// Each password and note carries its marker past its first 16 bytes: a freed
// block's first 16 bytes are overwritten by the allocator's list pointers,
// the rest stays as it was.
constexpr char kPasswordMarker[] = "Qv7Pw";
constexpr char kNoteMarker[] = "Qv7Nt";
constexpr const char* kExportPassword = "Exportpasswort-2026";

// Occurrences of `needle` in the process's writable private memory other
// than the main thread's stack. The memory is read through /proc/self/mem
// into a buffer on that stack (a mapping going away meanwhile ends its read
// instead of the process), and the maps line by line, so the search itself
// allocates nothing that could hold a needle.
int count_in_memory(std::string_view needle) {
  std::FILE* maps = std::fopen("/proc/self/maps", "r");
  const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  int found = 0;
  char line[512];
  static constexpr std::size_t kChunk = 1 << 16;
  char buf[kChunk];
  while (maps != nullptr && mem >= 0 && std::fgets(line, sizeof line, maps) != nullptr) {
    unsigned long begin = 0, end = 0, offset = 0, inode = 0;
    char perms[5] = {};
    char device[16] = {};
    char path[256] = {};
    const int fields =
        std::sscanf(line, "%lx-%lx %4s %lx %15s %lu %255s", &begin, &end, perms, &offset, device, &inode, path);
    if (fields < 6 || perms[0] != 'r' || perms[1] != 'w' || perms[3] != 'p') continue;
    if (fields == 7 && std::strcmp(path, "[heap]") != 0) continue;  // files, [stack], [vvar] …
    // Chunks overlap by the needle's length less one; a hit is counted in
    // the chunk where it starts before the overlap, or in the region's last.
    for (unsigned long at = begin; at < end;) {
      const auto want = static_cast<std::size_t>(std::min<unsigned long>(kChunk, end - at));
      const ssize_t got = ::pread(mem, buf, want, static_cast<off_t>(at));
      if (got <= 0) break;
      const auto n = static_cast<std::size_t>(got);
      const bool last = at + n >= end || n < needle.size();
      const std::size_t counted = last ? n : n - (needle.size() - 1);
      for (const char* p = buf; p + needle.size() <= buf + n;) {
        const void* hit = ::memmem(p, static_cast<std::size_t>(buf + n - p), needle.data(), needle.size());
        if (hit == nullptr) break;
        const char* h = static_cast<const char*>(hit);
        if (static_cast<std::size_t>(h - buf) < counted) ++found;
        p = h + 1;
      }
      if (last) break;
      at += counted;
    }
  }
  if (mem >= 0) ::close(mem);
  if (maps != nullptr) std::fclose(maps);
  return maps == nullptr || mem < 0 ? -1 : found;
}

class ExportMemory : public ExportVault {
 protected:
  // Credentials whose password and note are sealed straight from a stack
  // buffer that is zeroed afterwards: the vault holds them, the heap not.
  void seed_credentials() {
    for (int i = 0; i < kCredentials; ++i) {
      char password[32];
      char note[64];
      std::snprintf(password, sizeof password, "Schluessel-Nr-%04d-%s", i, kPasswordMarker);
      std::snprintf(note, sizeof note, "Notiz zum Zugang Nummer %04d: %s Ende", i, kNoteMarker);
      auto sealed_password =
          core::encrypt_bytes(std::span(reinterpret_cast<const std::uint8_t*>(password), std::strlen(password)), key_);
      auto sealed_note =
          core::encrypt_bytes(std::span(reinterpret_cast<const std::uint8_t*>(note), std::strlen(note)), key_);
      core::secure_zero(password, sizeof password);
      core::secure_zero(note, sizeof note);
      ASSERT_TRUE(sealed_password && sealed_note);
      put("INSERT INTO credentials (id, tenant_id, name, username, password_encrypted, notes_encrypted) VALUES (?1, "
          "'t1', ?2, 'admin', ?3, ?4)",
          "c" + std::to_string(i), "Zugang " + std::to_string(i), *sealed_password, *sealed_note);
    }
  }
};

TEST_F(ExportMemory, AnEncryptedExportLeavesNoOpenedPasswordOrNoteInTheProcess) {
  seed_credentials();
  ASSERT_EQ(count_in_memory(kPasswordMarker), 0) << "the fixture itself left a password in the heap";
  ASSERT_EQ(count_in_memory(kNoteMarker), 0) << "the fixture itself left a note in the heap";

  commands::exports::ExportOptions options;
  options.include_credentials = true;
  options.passwords_mode = "cleartext";
  auto written = commands::exports::export_data_encrypted(app_, options, kExportPassword);
  ASSERT_TRUE(written) << written.error();

  EXPECT_EQ(count_in_memory(kPasswordMarker), 0);
  EXPECT_EQ(count_in_memory(kNoteMarker), 0);

  // The file holds them all, so the search would have found them.
  std::ifstream in(written->get<std::string>(), std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto opened = commands::exports::read_encrypted_export(bytes, kExportPassword);
  ASSERT_TRUE(opened) << opened.error();
  std::string& file = *opened;
  int in_file = 0;
  for (std::size_t at = file.find(kPasswordMarker); at != std::string::npos; at = file.find(kPasswordMarker, at + 1))
    ++in_file;
  EXPECT_EQ(in_file, kCredentials);
  core::wipe_string(file);
}

}  // namespace
}  // namespace brisel::test
