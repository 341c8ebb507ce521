/*
 * Connects the names of the compliance commands to the functions that carry them out. A handler
 * reads its arguments through the ArgReader, brings them into the form the target function takes
 * and passes them on with the application state from the Context. An argument that fails to read
 * ends the handler with the reader's error, before the target function is called. The handlers
 * check presence and type, while rules about the values themselves, such as which entity types can
 * be classified, are left to the functions they call.
 */
#include "commands/compliance/ai_decisions.hpp"
#include "commands/compliance/ai_risk.hpp"
#include "commands/compliance/ai_summary.hpp"
#include "commands/compliance/ai_systems.hpp"
#include "commands/compliance/classification.hpp"
#include "commands/compliance/compliance.hpp"
#include "commands/compliance/vendor_assessments.hpp"
#include "commands/compliance/vendors.hpp"
#include "dispatch/dispatcher.hpp"

namespace brisel::commands {
namespace {

using dispatch::ArgKind;
using dispatch::ArgReader;
using dispatch::FieldSpec;
using dispatch::opt_field;

// CreateVendorInput and UpdateVendorInput: the same twelve members, `name`
// required only on creation.
Result<Json> vendor_input(const ArgReader& a, std::string_view record, bool name_optional) {
  // opt_field without a kind means text, so the two audit dates arrive as plain text and their
  // format is not checked here.
  return a.record("input", record,
                  {{"name", ArgKind::Text, name_optional},
                   opt_field("contact_name"),
                   opt_field("contact_email"),
                   opt_field("contact_phone"),
                   opt_field("website"),
                   opt_field("risk_score", ArgKind::I32),
                   opt_field("certifications"),
                   opt_field("last_audit_date"),
                   opt_field("next_audit_date"),
                   opt_field("notes"),
                   opt_field("assessment_frequency_months", ArgKind::I32),
                   opt_field("compliance_gaps")});
}

// CreateClassificationPolicyInput and UpdateClassificationPolicyInput: the
// same eight members, `level` and `label` required only on creation.
Result<Json> policy_input(const ArgReader& a, std::string_view record, bool names_optional) {
  // retention_days and sort_order are limited to 32 bits here because policy_from_row reads them
  // back as 32-bit integers; a larger number could be stored but would then fail that read.
  return a.record("input", record,
                  {{"level", ArgKind::Text, names_optional},
                   {"label", ArgKind::Text, names_optional},
                   opt_field("description"),
                   opt_field("color"),
                   opt_field("requires_encryption", ArgKind::Bool),
                   opt_field("export_allowed", ArgKind::Bool),
                   opt_field("retention_days", ArgKind::I32),
                   opt_field("sort_order", ArgKind::I32)});
}

}  // namespace

// The handlers capture nothing and get the application state through the Context on each call, so
// the registry keeps no reference to it. Direct arguments are spelled like "tenantId", the members
// of an "input" record like "contact_name"; callers depend on both spellings.
void register_compliance_subsystem(dispatch::Registry& r) {
  using dispatch::Context;

  // The self-assessment needs no vault: it answers while locked.
  r.sync("get_compliance_overview",
         [](Context&, const ArgReader&) -> Result<Json> { return get_compliance_overview(); });
  r.sync("generate_compliance_report", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto tenant_id, a.opt_text("tenantId"));
    BRISEL_TRY(auto standard, a.text("standard"));
    // The whole "input" argument may be left out, in which case `labels` stays empty and the
    // report gets its default title and dates. This read only tells whether it was given; the
    // typed read follows below.
    BRISEL_TRY(auto given, a.opt_value("input"));
    ReportLabels labels;
    if (given) {
      BRISEL_TRY(auto input,
                 a.record("input", "GenerateReportInput",
                          {opt_field("title"), opt_field("report_period_start"), opt_field("report_period_end")}));
      // Turns a null member into nullopt, which ReportLabels treats as missing. An empty text is
      // passed on as it is, and a blank title is replaced later, when the report is built.
      auto text_of = [&](const char* member) -> std::optional<std::string> {
        if (input[member].is_null()) return std::nullopt;
        return input[member].get<std::string>();
      };
      // Filled by position in the order title, period_start, period_end. All three have the same
      // type, so reordering the struct would swap the values without a compile error.
      labels = {text_of("title"), text_of("report_period_start"), text_of("report_period_end")};
    }
    return build_compliance_report(c.app, tenant_id, standard, labels);
  });
  r.sync("get_compliance_reports", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto tenant_id, a.opt_text("tenantId"));
    return get_compliance_reports(c.app, tenant_id);
  });
  // Takes the id of a stored report, not the name of a standard.
  r.sync("get_compliance_report", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    return get_compliance_report(c.app, id);
  });

  // Returns an Answer where the other handlers here return Json, so the lambda has to name that
  // type.
  r.sync("get_vendors", [](Context& c, const ArgReader&) -> Result<Answer> { return get_vendors(c.app); });
  // With false the name is required, so a vendor without one is refused before create_vendor runs.
  r.sync("create_vendor", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto input, vendor_input(a, "CreateVendorInput", false));
    return create_vendor(c.app, input);
  });
  r.sync("update_vendor", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    // With true the name may be missing too, so an update can carry just the members that change.
    BRISEL_TRY(auto input, vendor_input(a, "UpdateVendorInput", true));
    return update_vendor(c.app, id, input);
  });
  r.sync("delete_vendor", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    return delete_vendor(c.app, id);
  });
  r.sync("assess_vendor_risk", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    // Must be present and fit 32 bits; this handler sets no other bounds on the score.
    BRISEL_TRY(auto risk_score, a.i32("riskScore"));
    return assess_vendor_risk(c.app, id, risk_score);
  });

  r.sync("get_vendor_assessments", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto vendor_id, a.text("vendorId"));
    return get_vendor_assessments(c.app, vendor_id);
  });
  // The struct is filled member by member, and the first argument that fails drops it unfinished.
  // maxScore stays an optional, so create_vendor_assessment can tell a missing maximum from a
  // given 0.
  r.sync("create_vendor_assessment", [](Context& c, const ArgReader& a) -> Result<Json> {
    NewVendorAssessment in;
    BRISEL_TRY(in.vendor_id, a.text("vendorId"));
    BRISEL_TRY(in.category, a.text("category"));
    BRISEL_TRY(in.score, a.i32("score"));
    BRISEL_TRY(in.max_score, a.opt_i32("maxScore"));
    BRISEL_TRY(in.evidence, a.opt_text("evidence"));
    BRISEL_TRY(in.assessor, a.opt_text("assessor"));
    BRISEL_TRY(in.next_assessment_date, a.opt_text("nextAssessmentDate"));
    return create_vendor_assessment(c.app, in);
  });
  r.sync("delete_vendor_assessment", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    return delete_vendor_assessment(c.app, id);
  });
  // The argument is "vendorId" here and in the assessment commands, but "id" in the commands that
  // update, delete or directly score a vendor.
  r.sync("calculate_vendor_risk_score", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto vendor_id, a.text("vendorId"));
    return calculate_vendor_risk_score(c.app, vendor_id);
  });

  r.sync("get_classification_policies",
         [](Context& c, const ArgReader&) -> Result<Json> { return get_classification_policies(c.app); });
  r.sync("create_classification_policy", [](Context& c, const ArgReader& a) -> Result<Json> {
    // Requiring level and label here is what lets create_classification_policy read both as text
    // without looking first.
    BRISEL_TRY(auto input, policy_input(a, "CreateClassificationPolicyInput", false));
    return create_classification_policy(c.app, input);
  });
  r.sync("update_classification_policy", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    // All eight members are optional in this form, so an input with no members also reaches
    // update_classification_policy.
    BRISEL_TRY(auto input, policy_input(a, "UpdateClassificationPolicyInput", true));
    return update_classification_policy(c.app, id, input);
  });
  r.sync("delete_classification_policy", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    return delete_classification_policy(c.app, id);
  });
  // The three texts are required, but an unknown entity type passes this handler and is refused by
  // classify_entity with E_VALIDATION.
  r.sync("classify_entity", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto entity_type, a.text("entityType"));
    BRISEL_TRY(auto entity_id, a.text("entityId"));
    BRISEL_TRY(auto classification, a.text("classification"));
    return classify_entity(c.app, entity_type, entity_id, classification);
  });

  r.sync("get_ai_systems", [](Context& c, const ArgReader&) -> Result<Json> { return get_ai_systems(c.app); });
  // Only name and purpose are required. humanOversightRequired stays an optional boolean, so
  // leaving it out remains distinct from sending false.
  r.sync("create_ai_system", [](Context& c, const ArgReader& a) -> Result<Json> {
    NewAiSystem in;
    BRISEL_TRY(in.name, a.text("name"));
    BRISEL_TRY(in.purpose, a.text("purpose"));
    BRISEL_TRY(in.model_type, a.opt_text("modelType"));
    BRISEL_TRY(in.provider, a.opt_text("provider"));
    BRISEL_TRY(in.version, a.opt_text("version"));
    BRISEL_TRY(in.risk_level, a.opt_text("riskLevel"));
    BRISEL_TRY(in.human_oversight_required, a.opt_boolean("humanOversightRequired"));
    return create_ai_system(c.app, in);
  });
  // Unlike the vendor and policy updates, this one does not read "input" as a typed record, so a
  // member of the wrong type does not stop the command here.
  r.sync("update_ai_system", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    // Any JSON value: only an object's recognised members of the right types count.
    BRISEL_TRY(auto input, a.value("input"));
    return update_ai_system(c.app, id, input);
  });
  r.sync("delete_ai_system", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    return delete_ai_system(c.app, id);
  });
  r.sync("get_ai_governance_summary",
         [](Context& c, const ArgReader&) -> Result<Json> { return get_ai_governance_summary(c.app); });
  // The confidence score is an optional floating-point number; its scale is not checked at this
  // point.
  r.sync("log_ai_decision", [](Context& c, const ArgReader& a) -> Result<Json> {
    NewAiDecision in;
    BRISEL_TRY(in.ai_system_id, a.text("aiSystemId"));
    BRISEL_TRY(in.decision_type, a.text("decisionType"));
    BRISEL_TRY(in.input_summary, a.opt_text("inputSummary"));
    BRISEL_TRY(in.output_summary, a.opt_text("outputSummary"));
    BRISEL_TRY(in.confidence_score, a.opt_f64("confidenceScore"));
    return log_ai_decision(c.app, in);
  });
  r.sync("get_ai_decisions", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto ai_system_id, a.opt_text("aiSystemId"));
    BRISEL_TRY(auto limit, a.opt_i32("limit"));
    // The default applies only when no limit was sent. A limit of 0 or a negative one is passed on
    // unchanged.
    return get_ai_decisions(c.app, ai_system_id, limit.value_or(kDefaultDecisionLimit));
  });
  // The reason is required: without it the handler stops before the decision is touched.
  r.sync("override_ai_decision", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    BRISEL_TRY(auto reason, a.text("reason"));
    return override_ai_decision(c.app, id, reason);
  });
  // The system id is required here, whereas get_ai_decisions can be called without one.
  r.sync("get_ai_risk_assessments", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto ai_system_id, a.text("aiSystemId"));
    return get_ai_risk_assessments(c.app, ai_system_id);
  });
  // Probability and impact are separate optionals, so either may arrive without the other, and
  // create_ai_risk_assessment has to cope with each combination.
  r.sync("create_ai_risk_assessment", [](Context& c, const ArgReader& a) -> Result<Json> {
    NewAiRiskAssessment in;
    BRISEL_TRY(in.ai_system_id, a.text("aiSystemId"));
    BRISEL_TRY(in.risk_category, a.text("riskCategory"));
    BRISEL_TRY(in.risk_description, a.opt_text("riskDescription"));
    BRISEL_TRY(in.probability, a.opt_i32("probability"));
    BRISEL_TRY(in.impact, a.opt_i32("impact"));
    BRISEL_TRY(in.mitigation, a.opt_text("mitigation"));
    return create_ai_risk_assessment(c.app, in);
  });
  // Takes the id of the assessment itself, not that of the AI system it belongs to.
  r.sync("delete_ai_risk_assessment", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    return delete_ai_risk_assessment(c.app, id);
  });
}

}  // namespace brisel::commands
