/*
 * Finds, downloads and verifies application updates. updater_config gathers the settings,
 * check_for_update turns the first usable endpoint answer into an offer, and download_update
 * streams the offered file to disk and renames it once its signature holds. Version comparison and
 * manifest reading are local helpers; the manifest helpers report trouble by throwing ReadFailure,
 * which check_for_update turns into an error result. Both network functions block until they are
 * done, so callers run them off the main thread.
 */
#include "updater.hpp"

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <set>

#include <fmt/format.h>

#include "commands/update/update.hpp"
#include "json/depth.hpp"
#include "minisign.hpp"
#include "net/http_client.hpp"
#include "paths.hpp"

namespace brisel::updater {
namespace {

namespace fs = std::filesystem;

constexpr auto kCheckTimeout = std::chrono::seconds(10);
// Given to each request anew, so a redirected download may take longer in total.
constexpr auto kDownloadTimeout = std::chrono::seconds(300);
// Hops count from 0, so redirects at hops 0 to 4 are followed and one at hop 5 fails: six requests
// at the most.
constexpr int kMaxRedirects = 5;
// Coalesced into one progress event, so a large file does not flood the page.
constexpr std::uint64_t kProgressStep = 1 << 20;

// `pre` holds the dot-separated pre-release identifiers, "rc" and "1" for "1.2.3-rc.1", and is
// empty for a release. Build metadata is not kept.
struct Semver {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;
};

// Accepts plain decimal digits without a leading zero: "0" and "10" pass, "01", "+1" and "" do
// not. A value beyond 64 bits fails too, through the error code of from_chars.
bool number(std::string_view s, std::uint64_t& out) {
  if (s.empty() || (s.size() > 1 && s[0] == '0') || s.find_first_not_of("0123456789") != std::string_view::npos) {
    return false;
  }
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

std::optional<Semver> parse(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  // Build metadata goes first, since it may contain a dash itself: "1.0.0+a-b" must not be read as
  // having a pre-release.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
  Semver v;
  std::string_view core = text;
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    core = text.substr(0, dash);
    std::string_view pre = text.substr(dash + 1);
    if (pre.empty()) return std::nullopt;
    while (true) {
      const auto dot = pre.find('.');
      const auto id = pre.substr(0, dot);
      // Catches "1.0.0-a..b" and also a trailing dot, which leaves an empty rest for the next
      // round.
      if (id.empty()) return std::nullopt;
      v.pre.emplace_back(id);
      if (dot == std::string_view::npos) break;
      pre.remove_prefix(dot + 1);
    }
  }
  const auto d1 = core.find('.');
  // Without a first dot the search is skipped, because npos + 1 would wrap to 0 and search from
  // the start.
  const auto d2 = d1 == std::string_view::npos ? d1 : core.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  if (!number(core.substr(0, d1), v.major) || !number(core.substr(d1 + 1, d2 - d1 - 1), v.minor) ||
      !number(core.substr(d2 + 1), v.patch)) {
    return std::nullopt;
  }
  return v;
}

// Returns a negative, zero or positive order. A release, having no identifiers, ranks above its
// pre-releases. Numeric identifiers compare by value, so "rc.2" is below "rc.10"; a numeric one
// ranks below a textual one; and when all shared identifiers are equal the longer list wins, so
// "rc" is below "rc.1".
int compare_pre(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    std::uint64_t x = 0, y = 0;
    const bool xn = number(a[i], x), yn = number(b[i], y);
    if (xn && yn && x != y) return x < y ? -1 : 1;
    if (xn != yn) return xn ? -1 : 1;
    if (!xn && a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Null outside test builds, where the environment is not even read; an empty variable counts as
// unset.
const char* test_variable(const char* name) {
  if (!reads_test_updater_settings()) return nullptr;
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

// Thrown while a manifest is read and caught in check_for_update, which puts its own prefix before
// the message.
struct ReadFailure {
  std::string message;
};

// The manifest, with every object's members unique.
Json parse_manifest(std::string_view text) {
  // Tested before parsing, so that deeply nested text does not reach the parser.
  if (json_text_too_deep(text)) throw ReadFailure{"not valid JSON"};
  // One set of names for each open container, innermost last. Arrays push a set as well, though
  // they have no keys, so that every end event pops the set of its own container. The same name
  // may thus recur in different objects but not within one.
  std::vector<std::set<std::string>> keys;
  auto cb = [&](int, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) keys.emplace_back();
    if (event == Json::parse_event_t::object_end || event == Json::parse_event_t::array_end) keys.pop_back();
    if (event == Json::parse_event_t::key && !keys.back().insert(parsed.get<std::string>()).second) {
      throw ReadFailure{"duplicate member `" + parsed.get<std::string>() + "`"};
    }
    return true;
  };
  try {
    // A ReadFailure thrown by the callback is no parse_error, so it passes the handler below with
    // its message about the duplicate intact.
    return Json::parse(text.begin(), text.end(), cb);
  } catch (const Json::parse_error&) {
    throw ReadFailure{"not valid JSON"};
  }
}

// A null member counts as absent: an error when required, otherwise an empty text. A required
// member that is present but empty is accepted.
std::string text_member(const Json& o, const char* name, bool required) {
  const auto it = o.find(name);
  if (it == o.end() || it->is_null()) {
    if (required) throw ReadFailure{fmt::format("missing member `{}`", name)};
    return {};
  }
  if (!it->is_string()) throw ReadFailure{fmt::format("member `{}` is not a text", name)};
  return it->get<std::string>();
}

Result<net::Url> https_url(const std::string& text, std::string_view what) {
  auto url = net::parse_url(text);
  if (!url || url->scheme != "https" || !url->host) {
    return fail(fmt::format("E_VALIDATION: the update {} must be an HTTPS URL", what));
  }
  return std::move(*url);
}

bool is_redirect(long s) { return s == 301 || s == 302 || s == 303 || s == 307 || s == 308; }

// Nothing unless the whole header value is a number that fits 64 bits, so "12, 12" is treated like
// a missing length.
std::optional<std::uint64_t> content_length(const net::HttpResponse& head) {
  auto v = head.header("content-length");
  std::uint64_t n = 0;
  if (!v || v->empty()) return std::nullopt;
  const auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
  if (ec != std::errc() || end != v->data() + v->size()) return std::nullopt;
  return n;
}

}  // namespace

bool reads_test_updater_settings() {
#ifdef BRISEL_AUTOMATION
  return true;
#else
  return false;
#endif
}

// Settings that are no object leave the endpoints and key empty, which check_for_update and the
// key parser then report.
UpdaterConfig updater_config(const Json& settings, std::string current_version, fs::path updates_dir) {
  UpdaterConfig c;
  if (settings.is_object()) {
    for (const auto& e : settings.value("endpoints", Json::array())) {
      if (e.is_string()) c.endpoints.push_back(e.get<std::string>());
    }
    c.pubkey = settings.value("pubkey", std::string());
  }
  // Replaces the whole configured list, so a test run does not fall back to the configured
  // endpoints.
  if (const char* endpoint = test_variable("BRISEL_TEST_UPDATER_ENDPOINT")) c.endpoints = {endpoint};
  if (const char* key = test_variable("BRISEL_TEST_UPDATER_PUBKEY")) c.pubkey = key;
  c.current_version = std::move(current_version);
  c.updates_dir = std::move(updates_dir);
  return c;
}

// Uses the machine name the kernel reports, or x86_64 if uname fails.
std::string platform_key() {
  utsname u{};
  std::string arch = ::uname(&u) == 0 ? u.machine : "x86_64";
  return "linux-" + arch;
}

std::optional<bool> semver_greater(std::string_view offered, std::string_view current) {
  const auto a = parse(offered), b = parse(current);
  if (!a || !b) return std::nullopt;
  if (a->major != b->major) return a->major > b->major;
  if (a->minor != b->minor) return a->minor > b->minor;
  if (a->patch != b->patch) return a->patch > b->patch;
  return compare_pre(a->pre, b->pre) > 0;
}

// Endpoints are tried in order. Transport errors and unexpected statuses move on to the next one,
// whereas a 204, a readable manifest or an invalid one settles the answer at once. An endpoint
// that is not HTTPS ends the check when its turn comes.
Result<std::optional<UpdateOffer>> check_for_update(const UpdaterConfig& config) {
  if (config.endpoints.empty()) return fail(std::string("E_NOT_FOUND: no update endpoint configured"));
  std::string last_error;
  for (const auto& endpoint : config.endpoints) {
    auto url = https_url(endpoint, "endpoint");
    if (!url) return fail(url.error());
    net::HttpRequest req;
    req.url = std::move(*url);
    req.timeout = kCheckTimeout;
    req.max_body = 1 << 20;
    // Only the status of an error answer is used, so its body is not wanted.
    req.max_error_body = 0;
    auto response = net::http_send(req);
    if (!response) {
      last_error = "E_NETWORK: update check failed: " + response.error().message;
      continue;
    }
    if (response->status == 204) return std::optional<UpdateOffer>();
    if (response->status != 200 || response->body_too_large) {
      last_error = fmt::format("E_NETWORK: update check failed: status code {}", response->status);
      continue;
    }
    try {
      const Json m = parse_manifest(response->body);
      if (!m.is_object()) throw ReadFailure{"not an object"};
      UpdateOffer offer;
      offer.version = text_member(m, "version", true);
      offer.notes = text_member(m, "notes", false);
      offer.pub_date = text_member(m, "pub_date", false);
      const auto greater = semver_greater(offer.version, config.current_version);
      if (!greater) throw ReadFailure{"`version` is no semantic version"};
      // Decided before `platforms` is read, so a manifest without a newer version need not list
      // this machine.
      if (!*greater) return std::optional<UpdateOffer>();
      const auto platforms = m.find("platforms");
      if (platforms == m.end() || !platforms->is_object()) throw ReadFailure{"missing member `platforms`"};
      const auto platform = platforms->find(platform_key());
      if (platform == platforms->end() || !platform->is_object()) {
        throw ReadFailure{"no entry for platform " + platform_key()};
      }
      offer.url = text_member(*platform, "url", true);
      offer.signature = text_member(*platform, "signature", true);
      return std::optional<UpdateOffer>(std::move(offer));
    } catch (const ReadFailure& e) {
      return fail("E_VALIDATION: invalid update manifest: " + e.message);
    }
  }
  // Set by every path that continues the loop, and the list is not empty, so there is a message
  // here.
  return fail(last_error);
}

Result<fs::path> download_update(const UpdaterConfig& config, const UpdateOffer& offer, const DownloadEvents& events) {
  // The key and signature are read first: a download that could never verify
  // is not started.
  BRISEL_TRY(auto key, parse_minisign_key_base64(config.pubkey));
  BRISEL_TRY(auto signature, parse_minisign_signature(offer.signature));
  BRISEL_TRY(auto url, https_url(offer.url, "URL"));
  std::string name = url.path.empty() ? std::string() : commands::download_file_name(url.path.back());
  // A name made only of dots is refused: ".." would point at the parent directory instead of a
  // file in it.
  if (name.empty() || name.find_first_not_of('.') == std::string::npos) {
    return fail(std::string("E_VALIDATION: invalid filename in download URL"));
  }
  BRISEL_CHECK(paths::create_dir_all(config.updates_dir));
  const fs::path target = config.updates_dir / name;
  // Lies in the same directory as the target, so the final rename stays within one file system and
  // replaces an older file in one step.
  const fs::path part = config.updates_dir / (name + ".part");

  int fd = -1;
  // Runs on every return. It refers to the outer `fd`, so it sees the descriptor opened later by
  // the sink, and it removes the partial file unless `keep` was set after the rename.
  struct Cleanup {
    int& fd;
    const fs::path& part;
    bool keep = false;
    ~Cleanup() {
      if (fd >= 0) ::close(fd);
      if (!keep) ::unlink(part.c_str());
    }
  } cleanup{fd, part};

  Blake2b512 hash;
  for (int hop = 0;; ++hop) {
    net::HttpRequest req;
    req.url = url;
    req.timeout = kDownloadTimeout;
    req.max_body = 65'536;
    req.max_error_body = 65'536;
    std::uint64_t written = 0, unreported = 0;
    std::optional<std::string> failure;
    req.body_sink = [&](const net::HttpResponse& head, std::string_view chunk) {
      // The first chunk opens the file, once the announced length has passed the limit. The limit
      // is enforced again per chunk, since the header may be absent or wrong.
      if (fd < 0) {
        const auto length = content_length(head);
        if (length && *length > commands::kMaxUpdateBytes) {
          failure = "E_VALIDATION: update file too large (max 500 MB)";
          return false;
        }
        fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
          failure = "E_IO: " + paths::os_error_text(errno);
          return false;
        }
        if (events.started) events.started(length);
      }
      // Subtracting avoids an overflowing sum, and `written` never exceeds the limit, so the
      // difference cannot wrap. With 10 bytes left, a chunk of 10 passes and one of 11 is refused
      // before any of it is written.
      if (chunk.size() > commands::kMaxUpdateBytes - written) {
        failure = "E_VALIDATION: update file too large (max 500 MB)";
        return false;
      }
      // write may take only part of the chunk, so the loop goes on with the remainder.
      for (std::string_view rest = chunk; !rest.empty();) {
        const auto n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          failure = "E_IO: " + paths::os_error_text(errno);
          return false;
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
      if (signature.prehashed) hash.update(chunk);
      written += chunk.size();
      unreported += chunk.size();
      // Events carry the bytes since the last event, not a running total. Chunks of 400 KiB report
      // at the third one, with 1200 KiB.
      if (unreported >= kProgressStep && events.progress) {
        events.progress(unreported);
        unreported = 0;
      }
      return true;
    };
    auto response = net::http_send(req);
    // Looked at before the response, so the caller gets the sink's own reason rather than a
    // general network error.
    if (failure) return fail(*failure);
    if (!response) return fail("E_NETWORK: update download failed: " + response.error().message);
    if (is_redirect(response->status)) {
      const auto location = response->header("location");
      if (!location || hop >= kMaxRedirects) return fail(std::string("E_NETWORK: update download failed: too many redirects"));
      auto next = net::parse_url(*location);
      // A location such as "/files/a" is resolved against the current origin. Other relative
      // forms, "//host/a" included, are not resolved and fail the check below.
      if (!next && location->starts_with("/") && !location->starts_with("//")) next = net::parse_url(url.origin() + *location);
      if (!next || next->scheme != "https" || !next->host) {
        return fail(std::string("E_VALIDATION: the update URL must be an HTTPS URL"));
      }
      // The file name stays the one taken from the offer's URL, whatever the redirect points to.
      url = std::move(*next);
      continue;
    }
    if (response->status < 200 || response->status >= 300) {
      return fail(fmt::format("E_NETWORK: update download failed: status code {}", response->status));
    }
    // An empty body may never reach the sink; the file is then created here, so that the steps
    // below have a descriptor and `started` still fires.
    if (fd < 0) {
      fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (fd < 0) return fail("E_IO: " + paths::os_error_text(errno));
      if (events.started) events.started(content_length(*response));
    }
    // Reports the remainder below one step, so that the reported lengths add up to the bytes
    // written.
    if (unreported > 0 && events.progress) events.progress(unreported);
    break;
  }
  // The data reaches the disk before the rename, so a crash cannot leave the final name on a file
  // whose contents were not stored.
  if (::fsync(fd) != 0) return fail("E_IO: " + paths::os_error_text(errno));
  ::close(fd);
  // Keeps the cleanup from closing the descriptor a second time.
  fd = -1;
  // For "ED" the digest was built while streaming and the file need not be read again; "Ed" signs
  // the whole bytes, so the partial file is mapped.
  const Status verified =
      signature.prehashed ? verify_minisign(key, signature, hash.finish()) : verify_minisign_file(key, signature, part);
  if (!verified) return fail(verified.error());
  if (::rename(part.c_str(), target.c_str()) != 0) return fail("E_IO: " + paths::os_error_text(errno));
  cleanup.keep = true;
  if (events.finished) events.finished();
  return target;
}

std::string install_refusal(const fs::path& verified) {
  return "E_FORBIDDEN: installing updates is not supported on this platform — the verified update is at " +
         paths::path_text(verified);
}

}  // namespace brisel::updater
