#pragma once
// Temporary folders, small file helpers and child processes for the start-up
// tests. A child is this test program run again with BRISEL_TEST_CHILD set:
// the test ChildMode.Run then performs that role (see child_modes.cpp).
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace brisel::testing {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

std::string read_file(const fs::path& p);
void write_file(const fs::path& p, const std::string& content);
// Names in the folder, sorted.
std::vector<std::string> list_dir(const fs::path& dir);
int count_of(const std::string& haystack, const std::string& needle);

// Environment changes for a child: a value sets, std::nullopt removes.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

struct ChildResult {
  bool exited = false;
  int exit_code = -1;
  int signal = 0;
  std::string out;
  std::string err;
};

class Child {
 public:
  // Starts `program` (default: this test program) in role `mode`; stdout and
  // stderr go to files in `io_dir`; stdin is a pipe kept open until
  // close_stdin().
  Child(const std::string& mode, const fs::path& io_dir, const EnvChanges& env = {},
        const fs::path& program = {});
  // Any program with its arguments (argv[0] is the program's path).
  Child(const std::vector<std::string>& argv, const fs::path& io_dir, const EnvChanges& env = {});
  ~Child();
  void send(const std::string& text);
  void close_stdin();
  // Waits until the child's stdout contains `text` (or it ends); true if seen.
  bool wait_for_output(const std::string& text);
  bool running();
  ChildResult wait();

 private:
  void start(std::vector<std::string> argv, const fs::path& io_dir, EnvChanges env);
  bool reap(bool block);
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  fs::path out_path_;
  fs::path err_path_;
  std::optional<ChildResult> result_;
};

// Runs a child to its end with stdin closed.
ChildResult run_child(const std::string& mode, const fs::path& io_dir, const EnvChanges& env = {},
                      const fs::path& program = {});

}  // namespace brisel::testing
