// The self-assessment catalogue: one table of the 68 controls in answer
// order, and the rule that turns each control's evidence into its status.
#include <array>
#include <cstddef>

#include "commands/compliance/compliance.hpp"
#include "dispatch/dispatcher.hpp"

namespace brisel::commands {
namespace {

// What holds a control's text beyond its evidence commands.
enum class Backing : std::uint8_t {
  // The backing counts only after the evidence has passed: a Full control with a missing command
  // is still "planned".
  Full,     // every feature it names exists once its commands are built
  // Caps the control at "partial", even when each of its evidence commands is present.
  Partial,  // it also names something the product does not have or do
  // Gives "planned" in any build, whatever the evidence.
  Nothing,  // nothing it names holds
};

// The rows below fill this struct by position, so a field moved or inserted here shifts the
// meaning of each row. The last two fields may be left out, which means no evidence needed and
// full backing. The views point at string literals and so stay valid for the whole run.
struct CatalogueControl {
  // Reordering kStandards means renumbering the rows. The counts asserted below catch some slips
  // but not a swap of two standards with equally many controls, such as 3 and 4 with six each.
  std::uint8_t standard;  // index into kStandards
  // Not unique by itself: "8.2" to "8.5" occur under both standard 1 and standard 4, so a lookup
  // needs the standard as well.
  std::string_view control_id;
  std::string_view title;
  std::string_view title_en;
  // Display text that is never parsed. Editing it changes no status; when a feature is added to or
  // dropped from the text, evidence and backing must be adjusted by hand.
  std::string_view fulfilled_by;
  // The commands of the features the text names that a build may lack;
  // what the vault cannot run without (SQLCipher, field encryption, audit
  // log, trash) needs none.
  std::array<std::string_view, 3> evidence{};
  Backing backing = Backing::Full;
};

// The position is both the index used by the rows and the order of the answer. The size is fixed
// at nine: a tenth name does not compile until it is raised, while a removed name would leave an
// empty one at the end.
constexpr std::array<std::string_view, 9> kStandards = {
    "ISO 27001:2022",
    "ISO 22301:2019",
    "NIST SP 800-63B (AAL2)",
    "OWASP ASVS Level 2",
    "ISO 27005:2022 (Risikomanagement)",
    "ISO 27040:2015 (Speichersicherheit)",
    "BSI IT-Grundschutz",
    "ISO 42001:2023 (KI-Management)",
    "DSGVO / GDPR",
};

// Shorthand for the table's last field. A row that needs no command still writes `{}` before it,
// since fields are filled in order and the evidence comes first.
constexpr auto P = Backing::Partial;

// clang-format off
constexpr CatalogueControl kCatalogue[] = {
    {0, "A.5.15", "Zugriffskontrolle", "Access control", "Master-PW + 2FA + Auto-Lock + Single-User-Vault"},
    {0, "A.5.33", "Schutz von Aufzeichnungen", "Protection of records", "Audit-Log, Versionierung, verschluesselte Speicherung"},
    {0, "A.5.34", "Datenschutz und PII", "Privacy and PII protection", "Lokale Datenhaltung, keine Cloud, Field-Level-Encryption"},
    {0, "A.5.37", "Dokumentierte Verfahren", "Documented operating procedures", "Handbook-System, Glossar, Audit-Log, CHANGELOG, API-Docs", {}, P},
    {0, "A.7.9", "Sicherheit ausserhalb des Standorts", "Security of assets off-premises", "Vollverschluesselung der DB (SQLCipher), Field-Level-Encryption"},
    {0, "A.8.1", "User Endpoint Devices", "User endpoint devices", "Infrastruktur-Verwaltung (IP, MAC, SN), Netzwerk-Topologie, Config-Baseline", {}, P},
    {0, "A.8.5", "Sichere Authentisierung", "Secure authentication", "Argon2id-KDF, TOTP-2FA, FIDO2/YubiKey, Biometrie, Auto-Lock", {"setup_totp", "setup_yubikey_with_password", "setup_biometric"}},
    {0, "A.8.9", "Konfigurationsmanagement", "Configuration management", "Infrastruktur Details-JSON, Topologie, Versionierung, Audit-Log"},
    {0, "A.8.12", "Datenverlust-Praevention", "Data leakage prevention", "Field-Level-Encryption, CSP, kein Netzwerk-Traffic, Trash-Recovery", {}, P},
    {0, "A.8.13", "Informations-Backup", "Information backup", "Auto-Backup (24h), manuell (Ctrl+B), Backup-Tracking mit RPO/RTO", {"get_backup_solutions"}},
    {0, "A.8.15", "Protokollierung", "Logging", "Audit-Log fuer alle CRUD-Operationen, Activity-Feed"},
    {0, "A.8.16", "Ueberwachung", "Monitoring activities", "Activity-Feed, Ablauf-Kalender, Insights, Audit-Log, WebSocket-Realtime", {"server_fetch"}},
    {0, "A.8.24", "Kryptografie", "Use of cryptography", "AES-256 (Field), SQLCipher (DB), Argon2id (KDF), HKDF-Separation", {}, P},
    {0, "A.5.17", "Authentisierungsinformationen", "Authentication information", "Passwort-Generator, Staerke-Anzeige, Rotation-Tracking, Alter-Warnung"},
    {0, "A.5.19", "Lieferanten-Sicherheit", "Information security in supplier relationships", "Vertrags-Tracking, Provider-Bewertung, Kuendigungsfristen, Kosten-Tracking", {"get_vendors"}},
    {0, "A.8.25", "Sicherer Entwicklungszyklus", "Secure development lifecycle", "SECURE-DEVELOPMENT.md, Pre-Commit-Hooks, CI/CD, 1730+ Tests, Dependency-Audit", {}, P},
    {0, "A.5.29", "Informationssicherheit bei Stoerungen", "ICT readiness for business continuity", "BUSINESS-CONTINUITY.md, INCIDENT-RESPONSE.md, Recovery-Key, Auto-Backup", {}, P},
    {0, "A.5.9", "Inventar der Informationswerte", "Inventory of information and other associated assets", "Mandanten-/Infrastruktur-Verwaltung, Netzwerk-Topologie, Asset-Details"},

    {1, "8.2", "Business Impact Analyse", "Business impact analysis", "Risiko-Dashboard (Prob x Impact), RPO/RTO-Tracking, BIA in BC-Plan", {"get_risk_dashboard", "get_business_functions"}},
    {1, "8.3", "Risikobeurteilung", "Risk assessment", "Risiko-Dashboard, Templates (ISO 27001/22301), Ampelsystem", {"get_risk_dashboard", "get_risk_templates"}},
    {1, "8.4", "Recovery-Strategien", "Business continuity strategies", "RPO/RTO-Tracking, Backup-Abdeckung, Auto-Backup, Docker pg_dump", {"get_backup_solutions"}, P},
    {1, "8.5", "Recovery-Plaene", "Business continuity plans", "BUSINESS-CONTINUITY.md mit 5 Recovery-Prozeduren, RPO/RTO-Ziele, Test-Schedule", {"get_dr_tests"}, P},
    {1, "7.2", "Kompetenz", "Competence", "Handbook-System, Glossar-Tooltips, Docs pro Mandant, Admin-Panel", {"server_fetch"}},
    {1, "9.1", "Ueberwachung & Messung", "Monitoring, measurement, analysis", "Ablauf-Kalender, Backup-Test-Overdue, Risiko-Score", {"get_backup_solutions", "get_risk_dashboard"}},
    {1, "6.1", "Risiken und Chancen", "Actions to address risks", "Risikoanalyse pro Mandant, Auto-Erkennung, Massnahmen-Tracking", {"get_risk_dashboard", "get_risk_assessments"}},

    {2, "4.2.1", "Multi-Faktor-Authentisierung", "Multi-factor authentication", "TOTP + FIDO2/YubiKey + Biometrie", {"setup_totp", "setup_yubikey_with_password", "setup_biometric"}},
    {2, "4.2.2", "Verifier-Anforderungen", "Verifier requirements", "Argon2id mit 64 MiB, 3 Iterationen, 4 Threads"},
    {2, "5.1.1", "Geheimnis-Speicherung", "Memorized secret storage", "Key nie im Klartext gespeichert, Zeroize nach Gebrauch"},
    {2, "5.2.8", "Look-Up Secrets", "Look-up secret authenticators", "Recovery-Key (240 Bit Entropie, 24 Woerter)", {}, P},
    {2, "4.3.1", "Reauthentication", "Reauthentication", "Auto-Lock nach Inaktivitaet, Ctrl+L manuell"},

    {3, "V2.10", "Credential Storage", "Credential storage", "AES-256 Field-Level, kein Plaintext in DB"},
    {3, "V3.5", "Session Management", "Session management", "Auto-Lock, Keys aus Memory geloescht bei Sperre"},
    {3, "V6.2", "Algorithmen", "Algorithms", "AES-256-GCM, Argon2id, SHA-256, kein veralteter Algo"},
    {3, "V6.4", "Secret Management", "Secret management", "Zeroize-Pattern, kein Logging von Secrets, CSP"},
    {3, "V9.1", "Client Communication", "Client communication security", "Offline-first + TLS/HTTPS fuer Server-Modus, CSP, JWT-Auth", {"server_fetch"}},
    {3, "V1.6", "Kryptografische Architektur", "Cryptographic architecture", "Domain-Separation (auth/field), Key-Hierarchy dokumentiert, SECURE-DEVELOPMENT.md", {}, P},

    {4, "8.2", "Risiko-Identifikation", "Risk identification", "Auto-Risiko-Erkennung (abgelaufene Zertifikate, schwache PWs, fehlende Backups)", {"get_risk_dashboard"}},
    {4, "8.3", "Risikoanalyse", "Risk analysis", "Wahrscheinlichkeit x Auswirkung Matrix, Ampelsystem (gruen/gelb/orange/rot)", {"get_risk_assessments"}},
    {4, "8.4", "Risikobewertung", "Risk evaluation", "Risiko-Dashboard mit Score (0-10), Severity-Level, Backup-Abdeckung", {"get_backup_solutions", "get_risk_dashboard"}},
    {4, "8.5", "Risikobehandlung", "Risk treatment", "Massnahmen-Tracking (Mitigation), Verantwortliche, Review-Datum", {"get_risk_assessments"}},
    {4, "8.6", "Risiko-Kommunikation", "Risk communication", "Risiko-Dashboard im Mandanten-Header, E-Mail-Benachrichtigungen", {"get_risk_dashboard"}, P},
    {4, "8.7", "Risiko-Ueberwachung", "Risk monitoring and review", "Ablauf-Kalender, Snooze, E-Mail-Benachrichtigungen, Review-Datum pro Risiko", {"get_risk_assessments"}, P},

    {5, "6.2", "Verschluesselung at Rest", "Encryption at rest", "SQLCipher (AES-256-CBC) + AES-256-GCM Field-Level-Encryption"},
    {5, "6.3", "Sichere Loeschung", "Secure deletion", "Papierkorb (30 Tage), VACUUM, Zeroize fuer RAM"},
    {5, "6.4", "Backup-Sicherheit", "Backup security", "Verschluesselte Backups, SHA-256 Checksum, Auto-Verifikation"},
    {5, "6.5", "Integritaetsschutz", "Integrity protection", "SQLCipher Integrity-Check, Ed25519 Update-Signaturen, Audit-Log"},
    {5, "6.6", "Zugriffskontrolle Speicher", "Storage access control", "Master-PW + Argon2id, 2FA, Auto-Lock, kein Root-Zugriff noetig"},

    {6, "CON.1", "Kryptokonzept", "Cryptographic concept", "AES-256, Argon2id, Ed25519, CSPRNG, Domain-Separation"},
    {6, "CON.2", "Datenschutz", "Data protection", "Keine Telemetrie, lokale Verarbeitung, Verschluesselung, DSGVO-konform"},
    {6, "CON.3", "Datensicherungskonzept", "Backup concept", "Auto-Backup (taeglich), Pre-Update-Backup, 30-Tage-Rotation"},
    {6, "OPS.1.1.3", "Patch-Management", "Patch management", "Ed25519-signierte Auto-Updates, In-App-Hinweis, Rollback via Backup"},
    {6, "OPS.1.1.4", "Schutz vor Schadprogrammen", "Malware protection", "CSP, Input-Validierung, keine eval(), Import-Groessenlimits"},
    {6, "SYS.2.1", "Allgemeiner Client", "General client", "Master-PW + 2FA, Screen-Lock, Audit-Log, Verschluesselung"},
    {6, "DER.1", "Detektion von Sicherheitsereignissen", "Detection of security events", "Audit-Log, Brute-Force-Erkennung, Activity-Feed, Insights"},
    {6, "DER.2.1", "Behandlung von Sicherheitsvorfaellen", "Incident handling", "INCIDENT-RESPONSE.md mit 4 Playbooks, Severity-Matrix, Eskalationsprozess", {"get_runbooks"}, P},

    {7, "B.2", "Transparenz", "AI transparency", "Konfidenz-Anzeige, KI-Fortschritt sichtbar, Modell-Info in Settings"},
    {7, "B.3", "Menschliche Kontrolle", "Human oversight", "Jedes Mapping korrigierbar, keine Automatik ohne Bestaetigung, Batch-Undo"},
    {7, "B.4", "Zweckbeschraenkung", "Purpose limitation", "KI nur fuer Import-Mapping, kein Profiling, kein Scoring"},
    {7, "B.5", "Datenschutz", "Data protection in AI", "100% lokal, keine API-Calls, keine Trainingsdaten, temporaer im RAM", {}, P},
    {7, "B.6", "Dokumentation", "AI documentation", "KI-Architektur dokumentiert, Modell-Inventar, Pipeline-Diagramm", {"get_ai_systems"}, P},
    {7, "B.7", "KI-Risikobewertung", "AI risk assessment", "Risikomatrix, Konfidenz-Scores sichtbar, Fallback auf Regelwerk, Batch-Undo", {"get_ai_risk_assessments"}},

    {8, "Art.5", "Datenminimierung", "Data minimization", "Keine Telemetrie, keine Analytik, nur fuer Mandantenverwaltung noetige Daten"},
    {8, "Art.6", "Zweckbindung", "Purpose limitation", "Daten ausschliesslich fuer IT-Dienstleister-Verwaltung"},
    {8, "Art.17", "Recht auf Loeschung", "Right to erasure", "Mandant loeschbar, Papierkorb, sichere Loeschung nach 30 Tagen"},
    {8, "Art.20", "Datenportabilitaet", "Data portability", "Export: JSON, CSV, PDF-Report. Import: 10+ Formate", {"export_data"}},
    {8, "Art.25", "Privacy by Design", "Data protection by design", "Verschluesselung ab Tag 1, keine Cloud, lokale Verarbeitung"},
    {8, "Art.32", "Sicherheit der Verarbeitung", "Security of processing", "AES-256, Argon2id, 2FA, Auto-Lock, Audit-Log, Backup"},
    {8, "Art.35", "Datenschutz-Folgenabschaetzung", "Data protection impact assessment", "DSFA v0.9.0 formal genehmigt, halbjaehrliche Ueberpruefung geplant", {}, Backing::Nothing},
};
// clang-format on

constexpr std::size_t controls_of(std::uint8_t standard) {
  // Runs at compile time for the assertions below. An index that no row uses gives 0.
  std::size_t n = 0;
  for (const auto& c : kCatalogue) n += c.standard == standard ? 1 : 0;
  return n;
}
constexpr bool in_standard_order() {
  // Starts at 1 because each row is compared with the one before it. Equal neighbours pass, so 0,
  // 0, 1 is in order while 0, 1, 0 fails at the third row.
  for (std::size_t i = 1; i < std::size(kCatalogue); ++i)
    if (kCatalogue[i].standard < kCatalogue[i - 1].standard) return false;
  return true;
}
// Adding or removing a control means changing this total and the count of its standard below, or
// the build stops.
static_assert(std::size(kCatalogue) == 68);
// The nine counts add up to 68, so with the total above they cover the whole table. A row moved to
// another standard keeps the total but breaks two counts. A row with an index past the last
// standard leaves one count short; without this check compliance_overview would drop it silently.
static_assert(controls_of(0) == 18 && controls_of(1) == 7 && controls_of(2) == 5 && controls_of(3) == 6 &&
              controls_of(4) == 6 && controls_of(5) == 5 && controls_of(6) == 8 && controls_of(7) == 6 &&
              controls_of(8) == 7);
// compliance_overview picks rows by index and would group them correctly in any order. What
// depends on this is the order of compliance_evidence_commands, which follows the table and so
// comes out standard by standard.
static_assert(in_standard_order(), "each standard's controls are one run of the table");

// Evidence decides first and backing second. Control "8.4" of standard 1 shows both steps: without
// get_backup_solutions it is "planned", and with it the control is "partial" because of its
// backing. The result is one of three literals, which compliance_overview compares by text to
// count them.
std::string_view status_of(const CatalogueControl& c, const CommandPresent& present) {
  // The commands are all required, so the first missing one settles the result: "A.8.5" is
  // "planned" when only setup_biometric is absent. Unused slots of the array are empty views and
  // must be skipped, since a lookup of an empty name would otherwise decide the status of rows
  // that need no command.
  for (auto command : c.evidence)
    if (!command.empty() && !present(command)) return "planned";
  // There is no default label, so a compiler that warns about unhandled enumerators can point here
  // when a Backing value is added.
  switch (c.backing) {
    case Backing::Full: return "fulfilled";
    case Backing::Partial: return "partial";
    case Backing::Nothing: break;
  }
  // Reads the same as a missing command, so the answer does not tell the two apart. "Art.35" ends
  // here in each build, which holds standard 8 to at most 6 of 7 controls, or 85 percent.
  return "planned";
}

}  // namespace

// The test for a command is passed in, so the result depends only on the fixed table and on what
// `present` says. The whole table is walked once per standard, 9 × 68 = 612 row visits, which
// keeps the grouping simple at little cost.
Json compliance_overview(const CommandPresent& present) {
  Json out = Json::array();
  // The counter has the type of the rows' `standard` field. It wraps after 255, so a list of 256
  // or more standards would make this loop endless.
  for (std::uint8_t s = 0; s < kStandards.size(); ++s) {
    Json controls = Json::array();
    // Declared inside the loop so that each standard starts again from zero.
    std::int32_t fulfilled = 0, partial = 0, planned = 0;
    for (const auto& c : kCatalogue) {
      // Skipping rows and not sorting them keeps the controls of a standard in table order.
      if (c.standard != s) continue;
      const auto status = status_of(c, present);
      // Each control raises exactly one of the three counters, so they add up to total_controls. A
      // new status word in status_of would need a counter of its own here, or the sum would fall
      // short.
      fulfilled += status == "fulfilled" ? 1 : 0;
      partial += status == "partial" ? 1 : 0;
      planned += status == "planned" ? 1 : 0;
      Json control = Json::object();
      control["control_id"] = c.control_id;
      control["title"] = c.title;
      control["title_en"] = c.title_en;
      control["status"] = status;
      control["fulfilled_by"] = c.fulfilled_by;
      controls.push_back(std::move(control));
    }
    // Taken before `controls` is moved into the framework below; after the move its size can no
    // longer be relied on.
    const auto total = static_cast<std::int32_t>(controls.size());
    Json framework = Json::object();
    framework["standard"] = kStandards[s];
    framework["total_controls"] = total;
    framework["fulfilled"] = fulfilled;
    framework["partial"] = partial;
    framework["planned"] = planned;
    // Only fulfilled controls count; partial ones add nothing. Multiplying first keeps the integer
    // division useful: with each command present, standard 0 has 12 of 18 fulfilled, and 1200 / 18
    // gives 66, where 12 / 18 would give 0. The fraction is cut off, so 100 appears only when no
    // control is missing. The test for zero guards the division for a standard without rows.
    framework["score_percent"] = total > 0 ? fulfilled * 100 / total : 0;
    framework["controls"] = std::move(controls);
    out.push_back(std::move(framework));
  }
  return out;
}

Json get_compliance_overview() {
  const auto& registry = dispatch::command_registry();
  // Only asks whether a command is registered; none is run. A name misspelt in the table raises no
  // error but is simply not found, and its control then shows as "planned". The registry is
  // captured by reference, which is enough because the callback is used only during this call.
  return compliance_overview([&registry](std::string_view name) { return registry.find(name) != nullptr; });
}

// Returns the names in table order with repeats kept: get_risk_dashboard appears seven times, once
// for each control that needs it. A caller wanting distinct names has to remove duplicates. The
// views refer to literals in the table and stay valid after the return.
std::vector<std::string_view> compliance_evidence_commands() {
  std::vector<std::string_view> out;
  for (const auto& c : kCatalogue)
    for (auto command : c.evidence)
      if (!command.empty()) out.push_back(command);
  // Each row has three evidence slots however few it uses, so the empty ones are dropped here by
  // the same test as in status_of.
  return out;
}

}  // namespace brisel::commands
