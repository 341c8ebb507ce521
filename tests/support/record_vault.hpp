#pragma once
// An open vault for the tests of a tenant's records (licences, contracts …):
// the data directory of its own, one tenant "t1", a fixed clock and zone so
// "today" is known, and the checks of sealed columns and trash rows.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>

#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "commands/trash/trash.hpp"
#include "dates/clock.hpp"
#include "paths.hpp"
#include "support/open_vault.hpp"

namespace brisel::test {

class RecordVault : public OpenVaultTest {
 protected:
  // Today is 14 December 2026 in the local zone (two hours east of UTC, so
  // the UTC date is still 13 December at 23:30 UTC).
  static constexpr const char* kZone = "BRT-2";

  void SetUp() override {
    paths::set_data_dir_override(dir_.path());
    ensure_logging();
    OpenVaultTest::SetUp();
    const char* tz = std::getenv("TZ");
    if (tz != nullptr) saved_tz_ = tz;
    ::setenv("TZ", kZone, 1);
    ::tzset();
    set_now(std::chrono::sys_days(std::chrono::year(2026) / 12 / 13) + std::chrono::hours(23) +
            std::chrono::minutes(30));
    exec_ok(conn(), "INSERT INTO tenants (id, name) VALUES ('t1', 'Kunde'), ('t2', 'Andere')");
  }
  void TearDown() override {
    dates::set_clock_for_tests({});
    if (saved_tz_) {
      ::setenv("TZ", saved_tz_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
    paths::set_data_dir_override(std::nullopt);
  }

  static void set_now(std::chrono::system_clock::time_point t) {
    dates::set_clock_for_tests([t] { return t; });
  }
  // "%Y-%m-%d" of today (local) plus `days`.
  static std::string day_text(int days) {
    return dates::CivilDate::from_days(dates::local_today().days() + std::chrono::days(days))->iso_text();
  }

  // Texts whose written form is not simply their bytes in quotes: quotes,
  // backslashes and control characters past the first eight bytes, and
  // multi-byte characters before them.
  static const std::vector<std::string>& odd_texts() {
    static const std::vector<std::string> texts = {"schlicht", "Zitat \" und \\ Pfad nach acht Bytes \"",
                                                   "Zeile\nneu\tTab\x01\x1f\x7f",
                                                   "Ger\xC3\xA4t Stra\xC3\x9F"
                                                   "e \xF0\x9F\x97\x91 dann \" und \x02",
                                                   std::string(20, 'a') + '\0' + "b"};
    return texts;
  }
  // A listing answered as its text is that text as the page receives it: the
  // dump of the records it reads back as, byte for byte. Answers the records.
  static Json listing_text_is_its_dump(const Result<Answer>& answer) {
    EXPECT_TRUE(answer) << answer.error();
    if (!answer) return Json();
    Json value = answer_value(*answer);
    EXPECT_EQ(answer_text(*answer), value.dump(-1, ' ', false, Json::error_handler_t::replace));
    return value;
  }

  void sql(const std::string& s) { exec_ok(conn(), s); }
  std::int64_t n(const std::string& s) { return count(conn(), s); }
  std::vector<std::vector<std::string>> q(const std::string& s) { return rows(conn(), s); }

  // The plaintext of a sealed column of one row under `key`; none for NULL or
  // a value that does not open.
  std::optional<std::string> opened(const std::string& table, const std::string& column, const std::string& id,
                                    const core::Key32& key) {
    auto st = conn().prepare("SELECT " + column + " FROM " + table + " WHERE id = ?1");
    if (!st) return std::nullopt;
    st->bind(1, id);
    auto row = st->step();
    if (!row || !*row || st->column_type(0) != db::ColumnType::Blob) return std::nullopt;
    auto plain = core::decrypt_bytes(st->column_blob(0), key);
    if (!plain) return std::nullopt;
    return std::string(plain->vec().begin(), plain->vec().end());
  }
  std::optional<std::string> opened(const std::string& table, const std::string& column, const std::string& id) {
    return opened(table, column, id, key_);
  }
  // A whole row as one JSON text, every column included (blobs as hex).
  std::string row_json(const std::string& table, const std::string& id) {
    auto r = q("SELECT json_object(" + commands::snapshot_columns(table) + ") FROM " + table + " WHERE id = '" + id +
               "'");
    return r.empty() ? "" : r[0][0];
  }
  // The snapshot inside the one trash row of `id`.
  Json trash_snapshot(const std::string& id) {
    auto r = q("SELECT entity_data FROM trash WHERE entity_id = '" + id + "'");
    if (r.size() != 1) {
      ADD_FAILURE() << r.size() << " trash rows for " << id;
      return Json();
    }
    auto text = commands::decrypt_trash_payload(r[0][0], key_);
    if (!text) {
      ADD_FAILURE() << text.error();
      return Json();
    }
    return Json::parse(*text);
  }
  // Key names of an answer object in order.
  static std::vector<std::string> keys(const Json& object) {
    std::vector<std::string> out;
    for (const auto& [k, v] : object.items()) out.push_back(k);
    return out;
  }

 private:
  std::optional<std::string> saved_tz_;
};

// RFC 3339 UTC as the create answers write it.
inline bool is_rfc3339_utc(const std::string& s) {
  static const std::regex re(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)");
  return std::regex_match(s, re);
}
// The stored form of datetime('now').
inline bool is_sqlite_datetime(const std::string& s) {
  static const std::regex re(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})");
  return std::regex_match(s, re);
}

}  // namespace brisel::test
