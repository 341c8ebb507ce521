#pragma once
// The AI register's tests: the compliance vault with shortcuts for systems,
// decisions and risk assessments through the dispatcher.
#include <string>

#include "compliance_vault.hpp"

namespace brisel::test {

class AiVault : public ComplianceVault {
 protected:
  std::string system(const std::string& name, Json more = Json::object()) {
    more["name"] = name;
    more["purpose"] = "Zweck";
    return ok("create_ai_system", more)["id"].get<std::string>();
  }
  Json decide(const std::string& system_id, Json more = Json::object()) {
    more["aiSystemId"] = system_id;
    if (!more.contains("decisionType")) more["decisionType"] = "triage";
    return ok("log_ai_decision", more);
  }
  Json assess(const std::string& system_id, Json more = Json::object()) {
    more["aiSystemId"] = system_id;
    if (!more.contains("riskCategory")) more["riskCategory"] = "bias";
    return ok("create_ai_risk_assessment", more);
  }
  Json summary() { return ok("get_ai_governance_summary"); }
};

}  // namespace brisel::test
