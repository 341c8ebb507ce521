// The process-wide logger and the crash log.
//
// Log record (file and stderr receive the same bytes):
//   "[" 2026-03-01T08:15:02Z " " LEVEL-padded-to-5 [" " target] "] " message "\n"
//   every "\n" inside the message is followed by four blanks.
// Crash entry (logs/crash.log, appended with one write):
//   "[" RFC 3339 UTC "+00:00" with a 0/3/6/9-digit fraction "] PANIC v" VERSION ": "
//   description "\nBacktrace:\n" numbered frames "\n\n"
//
// The crash paths run inside signal handlers, so everything they touch is
// built in fixed buffers with plain system calls: no allocation, no stdio.
#include "logging.hpp"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "paths.hpp"

#ifndef BRISEL_VERSION
// Must be a string literal, because record_crash joins it to its neighbours at compile time.
#define BRISEL_VERSION "0.0.0"
#endif

namespace brisel::logging {
namespace {

constexpr std::uintmax_t kRotateAbove = 5u * 1024u * 1024u;  // rotate when larger than 5 MiB
// With 3, setup_logging keeps brisel.log.1 to brisel.log.3 beside the live file, and what was in
// .3 is replaced at the next rotation.
constexpr int kGenerations = 3;
constexpr std::string_view kLogTarget = "brisel_lib::logging";
// Contains the line break itself, so format_record drops the original '\n' and puts this in its
// place.
constexpr std::string_view kContinuation = "\n    ";
// Both limits count code points, not bytes; see cut in frontend_log.
constexpr std::size_t kFrontendContextMax = 100;
constexpr std::size_t kFrontendMessageMax = 2000;

// ---------------------------------------------------------------------------
// Text into a fixed buffer (usable inside signal handlers) or a std::string.

class FixedBuf {
 public:
  // Borrows the memory: the caller keeps it alive for as long as the buffer is in use.
  FixedBuf(char* data, std::size_t cap) : data_(data), cap_(cap) {}
  void append(std::string_view s) {
    // Text that does not fit is cut without notice: with 10 bytes free, a 15-byte text leaves its
    // first 10. This also keeps len_ at or below cap_, so the subtraction cannot wrap.
    std::size_t n = std::min(s.size(), cap_ - len_);
    std::memcpy(data_ + len_, s.data(), n);
    len_ += n;
  }
  void append(const char* s, std::size_t n) { append(std::string_view(s, n)); }
  void drop_trailing_newline() {
    if (len_ > 0 && data_[len_ - 1] == '\n') --len_;
  }
  const char* data() const { return data_; }
  std::size_t size() const { return len_; }

 private:
  char* data_;
  std::size_t cap_;
  std::size_t len_ = 0;
};

// Has the same append calls as FixedBuf, so one set of templates serves both the normal path and
// the crash path. This one grows on the heap and may throw, which write() catches.
struct StringBuf {
  std::string s;
  void append(std::string_view v) { s.append(v); }
  void append(const char* p, std::size_t n) { s.append(p, n); }
};

// Digits come out lowest first, are padded with zeros at the high end and then reversed: 7 with
// min_width 2 is stored as "70" and appended as "07". A 64-bit value has at most 20 digits, so 24
// bytes are enough as long as min_width stays at 24 or less.
template <class Out>
void put_uint(Out& out, unsigned long long v, int min_width = 1) {
  char tmp[24];
  int n = 0;
  // Runs at least once, so that zero gives "0" and not an empty text.
  do {
    tmp[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n < min_width) tmp[n++] = '0';
  char rev[24];
  for (int i = 0; i < n; ++i) rev[i] = tmp[n - 1 - i];
  out.append(rev, static_cast<std::size_t>(n));
}

// ---------------------------------------------------------------------------
// UTC time without gmtime (not async-signal-safe); civil-from-days after
// Howard Hinnant's algorithm.

struct UtcTime {
  long long year;
  unsigned month, day, hour, minute, second;
  long nanos;
};

UtcTime utc_now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  long long secs = ts.tv_sec;
  long long days = secs / 86400;
  long long rem = secs % 86400;
  // Division truncates towards zero, so a time before 1970 leaves a negative remainder: -1 second
  // gives day 0 and -1, corrected here to day -1 and 86399.
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  // Moves day 0 from 1970-01-01 to 0000-03-01. With years starting in March the leap day falls at
  // the end of a year, which keeps the month arithmetic below regular.
  days += 719468;
  // An era is 400 years, or 146097 days. The subtraction for negative days makes the division
  // round down, so doe stays within 0 to 146096.
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(days - era * 146097);
  // Year of the era, 0 to 399, after taking out the leap days. For 1970-01-01, doe is 135080,
  // which gives yoe 369, doy 306, mp 10 and so day 1 of month 1.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Month counted from March as 0. Five months from March on hold 153 days, hence the factor: doy
  // 31 gives mp 1 and day 1, the first of April.
  const unsigned mp = (5 * doy + 2) / 153;
  UtcTime t{};
  t.day = doy - (153 * mp + 2) / 5 + 1;
  t.month = mp < 10 ? mp + 3 : mp - 9;
  // January and February close a March-based year but belong to the next calendar year: era 4 and
  // yoe 369 make 1969, plus 1 for January 1970.
  t.year = static_cast<long long>(yoe) + era * 400 + (t.month <= 2 ? 1 : 0);
  t.hour = static_cast<unsigned>(rem / 3600);
  t.minute = static_cast<unsigned>(rem % 3600 / 60);
  t.second = static_cast<unsigned>(rem % 60);
  t.nanos = ts.tv_nsec;
  return t;
}

// Writes no zone, because the two callers differ: format_record adds "Z", put_precise_time a
// fraction and "+00:00".
template <class Out>
void put_date_time(Out& out, const UtcTime& t) {
  put_uint(out, static_cast<unsigned long long>(t.year), 4);
  out.append("-");
  put_uint(out, t.month, 2);
  out.append("-");
  put_uint(out, t.day, 2);
  out.append("T");
  put_uint(out, t.hour, 2);
  out.append(":");
  put_uint(out, t.minute, 2);
  out.append(":");
  put_uint(out, t.second, 2);
}

// The crash entry's time: the fewest of 0, 3, 6 or 9 fraction digits that
// represent the instant exactly, and "+00:00" for UTC.
template <class Out>
void put_precise_time(Out& out, const UtcTime& t) {
  put_date_time(out, t);
  if (t.nanos != 0) {
    out.append(".");
    // The fixed widths keep leading zeros: 250000000 ns gives ".250", 250001000 gives ".250001"
    // and 5 gives ".000000005".
    if (t.nanos % 1000000 == 0) {
      put_uint(out, static_cast<unsigned long long>(t.nanos / 1000000), 3);
    } else if (t.nanos % 1000 == 0) {
      put_uint(out, static_cast<unsigned long long>(t.nanos / 1000), 6);
    } else {
      put_uint(out, static_cast<unsigned long long>(t.nanos), 9);
    }
  }
  out.append("+00:00");
}

// ---------------------------------------------------------------------------
// Levels and the filter.

std::string_view padded_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN ";
    case Level::Info: return "INFO ";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
    case Level::Off: break;
  }
  // Reached for Off or a value outside the enum; logger_enabled refuses Off, so no record carries
  // this name.
  return "OFF  ";
}

// Terminal escape sequences; format_record follows each with kReset so the colour ends with the
// level name.
std::string_view colour_of(Level level) {
  switch (level) {
    case Level::Error: return "\x1b[31m";
    case Level::Warn: return "\x1b[33m";
    case Level::Info: return "\x1b[32m";
    case Level::Debug: return "\x1b[34m";
    case Level::Trace: return "\x1b[36m";
    case Level::Off: break;
  }
  return "";
}

constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kReset = "\x1b[0m";

// The prefix is compared as plain text, not by name segments, so "brisel_lib::net" also matches a
// target such as "brisel_lib::network".
struct Directive {
  std::string prefix;  // empty: every target
  Level level;
};

// The result is a view into the caller's text and lives no longer than it.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<Level> parse_level(std::string_view s) {
  std::string lower(s);
  // The lambda takes unsigned char because std::tolower is undefined for negative values other
  // than EOF.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "off") return Level::Off;
  if (lower == "error") return Level::Error;
  if (lower == "warn") return Level::Warn;
  if (lower == "info") return Level::Info;
  if (lower == "debug") return Level::Debug;
  if (lower == "trace") return Level::Trace;
  return std::nullopt;
}

// Keeps each prefix unique, the later directive winning: "debug,warn" leaves one entry for every
// target, at Warn. Two entries of equal length can therefore not both match a target in
// logger_enabled.
void set_directive(std::vector<Directive>& ds, std::string prefix, Level level) {
  for (auto& d : ds) {
    if (d.prefix == prefix) {
      d.level = level;
      return;
    }
  }
  ds.push_back({std::move(prefix), level});
}

// Default Info for every target, then the variable's directives: "level" for
// every target or "prefix=level"; malformed directives are skipped.
std::vector<Directive> parse_filter(const char* value) {
  // The entry with the empty prefix matches any target, so logger_enabled finds a level even when
  // nothing more specific applies.
  std::vector<Directive> ds{{"", Level::Info}};
  if (value == nullptr) return ds;
  std::string_view rest(value);
  while (true) {
    // For the last part comma is npos, and substr then takes all that remains.
    const auto comma = rest.find(',');
    const std::string_view part = trim(rest.substr(0, comma));
    if (!part.empty()) {
      // Splits at the first '=': "a=b=warn" leaves "b=warn" as the level text, which names no
      // level, so the part is skipped.
      const auto eq = part.find('=');
      if (eq == std::string_view::npos) {
        if (auto level = parse_level(part)) set_directive(ds, "", *level);
      } else {
        const std::string_view prefix = trim(part.substr(0, eq));
        const std::string_view level_text = trim(part.substr(eq + 1));
        auto level = parse_level(level_text);
        if (!prefix.empty() && level && level_text.find('=') == std::string_view::npos) {
          set_directive(ds, std::string(prefix), *level);
        }
      }
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return ds;
}

// ---------------------------------------------------------------------------
// The installed logger.

struct Logger {
  std::vector<Directive> directives;
  // The most verbose level among the directives. It lets logger_enabled refuse a record before it
  // looks at any prefix.
  Level max_level = Level::Off;
  int file_fd = -1;  // -1: standard error alone
  bool colour = false;
  // Held while a record's bytes go out, so that records of different threads do not mix. The other
  // fields are set before the logger is published and are then read without it.
  std::mutex mutex;
};

// Published with release order once fully built and read with acquire order, so a reader that sees
// the pointer also sees the finished fields.
std::atomic<Logger*> g_logger{nullptr};

// Retries when a signal interrupted the call before any byte was written. A short count goes back
// to the caller, who decides about the rest.
ssize_t write_once(int fd, const char* data, std::size_t len) {
  while (true) {
    const ssize_t n = ::write(fd, data, len);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

// TeeWriter semantics: each call hands the rest to stderr (result ignored)
// and then to the file, whose result counts; a failure drops the record.
void write_whole_record(const Logger& logger, const char* data, std::size_t len) {
  while (len > 0) {
    ssize_t n;
    if (logger.file_fd >= 0) {
      (void)write_once(STDERR_FILENO, data, len);
      n = write_once(logger.file_fd, data, len);
    } else {
      n = write_once(STDERR_FILENO, data, len);
    }
    // Zero ends the loop as well; without progress it would spin forever.
    if (n <= 0) return;
    data += n;
    len -= static_cast<std::size_t>(n);
  }
}

// A template so that the crash path can format into a FixedBuf and write() into a std::string,
// with the same layout.
template <class Out>
void format_record(Out& out, bool colour, Level level, std::string_view target, std::string_view message) {
  const UtcTime now = utc_now();
  if (colour) out.append(kDim);
  out.append("[");
  if (colour) out.append(kReset);
  put_date_time(out, now);
  out.append("Z ");
  if (colour) out.append(colour_of(level));
  out.append(padded_name(level));
  if (colour) out.append(kReset);
  // An empty target also leaves out its separating blank, giving "[time LEVEL] message".
  if (!target.empty()) {
    out.append(" ");
    out.append(target);
  }
  if (colour) out.append(kDim);
  out.append("]");
  if (colour) out.append(kReset);
  out.append(" ");
  // "a\nb" becomes "a\n    b". The view is passed by value, so shortening it here does not touch
  // the caller's.
  while (true) {
    const auto nl = message.find('\n');
    if (nl == std::string_view::npos) break;
    out.append(message.substr(0, nl));
    out.append(kContinuation);
    message.remove_prefix(nl + 1);
  }
  out.append(message);
  out.append("\n");
}

bool logger_enabled(const Logger& logger, Level level, std::string_view target) {
  // Higher values are more verbose. Off is 0 and would pass the comparison with any directive, so
  // it needs its own test.
  if (level == Level::Off || level > logger.max_level) return false;
  const Directive* best = nullptr;
  for (const auto& d : logger.directives) {
    // The longest matching prefix decides, whatever the order. With
    // "warn,brisel_lib::paths=debug", a Debug record for brisel_lib::paths passes, while an Info
    // record for brisel_lib::logging is refused. A target shorter than the prefix yields a shorter
    // substr and does not match.
    if (target.substr(0, d.prefix.size()) == d.prefix && (best == nullptr || d.prefix.size() > best->prefix.size())) {
      best = &d;
    }
  }
  return best != nullptr && level <= best->level;
}

std::string file_error_text(int err) { return paths::os_error_text(err); }

// ---------------------------------------------------------------------------
// Crash handling.

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kMaxFrames = 64;
// Used in two halves of 64 KiB: the crash entry first, the log record after it.
constexpr std::size_t kCrashBufSize = 128 * 1024;
constexpr std::size_t kAltStackSize = 64 * 1024;

// A plain array, so that a signal handler can pass it to open() without allocating.
char g_crash_path[PATH_MAX] = {};
// Stays false until a path that fits has been stored; until then record_crash skips the crash file
// and uses the logger alone.
std::atomic<bool> g_crash_path_set{false};
std::terminate_handler g_previous_terminate = nullptr;
// Set by the terminate handler so that the abort() it ends in does not add a
// second entry for the same failure.
thread_local bool t_crash_recorded = false;

// One shared buffer for entries; a thread that finds it busy waits a little
// and then gives up on the entry rather than block a dying process.
char g_crash_buf[kCrashBufSize];
// An atomic_flag is guaranteed to be lock-free, so a signal handler may use it where a mutex would
// not do.
std::atomic_flag g_crash_buf_busy = ATOMIC_FLAG_INIT;

// Up to 2000 tries with pauses of 1 ms, so about two seconds. The limit also ends the wait when a
// thread crashes inside its own record_crash and the flag can no longer be cleared. After true the
// caller must clear the flag.
bool acquire_crash_buf() {
  for (int i = 0; i < 2000; ++i) {
    if (!g_crash_buf_busy.test_and_set(std::memory_order_acquire)) return true;
    timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
  }
  return false;
}

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV (segmentation fault)";
    case SIGBUS: return "SIGBUS (bus error)";
    case SIGFPE: return "SIGFPE (arithmetic exception)";
    case SIGILL: return "SIGILL (illegal instruction)";
    case SIGABRT: return "SIGABRT (aborted)";
    default: return "fatal signal";
  }
}

// "   7: ", right-aligned like the usual backtrace listings.
void put_frame_number(FixedBuf& out, int index) {
  out.append(index < 10 ? "   " : index < 100 ? "  " : " ");
  put_uint(out, static_cast<unsigned long long>(index));
  out.append(": ");
}

// Frames as "   N: <symbol line>", read back from backtrace_symbols_fd's
// output in an anonymous memory file (no malloc involved).
void put_backtrace(FixedBuf& out) {
  void* frames[kMaxFrames];
  const int count = backtrace(frames, kMaxFrames);
  const int mfd = memfd_create("brisel-backtrace", MFD_CLOEXEC);
  if (mfd >= 0) {
    backtrace_symbols_fd(frames, count, mfd);
    // The position after writing equals the length of the text. If it is zero, the raw addresses
    // further down are used.
    const off_t end = lseek(mfd, 0, SEEK_CUR);
    // Static because it is as large as the whole alternate signal stack. The crash buffer flag,
    // held by record_crash during this call, keeps a second thread out of it.
    static char text[kCrashBufSize / 2];
    std::size_t len = 0;
    if (end > 0 && lseek(mfd, 0, SEEK_SET) == 0) {
      // Stops at the end of the file or when the buffer is full; a longer listing is cut there.
      while (len < sizeof text) {
        const ssize_t n = read(mfd, text + len, sizeof text - len);
        if (n <= 0) break;
        len += static_cast<std::size_t>(n);
      }
    }
    close(mfd);
    if (len > 0) {
      std::string_view rest(text, len);
      int index = 0;
      while (!rest.empty()) {
        const auto nl = rest.find('\n');
        const std::string_view line = rest.substr(0, nl);
        put_frame_number(out, index++);
        out.append(line);
        out.append("\n");
        // The last line may lack its line break, for instance when the listing was cut.
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
      }
      return;
    }
  }
  // Fallback when the memory file cannot be made or yields nothing: bare addresses at full width,
  // 16 digits for 64-bit pointers.
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < count; ++i) {
    put_frame_number(out, i);
    out.append("0x");
    auto v = reinterpret_cast<std::uintptr_t>(frames[i]);
    char hex[2 * sizeof v];
    // Fills from the right, taking the lowest four bits first, so no reversal is needed.
    for (int d = static_cast<int>(sizeof hex) - 1; d >= 0; --d) {
      hex[d] = kHex[v & 0xf];
      v >>= 4;
    }
    out.append(hex, sizeof hex);
    out.append("\n");
  }
}

// Appends the crash entry and logs "PANIC: " + description. Safe to call from
// a signal handler as far as the platform allows.
void record_crash(std::string_view description) {
  if (!acquire_crash_buf()) return;
  // The entry may fill the first half and the log record below the second; one flag guards both.
  FixedBuf entry(g_crash_buf, kCrashBufSize / 2);
  entry.append("[");
  put_precise_time(entry, utc_now());
  entry.append("] PANIC v" BRISEL_VERSION ": ");
  entry.append(description);
  entry.append("\nBacktrace:\n");
  put_backtrace(entry);
  entry.drop_trailing_newline();
  entry.append("\n\n");
  // Pairs with the release store in install_crash_handler, so the path bytes are complete once the
  // flag reads true.
  if (g_crash_path_set.load(std::memory_order_acquire)) {
    // Opened anew for each entry. O_APPEND puts the entry at the end of the file, and O_NOFOLLOW
    // makes open fail when the last path component is a symbolic link.
    const int fd = open(g_crash_path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      (void)write_once(fd, entry.data(), entry.size());
      close(fd);
    }
  }
  Logger* logger = g_logger.load(std::memory_order_acquire);
  if (logger != nullptr && logger_enabled(*logger, Level::Error, kLogTarget)) {
    FixedBuf record(g_crash_buf + kCrashBufSize / 2, kCrashBufSize / 2);
    // Sized to fit on the alternate stack. A longer description is cut in the log record, while
    // the crash entry has far more room.
    char message[4096];
    FixedBuf msg(message, sizeof message);
    msg.append("PANIC: ");
    msg.append(description);
    format_record(record, logger->colour, Level::Error, kLogTarget, std::string_view(msg.data(), msg.size()));
    // The failing thread may hold the log lock itself: wait briefly, then
    // write without it rather than hang.
    bool locked = false;
    for (int i = 0; i < 200 && !(locked = logger->mutex.try_lock()); ++i) {
      timespec pause{0, 1000000};
      nanosleep(&pause, nullptr);
    }
    write_whole_record(*logger, record.data(), record.size());
    // Unlocks only what the loop above obtained; after a timeout the mutex still belongs to
    // another holder.
    if (locked) logger->mutex.unlock();
  }
  g_crash_buf_busy.clear(std::memory_order_release);
}

void on_fatal_signal(int sig, siginfo_t*, void*) {
  if (!t_crash_recorded) {
    // Set before recording, so that a different fatal signal raised while the entry is being
    // written goes straight on to the re-raise.
    t_crash_recorded = true;
    char description[256];
    FixedBuf d(description, sizeof description);
    // Takes the place of the file and line that record_panic writes, so all entries share one
    // form.
    d.append("panicked at <signal>:0:0:\nfatal signal ");
    d.append(signal_name(sig));
    record_crash(std::string_view(d.data(), d.size()));
  }
  // Default disposition and re-raise, so the exit status reflects the crash.
  signal(sig, SIG_DFL);
  // The signal is blocked while its own handler runs, so the raised one arrives on return and then
  // meets the default action.
  raise(sig);
}

void on_terminate() {
  if (!t_crash_recorded) {
    t_crash_recorded = true;
    // Stands when no exception is in flight, for example when a joinable std::thread is destroyed.
    std::string message = "std::terminate called without an active exception";
    if (auto current = std::current_exception()) {
      try {
        // An exception_ptr does not reveal its content; rethrowing it is how the type and the text
        // are reached.
        std::rethrow_exception(current);
      } catch (const std::exception& e) {
        message = std::string("uncaught exception: ") + e.what();
      } catch (...) {
        message = "uncaught exception of unknown type";
      }
    }
    record_crash("panicked at <terminate>:0:0:\n" + message);
  }
  // A terminate handler must not return, so abort() follows in case the previous one does. The
  // SIGABRT then reaches on_fatal_signal, which finds t_crash_recorded set and adds no entry.
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

// Signals raised by a stack overflow need a stack of their own.
void install_alt_stack() {
  // Static because the kernel goes on using this memory after the function returns. The
  // registration belongs to the calling thread, and SA_ONSTACK in install_crash_handler makes the
  // handlers use it.
  static char stack[kAltStackSize];
  stack_t ss{};
  ss.ss_sp = stack;
  ss.ss_size = sizeof stack;
  ss.ss_flags = 0;
  sigaltstack(&ss, nullptr);
}

}  // namespace

// False as long as no logger is installed, so log() then skips the formatting too.
bool enabled(Level level, std::string_view target) {
  const Logger* logger = g_logger.load(std::memory_order_acquire);
  return logger != nullptr && logger_enabled(*logger, level, target);
}

void write(Level level, std::string_view target, std::string_view message) {
  Logger* logger = g_logger.load(std::memory_order_acquire);
  if (logger == nullptr || !logger_enabled(*logger, level, target)) return;
  StringBuf record;
  try {
    format_record(record, logger->colour, level, target, message);
  } catch (...) {
    return;  // out of memory: the record is lost, the caller carries on
  }
  // Taken after formatting, so that threads wait for each other's output and not for each other's
  // text work.
  std::lock_guard<std::mutex> lock(logger->mutex);
  write_whole_record(*logger, record.s.data(), record.s.size());
}

std::filesystem::path rotated_log_path(const std::filesystem::path& log, int n) {
  std::filesystem::path p = log;
  // Operator += adds no separator, unlike /: brisel.log and 2 give brisel.log.2.
  p += "." + std::to_string(n);
  return p;
}

// Builds the logger privately and publishes it as the last step. Any failure with the folder or
// the file leaves file_fd at -1, and logging goes on to standard error.
void setup_logging(const std::filesystem::path& data_dir) {
  auto logger = std::make_unique<Logger>();
  logger->directives = parse_filter(std::getenv("BRISEL_LOG"));
  // For "warn,brisel_lib::paths=debug" this is Debug, or the quick test in logger_enabled would
  // refuse the debug records of that prefix.
  for (const auto& d : logger->directives) logger->max_level = std::max(logger->max_level, d.level);
  const char* style_env = std::getenv("BRISEL_LOG_STYLE");
  const std::string style = style_env != nullptr ? style_env : "";

  const std::filesystem::path log_dir = data_dir / "logs";
  std::optional<std::string> unavailable;
  if (auto made = paths::create_dir_all(log_dir); !made) {
    unavailable = made.error();
  } else {
    const std::filesystem::path log = log_dir / "brisel.log";
    struct stat st{};
    // A failing stat, as on the first start, means there is nothing to rotate. The size is looked
    // at here alone, so a running process may take the file past the limit.
    if (::stat(log.c_str(), &st) == 0 && static_cast<std::uintmax_t>(st.st_size) > kRotateAbove) {
      // Goes from the oldest down: .2 to .3, .1 to .2, then the live file to .1. The other order
      // would overwrite each generation before it had moved. Results are ignored because a
      // generation may not exist yet.
      for (int n = kGenerations - 1; n >= 1; --n) {
        (void)::rename(rotated_log_path(log, n).c_str(), rotated_log_path(log, n + 1).c_str());
      }
      (void)::rename(log.c_str(), rotated_log_path(log, 1).c_str());
    }
    const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      unavailable = file_error_text(errno);
    } else {
      logger->file_fd = fd;
    }
  }
  // Goes straight to standard error, since this logger is not installed yet and the filter should
  // not hide the message.
  if (unavailable) {
    const std::string line = "Log-Datei nicht verfuegbar, nur stderr: " + *unavailable + "\n";
    (void)write_once(STDERR_FILENO, line.data(), line.size());
  }

  if (style == "always") {
    logger->colour = true;
  } else if (style == "never") {
    logger->colour = false;
  } else {
    // The file receives the same bytes as the terminal, so the automatic choice colours only when
    // standard error is a terminal and the sole output. Any style other than "always" and "never"
    // ends up here.
    logger->colour = logger->file_fd < 0 && isatty(STDERR_FILENO) == 1;
  }

  Logger* expected = nullptr;
  // Installs only where no logger exists. The loser of the exchange closes its own file, and the
  // unique_ptr frees the rest.
  if (g_logger.compare_exchange_strong(expected, logger.get(), std::memory_order_acq_rel)) {
    logger.release();  // lives for the rest of the process
  } else if (logger->file_fd >= 0) {
    ::close(logger->file_fd);
  }
}

// No other thread may be logging during this call, since one could still hold the pointer that is
// deleted here.
void reset_for_tests() {
  Logger* logger = g_logger.exchange(nullptr, std::memory_order_acq_rel);
  if (logger == nullptr) return;
  if (logger->file_fd >= 0) ::close(logger->file_fd);
  delete logger;
}

void install_crash_handler(const std::filesystem::path& crash_log_path) {
  const std::string& text = crash_log_path.native();
  // Strictly smaller, to leave room for the terminating zero. A path that is too long is not
  // stored.
  if (text.size() < sizeof g_crash_path) {
    std::memcpy(g_crash_path, text.c_str(), text.size() + 1);
    g_crash_path_set.store(true, std::memory_order_release);
  }
  // The first backtrace() loads the unwinder, which allocates: do it now
  // rather than inside a signal handler.
  void* warm[1];
  (void)backtrace(warm, 1);

  static std::once_flag once;
  // Must run once: a second set_terminate would return on_terminate itself as the previous
  // handler, and it would then call itself without end. A later call to the outer function can
  // still change the path.
  std::call_once(once, [] {
    g_previous_terminate = std::set_terminate(on_terminate);
    install_alt_stack();
    struct sigaction sa{};
    sa.sa_sigaction = on_fatal_signal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int sig : kFatalSignals) sigaction(sig, &sa, nullptr);
  });
}

// Gives, for instance, "panicked at main.cpp:42:0:\nboom", or no colon and text after the position
// when the message is empty. t_crash_recorded stays untouched because the process goes on, and a
// later crash must still get its own entry.
void record_panic(std::string_view message, const char* file, int line) {
  std::string description = "panicked at ";
  description += file != nullptr ? file : "<unknown>";
  description += ":" + std::to_string(line) + ":0";
  if (!message.empty()) {
    description += ":\n";
    description += message;
  }
  record_crash(description);
}

void frontend_log(const std::string& level, const std::string& context, const std::string& message) {
  // Cut after n code points: count the bytes that start a code point.
  auto cut = [](const std::string& s, std::size_t n) {
    std::size_t points = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so no character
      // is split. For n = 1 and a two-byte letter followed by "!", the cut falls at index 2, where
      // the second character starts.
      if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && points++ == n) return s.substr(0, i);
    }
    return s;
  };
  const Level at = level == "warn" ? Level::Warn : Level::Error;
  // The caller's texts are passed as arguments, so braces in them are not read as format fields.
  log(at, kLogTarget, "[FE:{}] {}", cut(context, kFrontendContextMax), cut(message, kFrontendMessageMax));
}

}  // namespace brisel::logging
