// The phone unlock against a real Secret Service: a private D-Bus session bus
// with gnome-keyring-daemon on it (its login keyring unlocked with a password
// fed on stdin), reached through libsecret as the application reaches the
// user's keyring. Without the daemons these tests fail; they never skip.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "support.hpp"

extern char** environ;

namespace brisel::test {
namespace {

using commands::auth::kMachineSecretName;
using commands::auth::kNoKeyring;

constexpr const char* kChildVariable = "BRISEL_PHONE_TEST_CHILD";

// A pid below 0 means that nothing was started. Both descriptors are this process's ends of the
// pipes, one to write to the child and one to read from it. The struct closes nothing, so that is
// left to the code that called spawn().
struct Child {
  pid_t pid = -1;
  int stdin_fd = -1;
  int stdout_fd = -1;
};

// Starts `argv` with `env`; the child is ended by the kernel when this
// process ends (so the bus outlives every connection made to it).
Child spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  int in[2];
  int out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) return {};
  // The argument and environment arrays are built before the fork, so the child allocates no
  // memory between fork and execve. They only point into the caller's strings, which outlive the
  // call.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  // Taken before the fork for the check in the child. The death signal covers only a parent that
  // dies after prctl, so a parent that was gone earlier has to be noticed another way.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // A different parent id means the starter died before the signal was armed. Without this exit
    // the daemon would run on with nobody to end it.
    if (::getppid() != parent) ::_exit(127);
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::close(in[1]);
    ::close(out[0]);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  // A failed fork passes its -1 on in pid. A failed execve is not visible here: that child exits
  // with 127, which launch() notices as an empty address line from the bus or through waitpid for
  // the keyring daemon.
  return {pid, in[1], out[0]};
}

// Reads single bytes so that nothing behind the newline is taken out of the pipe. It blocks until
// a newline, end of input or an error, and returns what came before; an empty result means that
// the writer ended or printed a blank line.
std::string read_line(int fd) {
  std::string line;
  char c = 0;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

// Searches fixed directories, not PATH, and returns the first executable match, or an empty string
// when there is none.
std::string program(const char* name) {
  for (const char* dir : {"/usr/bin/", "/bin/", "/usr/local/bin/"}) {
    const std::string path = std::string(dir) + name;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

// Asks the bus through a separate dbus-send process, so this process opens no bus connection while
// it polls. If dbus-send fails, its standard output lacks the expected text and the answer is
// false, which launch() treats as "not yet".
bool secrets_name_owned(const std::string& address) {
  // The quotes keep the shell from splitting the address, which comes from the daemon and may hold
  // characters such as a semicolon.
  const std::string cmd = "DBUS_SESSION_BUS_ADDRESS='" + address +
                          "' dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                          "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return false;
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  ::pclose(p);
  return out.find("boolean true") != std::string::npos;
}

// The bus and the keyring daemon, once per program.
class SecretService {
 public:
  // The bus address, or why the service could not be started.
  static Result<std::string> start() {
    // The outcome is kept, failure included. With a broken setup the first caller waits for the
    // timeout and later callers get the same error at once.
    static Result<std::string> started = [] { return instance().launch(); }();
    return started;
  }

 private:
  static SecretService& instance() {
    static SecretService s;
    return s;
  }

  Result<std::string> launch() {
    const std::string dbus = program("dbus-daemon");
    const std::string keyring = program("gnome-keyring-daemon");
    // dbus-send is not started in this method, but the polling below depends on it. Without this
    // check its absence would look like a keyring daemon that never took its name.
    if (dbus.empty() || keyring.empty() || program("dbus-send").empty()) {
      return fail("dbus-daemon, dbus-send or gnome-keyring-daemon is not installed (scripts/setup installs them)");
    }
    for (const char* sub : {"home", "data", "config", "run"}) fs::create_directories(dir_ / sub);
    ::chmod((dir_ / "run").c_str(), 0700);
    // A bus of our own without service activation: nothing but the daemon
    // started below can answer for the secrets name.
    write_file(dir_ / "bus.conf",
               "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:path=" +
                   (dir_ / "bus").string() +
                   "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
                   "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    // This is the whole environment the daemons get, since execve inherits nothing else. Home and
    // XDG directories point into the temporary directory, which keeps the user's own keyring files
    // out of the tests.
    const std::vector<std::string> base_env = {"PATH=/usr/bin:/bin", "HOME=" + (dir_ / "home").string(),
                                               "XDG_DATA_HOME=" + (dir_ / "data").string(),
                                               "XDG_CONFIG_HOME=" + (dir_ / "config").string(),
                                               "XDG_RUNTIME_DIR=" + (dir_ / "run").string()};
    // With --nofork the pid from spawn() stays that of the bus, so the death signal reaches it.
    // The address goes to descriptor 1, the pipe that read_line() reads next.
    const Child bus = spawn({dbus, "--config-file=" + (dir_ / "bus.conf").string(), "--nofork", "--print-address=1"},
                            base_env);
    if (bus.pid < 0) return fail("dbus-daemon could not be started");
    ::close(bus.stdin_fd);
    const std::string address = read_line(bus.stdout_fd);
    if (address.empty()) return fail("dbus-daemon printed no address");

    auto env = base_env;
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + address);
    // In the foreground the daemon keeps the pid that waitpid checks below. It reads the unlock
    // password from stdin, so the descriptor is closed after the write to mark the end of the
    // input.
    const Child daemon = spawn({keyring, "--foreground", "--unlock", "--components=secrets"}, env);
    if (daemon.pid < 0) return fail("gnome-keyring-daemon could not be started");
    const std::string password = "Schluesselbund-Test-Passwort";
    if (::write(daemon.stdin_fd, password.data(), password.size()) != static_cast<ssize_t>(password.size())) {
      return fail("the keyring password could not be handed to gnome-keyring-daemon");
    }
    ::close(daemon.stdin_fd);
    // 150 rounds with a pause of 100 ms make the 15 s of the message, plus the time dbus-send
    // takes. The name is tested before the exit check, and that check saves waiting out the full
    // time for a daemon that has already died.
    for (int i = 0; i < 150; ++i) {
      if (secrets_name_owned(address)) return address;
      int status = 0;
      if (::waitpid(daemon.pid, &status, WNOHANG) == daemon.pid) {
        // This is the raw wait status, not the exit code: on Linux an exit with 127 appears as 127
        // * 256 = 32512.
        return fail("gnome-keyring-daemon ended at start (status " + std::to_string(status) + ")");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return fail("gnome-keyring-daemon did not take org.freedesktop.secrets within 15 s");
  }

  TempDir dir_;
};

class RealKeyring : public ::testing::Test {
 protected:
  // The address must be in the environment before the first libsecret call, because the process
  // keeps the bus connection it opens first.
  static void SetUpTestSuite() {
    auto address = SecretService::start();
    ASSERT_TRUE(address) << "no Secret Service for the keyring tests: " << address.error();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
  }
  // Repeats the check for each test, so that none runs against another bus after a failed suite
  // setup. It costs nothing, as start() returns its stored result.
  void SetUp() override { ASSERT_TRUE(SecretService::start()) << "no Secret Service for the keyring tests"; }
};

TEST_F(RealKeyring, StoreKeepsSecretsAcrossInstances) {
  auto store = platform::make_libsecret_store();
  // An item that does not exist is a successful lookup with an empty optional, not an error. That
  // is why the later lookups are checked twice, once for the result and once for the value.
  EXPECT_EQ(*store->lookup("test-item-never-stored"), std::nullopt);
  const auto secret = core::random_vector(32);
  ASSERT_TRUE(store->store("test-item", "BRISEL test", secret));
  auto again = platform::make_libsecret_store()->lookup("test-item");
  ASSERT_TRUE(again) << again.error();
  ASSERT_TRUE(*again);
  EXPECT_EQ((*again)->vec(), secret);
  const auto other = core::random_vector(32);
  // Storing under a name already in use replaces the value; the next lookup must not find the old
  // one.
  ASSERT_TRUE(store->store("test-item", "BRISEL test", other));
  EXPECT_EQ((*store->lookup("test-item"))->vec(), other);
}

TEST_F(RealKeyring, PairAndUnlockWithTheUsersKeyring) {
  PhoneSession s;
  // Has to come before pair(), which creates the machine secret in whichever store is set at that
  // moment.
  platform::set_secret_store(std::shared_ptr<platform::SecretStore>(platform::make_libsecret_store()));
  const Json pairing = s.pair("Handy");
  ASSERT_TRUE(pairing.is_object());
  auto stored = platform::make_libsecret_store()->lookup(kMachineSecretName);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->vec().size(), 32u);

  ASSERT_TRUE(s.call("lock"));
  ASSERT_EQ(*s.call("verify_unlock_response", args({{"deviceId", ""}, {"totpCode", s.code(pairing, kStep)}})),
            Json(nullptr));
  EXPECT_TRUE(s.is_open());

  // A second pairing keeps the machine's keyring secret.
  const Json second = s.pair("Tablet");
  EXPECT_EQ((*platform::make_libsecret_store()->lookup(kMachineSecretName))->vec(), (*stored)->vec());
  ASSERT_TRUE(s.call("lock"));
  // The first unlock used up kStep. The next step is still inside the window of one step either
  // side of the clock, so it works without moving the clock.
  ASSERT_EQ(*s.call("verify_unlock_response", args({{"deviceId", ""}, {"totpCode", s.code(second, kStep + 1)}})),
            Json(nullptr));
}

// Run in a child process whose session bus address leads nowhere (the bus
// library keeps its first connection for the life of a process).
TEST(NoSecretService, PairingIsRefusedAndNothingWritten) {
  // The path names this process by pid because /proc/self would mean the shell that popen starts.
  const std::string cmd = std::string(kChildVariable) +
                          "=1 DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/brisel-test-bus /proc/" +
                          std::to_string(::getpid()) +
                          "/exe --gtest_also_run_disabled_tests --gtest_filter=NoSecretServiceChild.* 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  const int status = ::pclose(p);
  EXPECT_EQ(status, 0) << out;
  // The exit status alone proves little: a filter that matches no test also ends with 0.
  EXPECT_NE(out.find("[  PASSED  ] 1 test."), std::string::npos) << out;
}

// The prefix keeps this test out of ordinary runs, where the process may already hold a working
// bus connection.
TEST(NoSecretServiceChild, DISABLED_Run) {
  ASSERT_NE(std::getenv(kChildVariable), nullptr) << "started by NoSecretService only";
  PhoneSession s;
  platform::set_secret_store(std::shared_ptr<platform::SecretStore>(platform::make_libsecret_store()));
  const std::string before = read_file(s.dir() / "vault.json");
  const auto r = s.call("create_phone_pairing", args({{"phoneName", "Handy"}, {"masterPassword", kPassword}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kNoKeyring);
  EXPECT_EQ(read_file(s.dir() / "vault.json"), before);
  EXPECT_EQ(*s.conn().query_int("SELECT COUNT(*) FROM devices"), 0);
}

}  // namespace
}  // namespace brisel::test
