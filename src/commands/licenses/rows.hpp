#pragma once
// What the licence commands share among themselves: the column list of the
// listing and the reader that turns one of its rows into a License.
#include <string_view>

#include "brisel/core/secret.hpp"
#include "commands/records/record_write.hpp"
#include "dates/civil_date.hpp"
#include "db/connection.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::commands {

inline constexpr std::string_view kLicensesLog = "brisel_lib::commands::licenses";

// "SELECT <the License columns> FROM licenses " (a WHERE clause follows).
extern const std::string_view kLicenseColumns;

// A License from one row of kLicenseColumns, or the column's type text when
// a stored value does not fit the record. Notes that do not decrypt fall back
// to the plain column.
Result<Json> read_license_row(const db::Statement& st, core::Decryptor& key, dates::CivilDate today);
// The same License written as its text onto `out` (notes opened into
// `opened`), answering its listing order texts; nothing is written for a row
// that does not fit.
Result<RecordOrderTexts> write_license_row(std::string& out, std::string& opened, const db::Statement& st,
                                           core::Decryptor& key, dates::CivilDate today);

}  // namespace brisel::commands
