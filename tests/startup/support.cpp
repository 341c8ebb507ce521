/*
 * Gives tests a scratch folder, whole-file helpers and child processes whose output lands in
 * files. Both Child constructors just prepare arguments and environment, then hand over to
 * start(), which forks and keeps the write end of the stdin pipe. running(), wait() and
 * wait_for_output() go through reap(), which stores the exit status and captured output in
 * result_. A child that reads to end of input needs close_stdin() before wait(), the order
 * run_child() follows.
 */
#include "support.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace brisel::testing {

TempDir::TempDir() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string tmpl = (base / "brisel-test-XXXXXX").string();
  // mkdtemp fills in the X characters in place, so it gets the string's own buffer and tmpl holds
  // the real name afterwards.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Folders a test made read-only must be writable again to be removed.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // The bits are added before the iterator advances, because advancing is what opens this folder
    // to descend into it.
    if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

std::string read_file(const fs::path& p) {
  // A file that cannot be opened reads as an empty string, the same as an empty file.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& content) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
}

std::vector<std::string> list_dir(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

int count_of(const std::string& haystack, const std::string& needle) {
  int n = 0;
  // Matches do not overlap: "aa" counts twice in "aaaa". The needle must not be empty, since the
  // search advances by its length.
  for (auto pos = haystack.find(needle); pos != std::string::npos; pos = haystack.find(needle, pos + needle.size())) {
    ++n;
  }
  return n;
}

Child::Child(const std::string& mode, const fs::path& io_dir, const EnvChanges& env, const fs::path& program) {
  EnvChanges with_mode = env;
  with_mode.emplace("BRISEL_TEST_CHILD", mode);
  const fs::path exe = program.empty() ? fs::read_symlink("/proc/self/exe") : program;
  start({exe.string(), "--gtest_filter=ChildMode.Run"}, io_dir, std::move(with_mode));
}

Child::Child(const std::vector<std::string>& argv, const fs::path& io_dir, const EnvChanges& env) {
  EnvChanges without_mode = env;
  // The removal keeps a program started from within a child role from inheriting that role.
  // emplace leaves an entry the caller already set.
  without_mode.emplace("BRISEL_TEST_CHILD", std::nullopt);
  start(argv, io_dir, std::move(without_mode));
}

void Child::start(std::vector<std::string> args, const fs::path& io_dir, EnvChanges env) {
  static int counter = 0;
  const std::string stem = "child-" + std::to_string(++counter);
  out_path_ = io_dir / (stem + ".out");
  err_path_ = io_dir / (stem + ".err");

  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    const auto eq = kv.find('=');
    // Splitting at the first '=' keeps later ones in the value: "A=b=c" gives A and "b=c".
    if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : env) {
    if (v) {
      vars[k] = *v;
    } else {
      vars.erase(k);
    }
  }
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : vars) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  // Pointers are taken once env_strings is complete, because a growing vector would move its
  // strings.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int in_pipe[2];
  // Close-on-exec keeps the child from holding its own write end, which would prevent end of
  // input. The dup2 copies lack the flag and survive.
  if (pipe2(in_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const int out_fd = ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int err_fd = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in_pipe[0], STDIN_FILENO);
    dup2(out_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    execve(argv[0], argv.data(), envp.data());
    // Reached when execve fails; _exit skips the exit handlers and stdio buffers copied from the
    // parent.
    _exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_fd);
  ::close(err_fd);
  stdin_fd_ = in_pipe[1];
}

Child::~Child() {
  if (!result_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    wait();
  }
  close_stdin();
}

void Child::send(const std::string& text) {
  if (stdin_fd_ >= 0) (void)!::write(stdin_fd_, text.data(), text.size());
}

void Child::close_stdin() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  stdin_fd_ = -1;
}

bool Child::wait_for_output(const std::string& text) {
  for (int i = 0; i < 1000; ++i) {
    if (read_file(out_path_).find(text) != std::string::npos) return true;
    // Reads once more after the end, since the text may have arrived between the read above and
    // the exit.
    if (!running()) return read_file(out_path_).find(text) != std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Reaps the child (blocking or not); false while it still runs.
bool Child::reap(bool block) {
  if (result_) return true;
  int status = 0;
  if (waitpid(pid_, &status, block ? 0 : WNOHANG) == 0) return false;
  ChildResult res;
  res.exited = WIFEXITED(status);
  // A child exiting with 3 gives exit_code 3 and signal 0; one killed by SIGKILL gives -1 and 9.
  res.exit_code = res.exited ? WEXITSTATUS(status) : -1;
  res.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  res.out = read_file(out_path_);
  res.err = read_file(err_path_);
  result_ = res;
  return true;
}

bool Child::running() { return !reap(false); }

ChildResult Child::wait() {
  reap(true);
  return *result_;
}

ChildResult run_child(const std::string& mode, const fs::path& io_dir, const EnvChanges& env, const fs::path& program) {
  Child child(mode, io_dir, env, program);
  child.close_stdin();
  return child.wait();
}

}  // namespace brisel::testing
