#include <vector>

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
  std::vector<FieldSpec> out;
  if (create) out.push_back({"tenant_id", ArgKind::Text, false});
  for (const auto& f : vulnerability_update_fields()) {
    const bool required = create && f.member == "software_name";
    out.push_back({f.member, f.kind == FieldKind::Real ? ArgKind::F64 : ArgKind::Text, !required});
  }
  return out;
}

}  // namespace

void register_vulnerabilities_subsystem(dispatch::Registry& r) {
  using dispatch::ArgReader;
  using dispatch::Context;
  r.sync("get_vulnerabilities", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto tenant_id, a.text("tenantId"));
    return get_vulnerabilities(c.app, tenant_id);
  });
  r.sync("create_vulnerability", [](Context& c, const ArgReader& a) -> Result<Json> {
    static const std::vector<FieldSpec> fields = input_fields(true);
    BRISEL_TRY(auto input, a.record("input", "CreateVulnerabilityInput", fields));
    return create_vulnerability(c.app, input);
  });
  r.sync("update_vulnerability", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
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
