#include "commands/vulnerabilities/disclosures.hpp"
#include "commands/vulnerabilities/lifecycle.hpp"
#include "commands/vulnerabilities/vulnerabilities.hpp"
#include "dispatch/dispatcher.hpp"

namespace brisel::commands {
namespace {

using dispatch::ArgKind;
using dispatch::FieldSpec;

constexpr FieldSpec text_field(std::string_view n) { return {n, ArgKind::Text, true}; }

}  // namespace

void register_vulnerabilities_subsystem(dispatch::Registry& r) {
  using dispatch::ArgReader;
  using dispatch::Context;
  r.sync("get_vulnerabilities", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto tenant_id, a.text("tenantId"));
    return get_vulnerabilities(c.app, tenant_id);
  });
  r.sync("create_vulnerability", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto input, a.record("input", "CreateVulnerabilityInput",
                                    {{"tenant_id", ArgKind::Text, false},
                                     text_field("cve_id"),
                                     {"software_name", ArgKind::Text, false},
                                     text_field("affected_version"),
                                     text_field("severity"),
                                     {"cvss_score", ArgKind::F64, true},
                                     text_field("description"),
                                     text_field("fixed_version"),
                                     text_field("patch_status"),
                                     text_field("responsible"),
                                     text_field("review_date"),
                                     text_field("remediation_notes"),
                                     text_field("compliance_requirement"),
                                     text_field("compliance_level"),
                                     text_field("lifecycle_status"),
                                     text_field("disclosure_date"),
                                     text_field("embargo_until"),
                                     text_field("vendor_notified_date"),
                                     text_field("vendor_response_date")}));
    return create_vulnerability(c.app, input);
  });
  r.sync("update_vulnerability", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    BRISEL_TRY(auto input, a.record("input", "UpdateVulnerabilityInput",
                                    {text_field("cve_id"),
                                     text_field("software_name"),
                                     text_field("affected_version"),
                                     text_field("severity"),
                                     {"cvss_score", ArgKind::F64, true},
                                     text_field("description"),
                                     text_field("fixed_version"),
                                     text_field("patch_status"),
                                     text_field("responsible"),
                                     text_field("review_date"),
                                     text_field("remediation_notes"),
                                     text_field("compliance_requirement"),
                                     text_field("compliance_level"),
                                     text_field("lifecycle_status"),
                                     text_field("disclosure_date"),
                                     text_field("embargo_until"),
                                     text_field("vendor_notified_date"),
                                     text_field("vendor_response_date")}));
    return update_vulnerability(c.app, id, input);
  });
  r.sync("delete_vulnerability", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    return delete_vulnerability(c.app, id);
  });
  r.sync("transition_vulnerability_lifecycle", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    BRISEL_TRY(auto new_status, a.text("newStatus"));
    return transition_vulnerability_lifecycle(c.app, id, new_status);
  });
  r.sync("get_vulnerability_disclosures", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("vulnerabilityId"));
    return get_vulnerability_disclosures(c.app, id);
  });
  r.sync("create_vulnerability_disclosure", [](Context& c, const ArgReader& a) -> Result<Json> {
    NewDisclosure in;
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
}

}  // namespace brisel::commands
