// The local model server: found, started as a child on a free loopback port,
// polled until healthy, asked once, and stopped.
//
// The child is asked to die with its parent (PR_SET_PDEATHSIG). Linux sends
// that signal when the thread that forked exits, not the process, so every
// child is forked by one helper thread that lives as long as the process;
// analysis tasks hand it their start requests. The explicit stop (SIGKILL,
// then waitpid) stays the main guarantee: nothing outlives one sheet.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "commands/import/llm_mapper/transport.hpp"
#include "commands/import/models/models.hpp"
#include "logging.hpp"
#include "paths.hpp"

namespace brisel::imports::llm {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kLogTarget = kLlmLog;

ReadResult<LlamaSidecar> llm_fail(std::string text) { return read_fail(ImportError::Kind::Llm, std::move(text)); }

// Forks and execs on behalf of other threads. Never destroyed: its thread
// must outlive every child it started.
class Spawner {
 public:
  // The instance is created on first use, which the language makes thread-safe, and is
  // deliberately left on the heap: no destructor runs at exit while the detached thread still uses
  // the mutex and the queue.
  static Spawner& instance() {
    static Spawner* spawner = new Spawner();
    return *spawner;
  }

  // The child's pid, or the errno of the failed start.
  tl::expected<pid_t, int> spawn(std::string program, std::vector<std::string> args) {
    // The job lives on this stack and the queue holds only its address, so this function must not
    // return before the helper thread has delivered the result.
    Job job{std::move(program), std::move(args), {}};
    auto done = job.result.get_future();
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(&job);
    }
    wake_.notify_one();
    // Blocks until the exec has succeeded or failed. The mutex has to be released by now, or run()
    // could never take the job out and both threads would wait for ever.
    return done.get();
  }

 private:
  struct Job {
    std::string program;
    std::vector<std::string> args;
    std::promise<tl::expected<pid_t, int>> result;
  };

  Spawner() {
    std::thread([this] { run(); }).detach();
  }

  void run() {
    for (;;) {
      Job* job = nullptr;
      {
        std::unique_lock lock(mutex_);
        // The predicate covers spurious wake-ups and a job queued before this thread began to
        // wait.
        wake_.wait(lock, [this] { return !queue_.empty(); });
        job = queue_.front();
        queue_.pop_front();
      }
      // Runs with the mutex released, so other threads can queue while a child is being started.
      // The starts themselves happen one after another.
      job->result.set_value(start(*job));
    }
  }

  // Everything the child touches is prepared before the fork: between fork
  // and exec only async-signal-safe calls are made.
  static tl::expected<pid_t, int> start(const Job& job) {
    // The pointers borrow from `job`, which outlives the call. By convention the first entry is
    // the program itself, and execv needs the closing null pointer to find the end.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(job.program.c_str()));
    for (const auto& a : job.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int report[2];
    // This pipe tells a successful exec from a failed one. Both ends close on exec, so success
    // shows up as end-of-file in the parent, while a failing child writes its errno first.
    if (::pipe2(report, O_CLOEXEC) != 0) return tl::unexpected(errno);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
      // Saved at once, because the close calls may overwrite errno.
      const int e = errno;
      ::close(report[0]);
      ::close(report[1]);
      return tl::unexpected(e);
    }
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      // If the parent died between fork and prctl, the death signal was armed too late and would
      // not come. A changed parent pid reveals that, and the child leaves by itself.
      if (::getppid() != parent) ::_exit(127);
      // The signal mask and ignored signals survive exec. The server therefore gets an empty mask
      // and the default SIGPIPE action, not what the application had set.
      sigset_t none;
      ::sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::signal(SIGPIPE, SIG_DFL);
      const int null = ::open("/dev/null", O_RDWR);
      if (null >= 0) {
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
      }
      // The vault's files and sockets stay with the application.
      const unsigned keep = static_cast<unsigned>(report[1]);
      // Closes everything from 3 upwards except the report pipe. With keep = 7 the ranges are 3 to
      // 6 and 8 to the end; with keep = 3 the first range would be empty, so it is skipped.
      if (keep > 3) ::close_range(3, keep - 1, 0);
      ::close_range(keep + 1, ~0U, 0);
      ::execv(job.program.c_str(), argv.data());
      // Reached only when execv has failed, since a successful one does not return.
      const int e = errno;
      (void)!::write(report[1], &e, sizeof e);
      ::_exit(127);
    }
    ::close(report[1]);
    // The parent's write end must be closed before reading. While it stayed open, the read would
    // not see end-of-file after a successful exec and would block.
    int child_errno = 0;
    ssize_t n;
    do {
      n = ::read(report[0], &child_errno, sizeof child_errno);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    // A complete int means the exec failed; end-of-file gives n = 0 and falls through to the pid.
    if (n == static_cast<ssize_t>(sizeof child_errno)) {
      // The failed child has to be collected here, because its pid is not handed to anyone who
      // could wait for it. Otherwise it would stay a zombie.
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      return tl::unexpected(child_errno);
    }
    return pid;
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job*> queue_;
};

// True for a directory as well: only existence counts here, while regular_file also checks the
// type. Both follow symbolic links.
bool something_at(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0;
}

bool regular_file(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Bound to 127.0.0.1 with port 0 and closed at once: the port is probed, not
// reserved.
tl::expected<std::uint16_t, std::string> free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return tl::unexpected("Freien Port finden: " + paths::os_error_text(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    const int e = errno;
    ::close(fd);
    return tl::unexpected("Freien Port finden: " + paths::os_error_text(e));
  }
  socklen_t len = sizeof addr;
  // The bind asked for port 0, so the kernel chose one; this call reads back which.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    const int e = errno;
    ::close(fd);
    return tl::unexpected("Port-Adresse: " + paths::os_error_text(e));
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

std::string local_url(std::uint16_t port, std::string_view path) {
  return "http://127.0.0.1:" + std::to_string(port) + std::string(path);
}

// One poll. A refused connection, a timeout and a status other than 200 all mean "not yet", so the
// caller can simply try again.
bool healthy(std::uint16_t port, std::chrono::milliseconds limit) {
  auto url = net::parse_url(local_url(port, "/health"));
  if (!url) return false;
  net::HttpRequest req;
  req.url = std::move(*url);
  req.timeout = limit;
  req.connect_timeout = limit;
  // The server is on this machine, so proxy variables in the environment must not redirect the
  // check.
  req.use_proxy_environment = false;
  auto response = llm_http(req);
  return response && response->status == 200;
}

}  // namespace

// The source gets pid -1, which its destructor treats as nothing to stop. Otherwise it would kill
// the process the new object now owns.
LlamaSidecar::LlamaSidecar(LlamaSidecar&& other) noexcept : pid_(other.pid_), port_(other.port_) { other.pid_ = -1; }

LlamaSidecar& LlamaSidecar::operator=(LlamaSidecar&& other) noexcept {
  if (this != &other) {
    // The process owned so far is stopped first; once pid_ is overwritten nobody could kill or
    // reap it.
    stop();
    pid_ = other.pid_;
    port_ = other.port_;
    other.pid_ = -1;
  }
  return *this;
}

LlamaSidecar::~LlamaSidecar() { stop(); }

bool LlamaSidecar::running() {
  if (pid_ < 0) return false;
  for (;;) {
    // WNOHANG returns 0 at once while the child runs. Any thread of the process may wait here,
    // although the helper thread did the fork.
    const pid_t r = ::waitpid(pid_, nullptr, WNOHANG);
    if (r == 0) return true;
    if (r < 0 && errno == EINTR) continue;
    // Reaped now, or by someone else already: either way it is gone, and its
    // pid may be reused, so it is never signalled again.
    pid_ = -1;
    return false;
  }
}

void LlamaSidecar::stop() {
  if (pid_ < 0) return;
  // ESRCH means there is no such process any more, which is the wanted state, so it is not logged.
  if (::kill(pid_, SIGKILL) != 0 && errno != ESRCH) {
    logging::warn(kLogTarget, "LLM-Sidecar kill fehlgeschlagen: {}", paths::os_error_text(errno));
  }
  // SIGKILL cannot be caught or ignored, so this wait is for the kernel to finish the process. It
  // also removes the zombie; ECHILD means it was reaped already.
  while (::waitpid(pid_, nullptr, 0) < 0) {
    if (errno == EINTR) continue;
    if (errno != ECHILD) logging::warn(kLogTarget, "LLM-Sidecar wait fehlgeschlagen: {}", paths::os_error_text(errno));
    break;
  }
  pid_ = -1;
}

void stop_llama_sidecar(LlamaSidecar& sidecar) { sidecar.stop(); }

std::optional<fs::path> find_llama_server_for(const fs::path& executable, const fs::path& models_folder,
                                              const std::optional<std::string>& path_env) {
  const std::string name(kLlamaServerName);
  if (!executable.empty() && executable.has_parent_path()) {
    const fs::path dir = executable.parent_path();
    if (something_at(dir / "models" / name)) return dir / "models" / name;
    if (something_at(dir / name)) return dir / name;
  }
  if (!models_folder.empty() && something_at(models_folder / name)) return models_folder / name;
  if (path_env) {
    std::string_view rest = *path_env;
    for (;;) {
      const auto colon = rest.find(':');
      // For "/a:/b" the first round tries "/a/llama-server". In the second no colon is found,
      // substr takes the whole rest, "/b/llama-server" is tried and the loop ends.
      const fs::path candidate = fs::path(std::string(rest.substr(0, colon))) / name;
      if (regular_file(candidate)) return candidate;
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return std::nullopt;
}

std::optional<fs::path> find_llama_server() {
  const char* path = std::getenv("PATH");
  return find_llama_server_for(paths::executable_path(), models_dir(),
                               path ? std::optional<std::string>(path) : std::nullopt);
}

ReadResult<LlamaSidecar> start_llama_sidecar(const std::string& model_path) {
  if (!model_file_exists(fs::path(model_path))) {
    return llm_fail("Phi-3 Modell nicht gefunden: " + model_path +
                    ". Dies ist optional und kann unter Einstellungen heruntergeladen werden.");
  }
  const auto program = find_llama_server();
  if (!program) {
    return llm_fail(std::string(kLlamaServerName) + " nicht gefunden. Bitte llama.cpp Binary neben die Anwendung legen.");
  }
  const auto port = free_loopback_port();
  if (!port) return llm_fail(port.error());
  auto pid = Spawner::instance().spawn(
      paths::path_text(*program), {"-m", model_path, "--port", std::to_string(*port), "-c", "2048", "-ngl", "0", "--log-disable"});
  if (!pid) return llm_fail("llama-server starten: " + paths::os_error_text(pid.error()));
  // Ownership begins right after the start: from here on each return that does not hand the
  // sidecar over stops the process through the destructor.
  LlamaSidecar sidecar(*pid, *port);
  logging::debug(kLogTarget, "llama-server gestartet (pid {}, Port {})", *pid, *port);

  const LlmLimits limits = llm_limits();
  const auto started = std::chrono::steady_clock::now();
  for (;;) {
    // Tested only between polls, so the wait can overrun. With the defaults, a poll begun just
    // under 30 s may take 2 s more, plus the 500 ms pause.
    if (std::chrono::steady_clock::now() - started > limits.health_bound) {
      sidecar.stop();
      return llm_fail("llama-server Timeout nach 30s");
    }
    // A child that has ended leaves its port to whoever takes it next: no
    // request goes there.
    if (!sidecar.running()) return llm_fail("llama-server vorzeitig beendet");
    // The sidecar is moved into the result; the local object is left with pid -1 and its
    // destructor does nothing.
    if (healthy(sidecar.port(), limits.health_request)) return sidecar;
    std::this_thread::sleep_for(limits.health_interval);
  }
}

ReadResult<std::vector<ColumnMapping>> llm_map_columns_local(LlamaSidecar& sidecar, const PreparedSheet& sheet) {
  const std::string prompt = build_llm_prompt(sheet, false);
  Json body = Json::object();
  body["prompt"] = prompt;
  body["n_predict"] = 512;
  body["temperature"] = 0.1;
  body["stop"] = Json::array({"\n\n", "```"});
  // Asked again right before sending, because the server may have ended since its health check and
  // its port may belong to another program, which must not receive the unmasked prompt.
  if (!sidecar.running()) return read_fail(ImportError::Kind::Llm, std::string("LLM-Anfrage: llama-server läuft nicht mehr"));
  auto answer = llm_post_json(local_url(sidecar.port(), "/completion"), {}, body.dump(), llm_limits().local_completion);
  if (!answer) return read_fail(ImportError::Kind::Llm, "LLM-Anfrage: " + answer.error());
  auto json = read_answer_json(answer->body);
  if (!json) return read_fail(ImportError::Kind::Llm, "LLM-Antwort parsen: " + json.error());
  // Stays empty when the answer has neither text member; parse_llm_mappings then decides what an
  // empty answer means. "content" is preferred, and "completion" is tried when "content" is
  // missing or not a string.
  std::string text;
  if (json->is_object()) {
    if (const auto c = json->find("content"); c != json->end() && c->is_string()) {
      text = c->get<std::string>();
    } else if (const auto p = json->find("completion"); p != json->end() && p->is_string()) {
      text = p->get<std::string>();
    }
  }
  return parse_llm_mappings(text, sheet.headers);
}

}  // namespace brisel::imports::llm
