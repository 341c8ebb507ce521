// The machine identifier behind the phone's machine key.
#include <gtest/gtest.h>

#include "db/test_vault.hpp"
#include "platform/machine_id.hpp"

namespace brisel::test {
namespace {

// Unreadable files are skipped and surrounding whitespace is cut. With no readable file the result
// is host name, hyphen and data directory, so an empty host with "/d" gives "-/d". Repeated calls
// must agree, because the key that seals the phone's secret is derived from this text.
TEST(MachineId, FirstReadableSourceTrimmed) {
  TempDir dir;
  write_file(dir / "first", "  4c4c4544004d3510804cb4c04f4d3332\n");
  write_file(dir / "second", "second-id");
  const fs::path missing = dir / "missing";
  EXPECT_EQ(platform::machine_identifier_from({dir / "first", dir / "second"}, "host", "/data"),
            "4c4c4544004d3510804cb4c04f4d3332");
  EXPECT_EQ(platform::machine_identifier_from({missing, dir / "second"}, "host", "/data"), "second-id");
  EXPECT_EQ(platform::machine_identifier_from({missing, missing}, "werkstatt-pc", "/home/jo/brisel-data"),
            "werkstatt-pc-/home/jo/brisel-data");
  EXPECT_EQ(platform::machine_identifier_from({}, "", "/d"), "-/d");
  EXPECT_EQ(platform::machine_identifier(), platform::machine_identifier());
}

}  // namespace
}  // namespace brisel::test
