#pragma once
// The reliability tests' ground: a copy of the template vault opened into a
// session, a restart (close, open again: only what was committed is there),
// and a small file system of its own for the tests that fill the disk.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "auth/support.hpp"
#include "commands/auth/session.hpp"
#include "db/savepoint.hpp"

namespace brisel::test {

// A tmpfs of `mib` MiB mounted over `dir` while the object lives (root
// only; available() tells). Detached on every path, also when a test fails,
// so no mount outlives the program's temporary folder.
class SmallFs {
 public:
  SmallFs(const fs::path& dir, int mib) : dir_(dir) {
    if (::geteuid() != 0) return;
    const std::string options = "size=" + std::to_string(mib) + "m,mode=0700";
    mounted_ = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallFs() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  SmallFs(const SmallFs&) = delete;
  SmallFs& operator=(const SmallFs&) = delete;
  bool available() const { return mounted_; }

  // Writes a filler file until the file system refuses another byte.
  void fill() {
    FILE* f = std::fopen((dir_ / "filler").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string block(4096, 'f');
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
    }
    for (int i = 0; i < 4096 && std::fputc('f', f) != EOF && std::fflush(f) == 0; ++i) {
    }
    std::fclose(f);
    // Small files may still find room in a last page: take that too.
    for (int i = 0; i < 64; ++i) {
      FILE* g = std::fopen((dir_ / ("filler-" + std::to_string(i))).c_str(), "wb");
      if (!g) break;
      const bool full = std::fputc('f', g) == EOF || std::fflush(g) != 0;
      std::fclose(g);
      if (full) break;
    }
  }
  void free_space() {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir_, ec))
      if (e.path().filename().string().starts_with("filler")) fs::remove(e.path(), ec);
  }

 private:
  fs::path dir_;
  bool mounted_ = false;
};

#define SKIP_WITHOUT(small_fs) \
  if (!(small_fs).available()) GTEST_SKIP() << "needs root to mount a small tmpfs for a full disk"

// Public: the writers' table reaches it from its lambdas.
class VaultTest : public ::testing::Test {
 public:
  void TearDown() override { db::set_release_fault_for_tests({}); }

  // The template vault in the session's folder, opened as an unlock leaves it.
  void open_copy() {
    copy_template_into(s);
    open();
  }
  void open() {
    ASSERT_TRUE(commands::install_session(s.app, open_vault(live(), template_db_key()), template_field_key(), s.dir()));
  }
  // Close and open again: what was not committed is gone.
  void restart() {
    ASSERT_TRUE(commands::close_vault_session(s.app));
    open();
  }
  fs::path live() const { return s.dir() / "brisel.db"; }

  Json ok(const std::string& cmd, Json payload = Json::object()) {
    auto r = s.call(cmd, std::move(payload));
    EXPECT_TRUE(r) << cmd << ": " << r.error();
    return r ? *r : Json();
  }
  std::string create_tenant(const std::string& name) {
    return ok("create_tenant", args({{"input", {{"name", name}}}})).value("id", "");
  }
  std::vector<std::string> tenant_names() {
    std::vector<std::string> out;
    for (const auto& r : rows(s.conn(), "SELECT name FROM tenants ORDER BY name")) out.push_back(r[0]);
    return out;
  }
  bool has_tenant(const std::string& name) {
    for (const auto& n : tenant_names())
      if (n == name) return true;
    return false;
  }

  Session s;
};

}  // namespace brisel::test
