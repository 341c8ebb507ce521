/*
 * Turns a file name into a URI and has GIO start the default handler for it. In automation builds
 * a mutex-guarded recorder sits between the two steps and, while switched on, keeps the URI and
 * reports success without a launch.
 */
#include "platform/opener.hpp"

#include <gio/gio.h>

#include <mutex>
#include <string>

namespace brisel::platform::opener {
namespace {

constexpr std::string_view kOpenFailed = "E_IO: open failed: ";

#ifdef BRISEL_AUTOMATION
struct Recorder {
  std::mutex mu;
  bool on = false;
  Json opened = Json::array();
};

Recorder& recorder() {
  static Recorder r;
  return r;
}
#endif

}  // namespace

Status open_with_default_application(const std::filesystem::path& file) {
  GError* err = nullptr;
  // GLib accepts only absolute paths here; a relative one comes back as an error.
  gchar* uri = g_filename_to_uri(file.c_str(), nullptr, &err);
  if (uri == nullptr) {
    std::string why = err != nullptr ? err->message : "invalid file name";
    g_clear_error(&err);
    return fail(std::string(kOpenFailed) + why);
  }
  // Copied so that the GLib string is freed once, ahead of the several returns below.
  const std::string uri_text(uri);
  g_free(uri);
#ifdef BRISEL_AUTOMATION
  {
    Recorder& r = recorder();
    std::lock_guard<std::mutex> g(r.mu);
    if (r.on) {
      r.opened.push_back(Json{{"command", "open_file"}, {"uri", uri_text}});
      return {};
    }
  }
#endif
  if (!g_app_info_launch_default_for_uri(uri_text.c_str(), nullptr, &err)) {
    std::string why = err != nullptr ? err->message : "no application";
    g_clear_error(&err);
    return fail(std::string(kOpenFailed) + why);
  }
  return {};
}

#ifdef BRISEL_AUTOMATION
void record_opens(bool on) {
  Recorder& r = recorder();
  std::lock_guard<std::mutex> g(r.mu);
  r.on = on;
}

Json take_recorded_opens() {
  Recorder& r = recorder();
  std::lock_guard<std::mutex> g(r.mu);
  Json out = std::move(r.opened);
  // A fresh array, so that a take with nothing recorded since gives [].
  r.opened = Json::array();
  return out;
}
#endif

}  // namespace brisel::platform::opener
