/*
 * Binds the names of the vulnerability, disclosure, dependency, review and report commands to the
 * functions that carry them out. Each handler pulls its arguments out of the reader by name,
 * returns the first read error as its own result, and otherwise passes typed values with the
 * shared application state to one command function. Rules about the values, such as which status
 * is allowed, are left to those functions. The two vulnerability inputs are the exception in form:
 * they arrive as one record, checked against a field list derived from the columns the update can
 * write.
 */
#include <cstdint>
#include <utility>
#include <vector>

#include "commands/vulnerabilities/app_security.hpp"
#include "commands/vulnerabilities/crypto_audit.hpp"
#include "commands/vulnerabilities/disclosures.hpp"
#include "commands/vulnerabilities/lifecycle.hpp"
#include "commands/vulnerabilities/vulnerabilities.hpp"
#include "dispatch/dispatcher.hpp"

namespace brisel::commands {
namespace {

using dispatch::ArgKind;
using dispatch::FieldSpec;

// The members of both inputs, from the columns the update writes (text, the
// score a number): the create puts tenant_id first and requires it and
// software_name; the update requires nothing and has no tenant_id.
std::vector<FieldSpec> input_fields(bool create) {
  // Derived from the update's own field table, so a column added there is accepted by both inputs
  // without a change here.
  std::vector<FieldSpec> out;
  if (create) out.push_back({"tenant_id", ArgKind::Text});
  for (const auto& f : vulnerability_update_fields()) {
    // For the create, software_name makes this true and the flag below false; each other field,
    // and every field of the update, gets true, which marks it as optional.
    const bool required = create && f.member == "software_name";
    out.push_back({f.member, f.kind == FieldKind::Real ? ArgKind::F64 : ArgKind::Text, !required});
  }
  return out;
}

}  // namespace

// The strings given to r.sync and to the reader are the interface callers use: renaming one breaks
// them even though the code still compiles.
void register_vulnerabilities_subsystem(dispatch::Registry& r) {
  using dispatch::ArgReader;
  using dispatch::Context;
  r.sync("get_vulnerabilities", [](Context& c, const ArgReader& a) -> Result<Answer> {
    BRISEL_TRY(auto tenant_id, a.text("tenantId"));
    return get_vulnerabilities(c.app, tenant_id);
  });
  r.sync("create_vulnerability", [](Context& c, const ArgReader& a) -> Result<Json> {
    // Built on the first call and kept for later ones; initialisation of a local static is
    // thread-safe in C++, and the list is const afterwards.
    static const std::vector<FieldSpec> fields = input_fields(true);
    BRISEL_TRY(auto input, a.record("input", "CreateVulnerabilityInput", fields));
    return create_vulnerability(c.app, input);
  });
  r.sync("update_vulnerability", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    // A separate list from the create's: sharing it would demand tenant_id and software_name on
    // each update.
    static const std::vector<FieldSpec> fields = input_fields(false);
    BRISEL_TRY(auto input, a.record("input", "UpdateVulnerabilityInput", fields));
    return update_vulnerability(c.app, id, input);
  });
  r.sync("delete_vulnerability", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    return delete_vulnerability(c.app, id);
  });
  r.sync("transition_vulnerability_lifecycle", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    // Any text gets through here; the command compares it with the known states before it touches
    // the database.
    BRISEL_TRY(auto new_status, a.text("newStatus"));
    return transition_vulnerability_lifecycle(c.app, id, new_status);
  });
  r.sync("get_vulnerability_disclosures", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("vulnerabilityId"));
    return get_vulnerability_disclosures(c.app, id);
  });
  r.sync("create_vulnerability_disclosure", [](Context& c, const ArgReader& a) -> Result<Json> {
    NewDisclosure in;
    // The macro assigns straight into the member. On a failed read the handler returns at once and
    // the half-filled struct is dropped, so nothing reaches the command.
    BRISEL_TRY(in.vulnerability_id, a.text("vulnerabilityId"));
    BRISEL_TRY(in.disclosed_to, a.text("disclosedTo"));
    BRISEL_TRY(in.response_date, a.opt_text("responseDate"));
    BRISEL_TRY(in.response_summary, a.opt_text("responseSummary"));
    BRISEL_TRY(in.public_url, a.opt_text("publicUrl"));
    return create_vulnerability_disclosure(c.app, in);
  });
  r.sync("delete_vulnerability_disclosure", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    return delete_vulnerability_disclosure(c.app, id);
  });
  r.sync("scan_dependencies", [](Context& c, const ArgReader&) -> Result<Json> { return scan_dependencies(c.app); });
  r.sync("get_dependency_vulnerabilities", [](Context& c, const ArgReader& a) -> Result<Json> {
    // An absent status stays an empty optional, which asks for rows of every status; a given one
    // filters by exact text.
    BRISEL_TRY(auto status, a.opt_text("status"));
    return get_dependency_vulnerabilities(c.app, status);
  });
  r.sync("create_dependency_vulnerability", [](Context& c, const ArgReader& a) -> Result<Json> {
    NewDependencyVulnerability in;
    // The only argument a caller must supply. The others stay empty optionals when absent, so the
    // defaults for ecosystem and severity are chosen in the command and not here.
    BRISEL_TRY(in.package_name, a.text("packageName"));
    BRISEL_TRY(in.package_version, a.opt_text("packageVersion"));
    BRISEL_TRY(in.ecosystem, a.opt_text("ecosystem"));
    BRISEL_TRY(in.cve_id, a.opt_text("cveId"));
    BRISEL_TRY(in.severity, a.opt_text("severity"));
    BRISEL_TRY(in.cvss_score, a.opt_f64("cvssScore"));
    BRISEL_TRY(in.description, a.opt_text("description"));
    BRISEL_TRY(in.fixed_version, a.opt_text("fixedVersion"));
    return create_dependency_vulnerability(c.app, in);
  });
  r.sync("update_dependency_vulnerability_status", [](Context& c, const ArgReader& a) -> Result<Json> {
    // The id is read first, so when both arguments are missing the error is the one for id.
    BRISEL_TRY(auto id, a.text("id"));
    BRISEL_TRY(auto status, a.text("status"));
    return update_dependency_vulnerability_status(c.app, id, status);
  });
  r.sync("delete_dependency_vulnerability", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    return delete_dependency_vulnerability(c.app, id);
  });
  r.sync("get_security_reviews",
         [](Context& c, const ArgReader&) -> Result<Json> { return get_security_reviews(c.app); });
  r.sync("create_security_review", [](Context& c, const ArgReader& a) -> Result<Json> {
    NewSecurityReview in;
    BRISEL_TRY(in.review_type, a.text("reviewType"));
    BRISEL_TRY(in.scope, a.opt_text("scope"));
    // Pairs each argument name with the address of the field it fills. The pointers stay valid
    // because `in` is declared before the array and outlives it. A new count needs a row here, or
    // it keeps its initial 0.
    const std::pair<const char*, std::int32_t*> counts[] = {{"findingsCount", &in.findings_count},
                                                            {"criticalCount", &in.critical_count},
                                                            {"highCount", &in.high_count},
                                                            {"mediumCount", &in.medium_count},
                                                            {"lowCount", &in.low_count}};
    // An absent count becomes 0, while a failed read ends the handler. With only criticalCount 3
    // given, critical_count is 3 and the other four are 0. The binding is const, but the integer
    // it points to is not, so the write through `into` is allowed.
    for (const auto& [key, into] : counts) {
      BRISEL_TRY(auto v, a.opt_i32(key));
      *into = v.value_or(0);
    }
    BRISEL_TRY(in.reviewer, a.opt_text("reviewer"));
    BRISEL_TRY(in.next_review_date, a.opt_text("nextReviewDate"));
    BRISEL_TRY(in.notes, a.opt_text("notes"));
    return create_security_review(c.app, in);
  });
  r.sync("delete_security_review", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    return delete_security_review(c.app, id);
  });
  r.sync("get_app_security_summary",
         [](Context& c, const ArgReader&) -> Result<Json> { return get_app_security_summary(c.app); });
  // Takes no arguments, so the reader is left unnamed; the report covers the whole vault and
  // cannot be narrowed to a tenant.
  r.sync("get_crypto_audit_report",
         [](Context& c, const ArgReader&) -> Result<Json> { return get_crypto_audit_report(c.app); });
}

}  // namespace brisel::commands
