/*
 * Holds the risk templates as a fixed table in code and turns them into the JSON answer of
 * get_risk_templates. A call builds the whole catalogue anew, converts it entry by entry with
 * to_json and drops the list again, so calls share no state and may come in any order. The texts
 * are views of string literals until to_json copies them into strings, and the answer keeps
 * catalogue order.
 */
#include "commands/risk/templates.hpp"

#include <string>

namespace brisel::commands {

// One template per three lines, as the catalogue reads.
// clang-format off
std::vector<RiskTemplate> risk_template_catalogue() {
  // Members are filled by position: category, German name, English name, probability, impact,
  // mitigation, controls. Both ratings are integers, so swapping them still compiles: Fire has
  // probability 2 and impact 5. The views point at string literals, which outlive any copy of the
  // list; a text built at run time would leave them dangling. The entries are 6 physical, 6 cyber,
  // 5 technical and 4 organizational, and the header repeats their total of 21.
  return {
      {"physical", "Brand", "Fire", 2, 5,
       "Brandmeldeanlage, Feuerlöscher, Brandschutztüren, Notfallplan",
       {"A.7.5", "A.7.4", "ISO22301:8.4"}},
      {"physical", "Hochwasser", "Flood", 1, 5,
       "Standortwahl prüfen, Hochwasserschutz, Offsite-Backup",
       {"A.7.5", "ISO22301:8.4"}},
      {"physical", "Erdbeben", "Earthquake", 1, 5,
       "Gebäudestabilisierung, Geo-Redundanz",
       {"A.7.5", "ISO22301:8.4"}},
      {"physical", "Stromausfall", "Power outage", 3, 4,
       "USV-Anlage, Notstromaggregat, redundante Stromversorgung",
       {"A.7.11", "A.8.14", "ISO22301:8.4"}},
      {"physical", "Einbruch", "Break-in", 2, 3,
       "Zutrittskontrolle, Alarmanlage, Videoüberwachung",
       {"A.7.1", "A.7.2", "A.7.4"}},
      {"physical", "Diebstahl", "Theft", 2, 4,
       "Festplattenverschlüsselung, Zutrittskontrolle, Kensington-Lock",
       {"A.7.9", "A.8.1", "A.8.24"}},
      {"cyber", "Ransomware", "Ransomware", 3, 5,
       "Backup-Strategie (3-2-1), Endpoint Protection, Mitarbeiterschulung",
       {"A.8.7", "A.8.13", "A.6.3", "ISO22301:8.4"}},
      {"cyber", "Phishing", "Phishing", 4, 3,
       "Security-Awareness-Training, E-Mail-Filter, 2FA",
       {"A.6.3", "A.8.23", "A.8.5"}},
      {"cyber", "DDoS-Angriff", "DDoS Attack", 2, 3,
       "DDoS-Schutz, CDN, Rate-Limiting, Notfall-Runbook",
       {"A.8.20", "A.8.22", "ISO22301:8.4"}},
      {"cyber", "Datenleck", "Data breach", 2, 5,
       "DLP-Lösung, Zugriffsrechte minimieren, Verschlüsselung",
       {"A.8.12", "A.5.15", "A.8.24", "A.5.34"}},
      {"cyber", "Insider-Bedrohung", "Insider threat", 2, 4,
       "Least-Privilege-Prinzip, Audit-Logs, Vier-Augen-Prinzip",
       {"A.5.15", "A.8.15", "A.6.1"}},
      {"cyber", "Zero-Day-Exploit", "Zero-Day Exploit", 2, 5,
       "Patch-Management, IDS/IPS, Netzwerksegmentierung",
       {"A.8.8", "A.8.16", "A.8.22"}},
      {"technical", "Hardware-Ausfall", "Hardware failure", 3, 4,
       "Redundante Hardware, Wartungsverträge, Monitoring",
       {"A.7.13", "A.8.14", "ISO22301:8.4"}},
      {"technical", "Software-Fehler", "Software bug", 3, 3,
       "Testing, Staging-Umgebung, Rollback-Plan",
       {"A.8.29", "A.8.31", "A.8.32"}},
      {"technical", "Datenverlust", "Data loss", 2, 5,
       "3-2-1-Backup-Regel, regelmäßige Restore-Tests",
       {"A.8.13", "ISO22301:8.2", "ISO22301:8.4"}},
      {"technical", "Netzwerkausfall", "Network outage", 3, 4,
       "Redundante Leitungen, Failover, Monitoring",
       {"A.8.20", "A.8.14", "ISO22301:8.4"}},
      {"technical", "Konfigurationsfehler", "Misconfiguration", 3, 3,
       "Configuration-Management, Change-Prozess, Überprüfung",
       {"A.8.9", "A.8.32"}},
      {"organizational", "Mitarbeiterfluktuation", "Staff turnover", 3, 3,
       "Dokumentation, Knowledge-Transfer, Cross-Training",
       {"A.6.5", "A.5.4", "ISO22301:7.2"}},
      {"organizational", "Fehlende Dokumentation", "Missing documentation", 4, 3,
       "Wiki/Dokumentationsstandard, Überprüfungen, Vorlagen",
       {"A.5.37", "A.7.10"}},
      {"organizational", "Compliance-Verstoß", "Compliance violation", 2, 4,
       "Regelmäßige Audits, Compliance-Checklisten, Schulungen",
       {"A.5.31", "A.5.35", "A.5.36"}},
      {"organizational", "Lieferantenausfall", "Vendor failure", 2, 3,
       "Multi-Vendor-Strategie, SLA-Monitoring, Notfallpläne",
       {"A.5.19", "A.5.22", "ISO22301:8.4"}},
  };
}
// clang-format on

Json to_json(const RiskTemplate& entry) {
  // Starts as an array, so a template without controls would answer [] and not null.
  Json controls = Json::array();
  for (auto c : entry.iso_controls) controls.push_back(std::string(c));
  Json out = Json::object();
  // Members are set in the order the header documents; a new one belongs in both places.
  out["category"] = std::string(entry.category);
  out["risk_name"] = std::string(entry.risk_name);
  out["risk_name_en"] = std::string(entry.risk_name_en);
  out["default_probability"] = entry.default_probability;
  out["default_impact"] = entry.default_impact;
  out["suggested_mitigation"] = std::string(entry.suggested_mitigation);
  // Moved rather than copied, since the local array is not used again.
  out["iso_controls"] = std::move(controls);
  return out;
}

Json get_risk_templates() {
  Json out = Json::array();
  // The loop keeps the temporary list alive until its last pass, so entry stays a valid reference.
  for (const auto& entry : risk_template_catalogue()) out.push_back(to_json(entry));
  return out;
}

}  // namespace brisel::commands
