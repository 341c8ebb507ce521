// check_for_update: the latest release of the code host's release API, read
// strictly (every member required and of its kind, a repeated member an error).
#include <fmt/format.h>

#include <iterator>
#include <set>
#include <vector>

#include "commands/update/update.hpp"
#include "dispatch/args.hpp"
#include "json/depth.hpp"
#include "json/tracking.hpp"
#include "net/http_client.hpp"

namespace brisel::commands {
namespace {

constexpr auto kReleaseTimeout = std::chrono::seconds(10);
// 10 * 1024 * 1024 bytes. check_for_update reports a larger answer as an error instead of parsing
// it.
constexpr std::size_t kMaxReleaseBody = 10'485'760;

// Thrown by the parsing and member checks below and caught in answer_release, which turns it into
// a failed Result, so it does not leave this file's helpers.
struct ReadError {
  std::string message;
};

std::string at(std::string_view text, std::size_t offset) { return json_text_position(text, offset); }

// The parsed value carries no text positions, so the offsets needed for later error messages are
// gathered during the parse.
struct ParsedRelease {
  Json value;
  std::size_t release_end = 0;           // where the release object closed
  std::vector<std::size_t> asset_ends;   // where each asset object closed
};

// Parses the whole text; a member repeated in any object is refused.
ParsedRelease parse_release_text(std::string_view text) {
  // The iterators handed to the parser update this pointer as they advance, which is how the
  // callback knows its offset in the text.
  const char* reached = text.data();
  std::vector<std::set<std::string>> keys;   // per open object
  std::vector<std::string> path;             // member names of the open containers
  std::string pending_key;
  ParsedRelease out;
  auto callback = [&](int, Json::parse_event_t event, Json& parsed) {
    const auto offset = static_cast<std::size_t>(reached - text.data());
    switch (event) {
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start:
        // The root is stored under an empty name, a member's container under its key, and an array
        // element under "[]". For an asset object the path is therefore "", "assets", "[]".
        path.push_back(path.empty() ? std::string() : pending_key);
        pending_key = "[]";
        if (event == Json::parse_event_t::object_start) keys.emplace_back();
        else keys.emplace_back();  // arrays hold no keys; kept to pair with the pops
        break;
      case Json::parse_event_t::key: {
        const auto& name = parsed.get_ref<const std::string&>();
        // The JSON library would keep one of two equal names without complaint, so repeats have to
        // be caught here, while the keys are still arriving. Each open object has its own set, so
        // the same name in two different assets is fine.
        if (!keys.back().insert(name).second) {
          throw ReadError{fmt::format("duplicate field `{}`{}", name, at(text, offset))};
        }
        pending_key = name;
        break;
      }
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        if (event == Json::parse_event_t::object_end) {
          // The path is still unpopped here, so size 1 means the root object itself is closing and
          // size 3 under "assets" means one asset is. Popping before these tests would shift both
          // depths by one.
          if (path.size() == 1) out.release_end = offset;
          if (path.size() == 3 && path[1] == "assets") out.asset_ends.push_back(offset);
        }
        keys.pop_back();
        path.pop_back();
        // The next sibling in an enclosing array has no key of its own, so the name goes back to
        // "[]". In an enclosing object the next key event overwrites it.
        pending_key = "[]";
        break;
      case Json::parse_event_t::value:
        if (path.size() == 1) pending_key.clear();
        break;
    }
    return true;
  };
  try {
    out.value = Json::parse(TrackingIterator(text.data(), &reached),
                            TrackingIterator(text.data() + text.size(), &reached), callback);
  } catch (const Json::parse_error& e) {
    // The library counts the bytes it has read from 1, while the position helper takes an offset
    // from 0: byte 5 becomes offset 4. A reported 0 stays 0.
    throw ReadError{"invalid JSON" + at(text, e.byte > 0 ? e.byte - 1 : 0)};
  }
  return out;
}

std::string invalid(const Json& v, std::string_view expected, std::string_view text, std::size_t end);

// The reference points into the parsed JSON, so it is good only while that value lives. An absent
// member and a member of another type give different messages, and both place the error at `end`,
// where the object closed.
const std::string& member_text(const Json& object, const char* name, std::string_view text, std::size_t end) {
  const auto it = object.find(name);
  if (it == object.end()) throw ReadError{fmt::format("missing field `{}`{}", name, at(text, end))};
  if (!it->is_string()) throw ReadError{invalid(*it, "a string", text, end)};
  return it->get_ref<const std::string&>();
}

std::string invalid(const Json& v, std::string_view expected, std::string_view text, std::size_t end) {
  return fmt::format("invalid type: {}, expected {}{}", dispatch::describe_unexpected(v), expected, at(text, end));
}

// The same six members as a real answer, with the current version also given as the latest, so a
// caller reads both cases alike.
Json no_update() {
  const std::string current(app_version());
  Json out;
  out["available"] = false;
  out["current_version"] = current;
  out["latest_version"] = current;
  out["download_url"] = "";
  out["release_notes"] = "";
  out["published_at"] = "";
  return out;
}

std::string json_error(const std::string& message) { return "E_IO: JSON error: " + message; }

Result<Json> answer_release(std::string_view text) {
  // Depth is judged on the raw text, before the parser builds any nested values from it.
  if (json_text_too_deep(text)) return fail(json_error("Failed to read JSON: nested too deeply"));
  ParsedRelease parsed;
  try {
    parsed = parse_release_text(text);
    const Json& release = parsed.value;
    // release_end stays 0 when the root is not an object. The text's end then stands in for it,
    // and the next check refuses the value.
    const std::size_t end = parsed.release_end ? parsed.release_end : text.size();
    if (!release.is_object()) throw ReadError{invalid(release, "struct GiteaRelease", text, text.size())};
    const auto& tag = member_text(release, "tag_name", text, end);
    const auto& body = member_text(release, "body", text, end);
    const auto& published = member_text(release, "published_at", text, end);
    const auto assets = release.find("assets");
    if (assets == release.end()) throw ReadError{fmt::format("missing field `assets`{}", at(text, end))};
    if (!assets->is_array()) throw ReadError{invalid(*assets, "a sequence", text, end)};
    std::string chosen, first;
    std::size_t index = 0;
    for (const auto& asset : *assets) {
      // asset_ends lines up with the array by index because the loop stops at the first element
      // that is not an object.
      const std::size_t asset_end = index < parsed.asset_ends.size() ? parsed.asset_ends[index] : end;
      ++index;
      if (!asset.is_object()) throw ReadError{invalid(asset, "struct GiteaAsset", text, end)};
      const auto& url = member_text(asset, "browser_download_url", text, asset_end);
      const auto& name = member_text(asset, "name", text, asset_end);
      // index was already raised above, so 1 means the first asset. Its URL is the fallback when
      // no name contains ".exe". The search is case-sensitive, and later assets are still checked
      // for their members after a match.
      if (index == 1) first = url;
      if (chosen.empty() && name.find(".exe") != std::string::npos) chosen = url;
    }
    std::string latest = tag;
    // Strips every leading "v": "v2610.1.0" becomes "2610.1.0". A tag of nothing but "v" becomes
    // empty, has no version parts and so is never newer.
    latest.erase(0, latest.find_first_not_of('v') == std::string::npos ? latest.size() : latest.find_first_not_of('v'));
    Json out;
    out["available"] = is_newer_version(latest, app_version());
    out["current_version"] = std::string(app_version());
    out["latest_version"] = latest;
    // With an empty assets array both texts are empty, and the release is reported without a
    // download URL.
    out["download_url"] = chosen.empty() ? first : chosen;
    out["release_notes"] = body;
    out["published_at"] = published;
    return out;
  } catch (const ReadError& e) {
    return fail(json_error("Failed to read JSON: " + e.message));
  }
}

}  // namespace

Result<Json> check_for_update(const UpdateSettings& settings) {
  auto url = net::parse_url(settings.release_url);
  // An unusable URL, a failed request and an error status all answer "no update" rather than an
  // error. Only an answer that began well and then could not be read, or was not the expected
  // JSON, is reported as a failure.
  if (!url) return no_update();
  net::HttpRequest req;
  req.url = std::move(*url);
  req.timeout = kReleaseTimeout;
  req.max_body = kMaxReleaseBody;
  // The body of an error status is not used, so none of it is kept.
  req.max_error_body = 0;
  auto response = net::http_send(req);
  if (!response) {
    // The time limit striking while the body is being read is the reader's failure.
    if (response.error().kind == net::HttpFailureKind::Read && response.error().status < 400) {
      return fail(json_error(response.error().message));
    }
    return no_update();
  }
  if (response->status >= 400) return no_update();
  if (response->body_too_large) return fail(json_error("Failed to read JSON: the answer is too large"));
  return answer_release(response->body);
}

}  // namespace brisel::commands
