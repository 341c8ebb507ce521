#include "startup.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "commands/auth/vault_registry.hpp"
#include "commands/backup/backup.hpp"
#include "commands/core/launcher.hpp"
#include "commands/mail/imap.hpp"
#include "commands/mail/mail.hpp"
#include "logging.hpp"
#include "paths.hpp"

namespace brisel::startup {
namespace {

constexpr std::string_view kAlreadyRunning = "BRISEL laeuft bereits. Nur eine Instanz gleichzeitig erlaubt.";

tl::unexpected<std::string> abort_start(std::string message) {
  logging::error("brisel_lib", "Start abgebrochen: {}", message);
  const std::string line = message + "\n";
  (void)::write(STDERR_FILENO, line.data(), line.size());
  return fail(std::move(message));
}

}  // namespace

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

Result<InstanceLock> prepare_process() {
  // Everything the process creates is private to the user: folders 0700,
  // files 0600.
  ::umask(077);

  // A test build's redirection of mail connections may point at loopback
  // only; anything else stops the start before a connection could be made.
  if (auto ok = commands::imap::check_test_connect_to(); !ok) return abort_start(ok.error());

  const auto log_base = paths::resolve_data_dir();
  logging::setup_logging(log_base);
  logging::install_crash_handler(log_base / "logs" / "crash.log");

  const auto data_dir = paths::resolve_data_dir();
  if (auto made = paths::create_dir_all(data_dir); !made) return abort_start("Datenverzeichnis: " + made.error());

  // Never truncated and never written: the lock, not the file, is the guard,
  // so a file left behind by a crashed process is simply reused.
  const auto lock_path = data_dir / "brisel.lock";
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return abort_start("Lock-Datei: " + paths::os_error_text(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return abort_start(std::string(kAlreadyRunning));
  }
  InstanceLock lock(fd);

  commands::reset_active_vault_flags();
  // Before any vault is opened: a restore a kill interrupted is finished or undone.
  commands::backup::finish_interrupted_restores();
  commands::init_mail_parser();

  commands::cleanup_leftover_rdp_files(paths::temp_dir());

  return lock;
}

}  // namespace brisel::startup
