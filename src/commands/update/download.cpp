// download_update: one installer from an allowed host into <data>/updates/.
// The body streams into "<name>.part", held to the size limit whatever the
// server declares, and only a complete file is renamed to its name; on any
// failure the part file is removed. Redirects are followed by hand, each hop
// judged by the origin rule again.
#include <cerrno>
#include <charconv>
#include <filesystem>

#include <fmt/format.h>

#include "commands/update/update.hpp"
#include "fs/part_file.hpp"
#include "net/http_client.hpp"
#include "paths.hpp"

namespace brisel::commands {
namespace {

namespace fs = std::filesystem;

constexpr auto kDownloadTimeout = std::chrono::seconds(300);
constexpr int kMaxRedirects = 5;
const std::string kTooLarge = "E_VALIDATION: update file too large (max 500 MB)";

std::string join(const std::vector<std::string>& hosts) {
  std::string out;
  for (const auto& h : hosts) {
    if (!out.empty()) out += ", ";
    out += h;
  }
  return out;
}

std::string not_allowed(const UpdateSettings& s) {
  return fmt::format("E_VALIDATION: download URL not allowed. Only updates from {} are permitted.",
                     join(s.allowed_hosts));
}

// A content-length that reads as an unsigned 64-bit number (optional "+").
std::optional<std::uint64_t> declared_length(const net::HttpResponse& head) {
  auto value = head.header("content-length");
  if (!value) return std::nullopt;
  std::string_view v = *value;
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty() || v.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  return n;
}

bool is_redirect(long status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

}  // namespace

Result<Json> download_update(const UpdateSettings& settings, const std::string& url) {
  if (url.empty()) return fail(std::string("E_NOT_FOUND: no download URL"));
  if (!download_origin_allowed(url, settings.allowed_hosts)) return fail(not_allowed(settings));
  const fs::path dir = paths::resolve_data_dir() / "updates";
  BRISEL_CHECK(paths::create_dir_all(dir));
  const std::string name = download_file_name(url);
  // A name of dots alone would step out of the folder.
  if (name.empty() || name.find_first_not_of('.') == std::string::npos) {
    return fail(std::string("E_VALIDATION: invalid filename in download URL"));
  }
  const fs::path target = dir / name;
  files::PartFile part(dir / (name + ".part"));

  std::string current = url;
  for (int hop = 0;; ++hop) {
    auto parsed = net::parse_url(current);
    // The parse must name the very host the origin rule judged.
    if (!parsed || !parsed->host ||
        parsed->host->serialize() + (parsed->port ? ":" + std::to_string(*parsed->port) : "") !=
            current.substr(8, current.find_first_of("/?#", 8) - 8)) {
      if (!parsed) return fail("E_IO: download error: " + parsed.error());
      return fail(not_allowed(settings));
    }
    net::HttpRequest req;
    req.url = std::move(*parsed);
    req.timeout = kDownloadTimeout;
    req.max_error_body = 65'536;
    req.max_body = 65'536;
    std::uint64_t written = 0;
    std::optional<std::string> failure;
    req.body_sink = [&](const net::HttpResponse& head, std::string_view chunk) {
      if (!part.is_open()) {
        if (const auto length = declared_length(head); length && *length > kMaxUpdateBytes) {
          failure = kTooLarge;
          return false;
        }
        if (auto opened = part.open(); !opened) {
          failure = opened.error();
          return false;
        }
      }
      if (chunk.size() > kMaxUpdateBytes - written) {
        failure = kTooLarge;
        return false;
      }
      written += chunk.size();
      if (auto w = part.write(chunk); !w) {
        failure = w.error();
        return false;
      }
      return true;
    };
    auto response = net::http_send(req);
    if (failure) return fail(*failure);
    if (!response) return fail("E_IO: download error: " + response.error().message);
    const long status = response->status;
    if (is_redirect(status)) {
      const auto location = response->header("location");
      if (!location || hop >= kMaxRedirects) {
        return fail(fmt::format("E_IO: download error: {}: too many redirects", current));
      }
      auto next = net::parse_url(*location);
      std::string next_text;
      if (!next) {
        // A relative Location resolves against the URL that answered.
        auto base = net::parse_url(current);
        const std::string origin = base ? base->origin() : std::string();
        next_text = location->starts_with("/") && !location->starts_with("//") ? origin + *location : std::string();
      } else {
        next_text = next->href();
      }
      if (!download_origin_allowed(next_text, settings.allowed_hosts)) return fail(not_allowed(settings));
      current = next_text;
      continue;
    }
    if (status >= 400) return fail(fmt::format("E_IO: download error: {}: status code {}", current, status));
    if (status < 200 || status >= 300) {
      return fail(fmt::format("E_IO: download error: {}: unexpected status code {}", current, status));
    }
    if (!part.is_open()) {
      // An empty body: nothing reached the sink, so the length is judged here.
      if (const auto length = declared_length(*response); length && *length > kMaxUpdateBytes) return fail(kTooLarge);
      BRISEL_CHECK(part.open());
    }
    BRISEL_CHECK(part.finish(target));
    return Json(paths::path_text(target));
  }
}

}  // namespace brisel::commands
