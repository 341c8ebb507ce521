/*
 * Reads and writes the vault registry and resets its active flags. load_vault_registry feeds the
 * text to RegistryReader, a SAX handler whose callbacks fill one VaultInfo at a time and stop the
 * parse at the first error. Parser and handler share a pointer to the read position, from which an
 * error text gets its line and column. save_vault_registry goes the other way and turns the
 * entries into one array for files::write_json_file. reset_active_vault_flags chains the two, and
 * does not write a registry that failed to load.
 */
#include "commands/auth/vault_registry.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <iterator>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "fs/safe_file.hpp"
#include "json/tracking.hpp"
#include "logging.hpp"
#include "paths.hpp"

namespace brisel::commands {
namespace {

constexpr std::string_view kLogTarget = "brisel_lib::commands::vaults";
// Named in error texts when something other than an object sits in the array: `[5]` gives "invalid
// type: integer `5`, expected struct VaultInfo".
constexpr std::string_view kRecordName = "struct VaultInfo";

// The values index kFieldNames and seen_, so the names below must keep this order. kFieldCount has
// to stay last because it is the size of both arrays.
enum Field : std::size_t { kId, kName, kPath, kIsActive, kCreatedAt, kSizeBytes, kFieldCount };
constexpr std::array<std::string_view, kFieldCount> kFieldNames = {"id", "name", "path", "is_active", "created_at",
                                                                    "size_bytes"};

// The strict reader of the registry: an array of objects with all six
// members of the right kinds, unknown members skipped, duplicates refused.
class RegistryReader {
 public:
  using json = nlohmann::json;

  // The text and the pointer behind `reached` must outlive the reader, because error() works out
  // its offset from both.
  RegistryReader(std::string_view text, const char** reached) : text_(text), reached_(reached) {}

  // A callback that returns false ends the parse. scalar() returns true only for a value that is
  // being skipped, so a null for a known member is an error.
  bool null() { return scalar("null"); }
  bool boolean(bool v) {
    if (expecting(kIsActive)) {
      current_.is_active = v;
      return taken();
    }
    return scalar(fmt::format("boolean `{}`", v));
  }
  // The parser reports negative integers here and the others through number_unsigned. A size_bytes
  // of -1 is therefore the right kind with a value out of range, and gets its own text.
  bool number_integer(json::number_integer_t v) {
    if (expecting(kSizeBytes)) {
      return error(fmt::format("invalid value: integer `{}`, expected u64", v), true);
    }
    return scalar(fmt::format("integer `{}`", v), true);
  }
  bool number_unsigned(json::number_unsigned_t v) {
    if (expecting(kSizeBytes)) {
      current_.size_bytes = v;
      return taken();
    }
    return scalar(fmt::format("integer `{}`", v), true);
  }
  bool number_float(json::number_float_t v, const std::string&) { return scalar(fmt::format("floating point `{}`", v), true); }
  bool string(std::string& v) {
    // With is_active and size_bytes excluded, four text members remain, so created_at is the last
    // case below. A string for one of the two excluded members goes on to scalar(), which refuses
    // it.
    if (skip_depth_ == 0 && !skipping_value_ && field_ && *field_ != kIsActive && *field_ != kSizeBytes) {
      std::string* slot = *field_ == kId     ? &current_.id
                          : *field_ == kName ? &current_.name
                          : *field_ == kPath ? &current_.path
                                             : &current_.created_at;
      *slot = std::move(v);
      return taken();
    }
    return scalar(fmt::format("string {}", json(v).dump()));
  }
  bool binary(json::binary_t&) { return scalar("bytes"); }

  bool start_object(std::size_t) {
    if (skip_depth_ > 0 || skipping_value_) return enter_skip();
    if (depth_ == 0) return error("invalid type: map, expected a sequence");
    if (depth_ == 1) {
      depth_ = 2;
      // end_object() has moved the previous entry out of current_, and the new one must not
      // inherit its seen_ flags.
      current_ = VaultInfo{};
      seen_.fill(false);
      return true;
    }
    return error(fmt::format("invalid type: map, expected {}", expected_of_field()));
  }
  bool key(std::string& k) {
    if (skip_depth_ > 0) return true;
    for (std::size_t f = 0; f < kFieldCount; ++f) {
      if (k == kFieldNames[f]) {
        // Only known names are tracked in seen_, so an unknown member may appear twice without an
        // error.
        if (seen_[f]) return error(fmt::format("duplicate field `{}`", k));
        seen_[f] = true;
        field_ = static_cast<Field>(f);
        return true;
      }
    }
    skipping_value_ = true;  // an unknown member: its value is ignored
    return true;
  }
  bool end_object() {
    if (skip_depth_ > 0) return leave_skip();
    // Missing members are reported in enum order, one at a time: `[{"name":"a"}]` fails with
    // "missing field `id`".
    for (std::size_t f = 0; f < kFieldCount; ++f) {
      if (!seen_[f]) return error(fmt::format("missing field `{}`", kFieldNames[f]));
    }
    entries_.push_back(std::move(current_));
    depth_ = 1;
    return true;
  }
  bool start_array(std::size_t) {
    if (skip_depth_ > 0 || skipping_value_) return enter_skip();
    if (depth_ == 0) {
      depth_ = 1;
      return true;
    }
    if (depth_ == 1) return error(fmt::format("invalid type: sequence, expected {}", kRecordName));
    return error(fmt::format("invalid type: sequence, expected {}", expected_of_field()));
  }
  bool end_array() {
    if (skip_depth_ > 0) return leave_skip();
    depth_ = 0;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& ex) {
    // "[json.exception.parse_error.101] parse error at line 1, column 2: <what>"
    std::string_view what = ex.what();
    // The library's own position is cut off, because error() appends one worked out from the
    // shared read pointer. A text without "column " is kept whole.
    if (const auto col = what.find("column "); col != std::string_view::npos) {
      if (const auto colon = what.find(": ", col); colon != std::string_view::npos) what.remove_prefix(colon + 2);
    }
    return error(std::string(what));
  }

  // Moves the entries out, so call it once and only after a parse that succeeded: after an error
  // it would hand over the entries completed before it.
  std::vector<VaultInfo> take_entries() { return std::move(entries_); }
  const std::string& message() const { return message_; }

 private:
  bool expecting(Field f) const { return skip_depth_ == 0 && !skipping_value_ && field_ == f; }
  bool taken() {
    field_.reset();
    return true;
  }
  std::string expected_of_field() const {
    if (!field_) return std::string(kRecordName);
    if (*field_ == kIsActive) return "a boolean";
    if (*field_ == kSizeBytes) return "u64";
    return "a string";
  }
  // A scalar where the reader is not waiting for one of the known members.
  bool scalar(const std::string& unexpected, bool is_number = false) {
    if (skip_depth_ > 0) return true;
    if (skipping_value_) {
      skipping_value_ = false;
      return true;
    }
    // The depth decides what was expected: for `5` a sequence, for `[5]` the record, for
    // `[{"id":5}]` a string.
    if (depth_ == 0) return error("invalid type: " + unexpected + ", expected a sequence", is_number);
    if (depth_ == 1) return error(fmt::format("invalid type: {}, expected {}", unexpected, kRecordName), is_number);
    return error(fmt::format("invalid type: {}, expected {}", unexpected, expected_of_field()), is_number);
  }
  // From here skip_depth_ does the skipping. For "x": {"id": [1]} it runs 1, 2, 1, 0; the inner
  // "id" is not looked up, and the next key after the value is read normally.
  bool enter_skip() {
    skipping_value_ = false;
    ++skip_depth_;
    return true;
  }
  bool leave_skip() {
    --skip_depth_;
    return true;
  }
  bool error(std::string text, bool after_number = false) {
    std::size_t offset = static_cast<std::size_t>(*reached_ - text_.data());
    // A number is only known to end when the next character has been read.
    if (after_number && offset > 0 && offset <= text_.size()) {
      // In "[5,1]" the comma has been read by the time the 5 is reported. With an offset of 3 the
      // last character is that comma, so the offset drops to 2, just behind the 5. A number that
      // ends the text has nothing after it, and its offset stays.
      const char last = text_[offset - 1];
      if (!((last >= '0' && last <= '9') || last == '.' || last == 'e' || last == 'E' || last == '+' || last == '-')) {
        --offset;
      }
    }
    message_ = text + json_text_position(text_, offset);
    return false;
  }

  std::string_view text_;
  const char** reached_;
  int depth_ = 0;  // 0 outside, 1 in the array, 2 in an entry
  // The known member whose value is due: set by key(), cleared by taken().
  std::optional<Field> field_;
  // True between an unknown key and its value. A scalar clears it; an object or array hands over
  // to skip_depth_.
  bool skipping_value_ = false;
  int skip_depth_ = 0;
  std::array<bool, kFieldCount> seen_{};
  VaultInfo current_;
  std::vector<VaultInfo> entries_;
  std::string message_;
};

// nlohmann::json keeps object members in a sorted map, so the file's order does not depend on the
// order written here.
nlohmann::json sorted_json(const VaultInfo& v) {
  return nlohmann::json{{"id", v.id},
                        {"name", v.name},
                        {"path", v.path},
                        {"is_active", v.is_active},
                        {"created_at", v.created_at},
                        {"size_bytes", v.size_bytes}};
}

}  // namespace

Json vault_info_json(const VaultInfo& v) {
  Json j = Json::object();
  j["id"] = v.id;
  j["name"] = v.name;
  j["path"] = v.path;
  j["is_active"] = v.is_active;
  j["created_at"] = v.created_at;
  j["size_bytes"] = v.size_bytes;
  return j;
}

Result<std::vector<VaultInfo>> load_vault_registry(std::string_view text) {
  // Starts at the beginning of the text, so an error raised before any character is read has
  // offset 0.
  const char* reached = text.data();
  RegistryReader reader(text, &reached);
  const TrackingIterator first(text.data(), &reached);
  const TrackingIterator last(text.data() + text.size(), &reached);
  if (!nlohmann::json::sax_parse(first, last, &reader)) return fail(reader.message());
  return reader.take_entries();
}

Status save_vault_registry(const std::filesystem::path& file, const std::vector<VaultInfo>& vaults) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& v : vaults) {
    nlohmann::json entry = sorted_json(v);
    // dump() throws on text that is not valid UTF-8. Trying each entry here turns that into an
    // E_IO error before the file is touched.
    try {
      (void)entry.dump();
    } catch (const nlohmann::json::exception& e) {
      return fail(fmt::format("E_IO: vaults serialization failed: {}", e.what()));
    }
    list.push_back(std::move(entry));
  }
  return files::write_json_file(file, list);
}

void reset_active_vault_flags() {
  const auto file = paths::resolve_data_dir() / "vaults.json";
  struct stat st{};
  // Any failure of stat counts as "no registry" and returns without a warning.
  if (::stat(file.c_str(), &st) != 0) return;

  auto warn = [](const std::string& error) {
    logging::warn(kLogTarget, "vaults.json is_active-Reset beim Start fehlgeschlagen: {}", error);
  };
  auto text = paths::read_text_file(file);
  if (!text) {
    warn(text.error());
    return;
  }
  auto vaults = load_vault_registry(*text);
  if (!vaults) {
    warn(vaults.error());
    return;
  }
  // A registry without a "default" entry ends up with no active vault.
  for (auto& v : *vaults) v.is_active = v.id == "default";
  if (auto saved = save_vault_registry(file, *vaults); !saved) warn(saved.error());
}

}  // namespace brisel::commands
