#pragma once
// Application security: vulnerable software dependencies (table
// `dependency_vulnerabilities`, not tied to a tenant) with a free status
// among "open", "investigating", "patched" and "resolved"; security reviews
// (table `security_reviews`, written once, never edited); the summary of both
// with its security score; and the dependency scan, which scans nothing and
// asks for a manual review.
//
// Every answer object is built at run time with its members in ascending
// byte order of their names, nested objects included.
//
// Dependency-vulnerability object: cve_id, created_at, cvss_score (a number
// or null; a stored value that is not a finite number is null), description,
// detected_at, ecosystem, fixed_version, id, package_name, package_version,
// resolved_at, severity, status.
// Security-review object: created_at, critical_count, findings_count,
// high_count, id, low_count, medium_count, next_review_date, notes,
// review_date, review_type, reviewer, scope, status (the counts 32-bit
// integers; a row with a NULL count cannot be read).
//
// Creates, status changes and deletes go through the record frame: the
// statement under the db lock, the audit entry after the release, a failing
// entry only logged as "Audit log warning: …" under kAppSecurityLog. Deletes
// are final (no hold check, no trash copy), and neither an unknown id's
// status change nor its delete is an error.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app_state.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::commands {

inline constexpr std::string_view kAppSecurityLog = "brisel_lib::commands::app_security";

// {"backend_dependencies":0,"js_dependencies":0,"last_scan":<local now>,
// "status":"manual_review_required"}; the db lock is taken only to refuse a
// closed vault, nothing is read or written.
Result<Json> scan_dependencies(AppState& state);

// Newest created_at first (later recordings first among equal stamps), only
// rows of exactly `status` when it is given; unreadable rows are left out.
Result<Json> get_dependency_vulnerabilities(AppState& state, const std::optional<std::string>& status);

struct NewDependencyVulnerability {
  std::string package_name;
  std::optional<std::string> package_version;
  std::optional<std::string> ecosystem;  // "unknown" when not given
  std::optional<std::string> cve_id;
  std::optional<std::string> severity;  // "unknown" when not given
  std::optional<double> cvss_score;
  std::optional<std::string> description;
  std::optional<std::string> fixed_version;
};
// Status "open", detected_at and created_at one local stamp. Answers
// created_at, id, package_name, severity, status.
Result<Json> create_dependency_vulnerability(AppState& state, const NewDependencyVulnerability& in);
// The status is checked first, before the vault is looked at: "E_VALIDATION:
// invalid status '<s>'. Allowed: ["open", "investigating", "patched",
// "resolved"]". "resolved" stamps resolved_at with the local time now (again
// on a repeated "resolved"); every other status clears it. Answers null.
Result<Json> update_dependency_vulnerability_status(AppState& state, const std::string& id, const std::string& status);
Result<Json> delete_dependency_vulnerability(AppState& state, const std::string& id);

// Latest review_date first (later recordings first among equal stamps).
Result<Json> get_security_reviews(AppState& state);

struct NewSecurityReview {
  std::string review_type;
  std::optional<std::string> scope;
  std::int32_t findings_count = 0;
  std::int32_t critical_count = 0;
  std::int32_t high_count = 0;
  std::int32_t medium_count = 0;
  std::int32_t low_count = 0;
  std::optional<std::string> reviewer;
  std::optional<std::string> next_review_date;
  std::optional<std::string> notes;
};
// Status "completed", review_date and created_at one local stamp. Answers
// created_at, findings_count, id, review_type, status.
Result<Json> create_security_review(AppState& state, const NewSecurityReview& in);
Result<Json> delete_security_review(AppState& state, const std::string& id);

// 100 − 20 × critical − 10 × high − 5 × medium − 1 × low, held to 0…100
// (worked out in 64 bits, so large counts cannot wrap round to a good score).
std::int32_t security_score(std::int32_t critical, std::int32_t high, std::int32_t medium, std::int32_t low);

// latest_review_date, next_review_due (the earliest next_review_date, past
// or not; null without one), open_vulnerabilities {critical, high, low,
// medium, total} over "open" and "investigating" (severity compared exactly:
// "High" or "unknown" count only in total), resolved_vulnerabilities
// ("patched" and "resolved"), security_score, total_reviews. All queries run
// under one hold of the db lock; any of them failing is the answer (the
// database's text), never a count of 0.
Result<Json> get_app_security_summary(AppState& state);

}  // namespace brisel::commands
