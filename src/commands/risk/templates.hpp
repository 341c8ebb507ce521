#pragma once
// The built-in risk templates: 21 typical risks of a customer, in four
// categories, with suggested ratings, a suggested mitigation (German, the
// measures separated by ", ") and the controls the mitigation serves (ISO/IEC
// 27001:2022 Annex A as "A.<theme>.<control>", ISO 22301 clauses as
// "ISO22301:<clause>"). Part of the program: neither stored nor editable, and
// answered without a vault.
#include <cstdint>
#include <string_view>
#include <vector>

#include "json/json.hpp"

namespace brisel::commands {

struct RiskTemplate {
  std::string_view category;  // "physical", "cyber", "technical", "organizational"
  std::string_view risk_name;
  std::string_view risk_name_en;
  std::int32_t default_probability;
  std::int32_t default_impact;
  std::string_view suggested_mitigation;
  std::vector<std::string_view> iso_controls;
};

// The 21 templates in catalogue order (a new list on every call).
std::vector<RiskTemplate> risk_template_catalogue();
// The members category, risk_name, risk_name_en, default_probability,
// default_impact, suggested_mitigation, iso_controls in that order.
Json to_json(const RiskTemplate& entry);
// The command's answer: the catalogue as a JSON array.
Json get_risk_templates();

}  // namespace brisel::commands
