import { invokeCommand, type OfflineResult } from '../lib/invoke';

// The security registers' part of the command catalogue (anomaly detection,
// legal holds and e-discovery, application security, AI management),
// composed by testing/command-api.ts. The settings give these registers no
// tenant, so the tenant and entity references are sent as null.

type Write = null | OfflineResult;

export interface SecurityAlert {
  id: string;
  title: string;
  description: string | null;
  alert_type: string;
  severity: string;
  is_acknowledged: boolean;
  is_resolved: boolean;
  created_at: string;
}

export interface LoginHistoryEntry {
  id: string;
  created_at: string;
  method: string;
  success: boolean;
  ip_address: string | null;
  user_agent: string | null;
}

export interface AnomalyRule {
  id: string;
  rule_type: string;
  threshold: number;
  time_window_minutes: number;
  is_active: boolean;
}

export interface LegalHold {
  id: string;
  title: string;
  hold_reason: string;
  description: string | null;
  entity_type: string | null;
  entity_id: string | null;
  tenant_id: string | null;
  is_active: boolean;
  hold_start: string;
  hold_end: string | null;
}

/**
 * What a hold holds: the whole vault, every record of one tenant, or one
 * record (its tenant sent too, so that the list can name it).
 */
export type LegalHoldScope =
  | { kind: 'vault' }
  | { kind: 'tenant'; tenantId: string }
  | { kind: 'record'; tenantId: string; entityType: string; entityId: string };

export interface NewLegalHold {
  title: string;
  holdReason: string;
  scope: LegalHoldScope;
  description: string | null;
}

export interface DiscoveryFilter {
  /** One entity type name; null searches every type. */
  entityTypes: string | null;
  dateFrom: string | null;
  dateTo: string | null;
}

export interface DiscoveryResult {
  total_results: number;
  results: Array<Record<string, unknown>>;
}

export interface DiscoveryExport {
  id: string;
  title: string;
  record_count: number;
  export_format: string;
  exported_by: string | null;
  created_at: string;
}

export interface DependencyVulnerability {
  id: string;
  package_name: string;
  package_version: string | null;
  ecosystem: string | null;
  cve_id: string | null;
  severity: string;
  cvss_score: number | null;
  status: string;
  description: string | null;
}

export interface NewDependencyVulnerability {
  packageName: string;
  packageVersion: string | null;
  ecosystem: string | null;
  cveId: string | null;
  severity: string | null;
  cvssScore: number | null;
  description: string | null;
  fixedVersion: string | null;
}

export interface SecurityReview {
  id: string;
  review_type: string;
  status: string;
  scope: string | null;
  findings_count: number;
  critical_count: number;
  high_count: number;
  medium_count: number;
  low_count: number;
  reviewer: string | null;
  review_date: string | null;
  next_review_date: string | null;
}

export interface NewSecurityReview {
  reviewType: string;
  scope: string | null;
  findingsCount: number;
  criticalCount: number;
  highCount: number;
  mediumCount: number;
  lowCount: number;
  reviewer: string | null;
  nextReviewDate: string | null;
  notes: string | null;
}

/** The summary as the back end answers it; a team server may send the older names. */
export interface AppSecuritySummary {
  security_score?: number;
  open_vulnerabilities?: { total?: number } | number;
  latest_review_date?: string | null;
  next_review_due?: string | null;
  score?: number;
  latest_review?: string | null;
  next_review?: string | null;
}

export interface ScanResult {
  backend_dependencies?: number;
  js_dependencies?: number;
  status?: string;
}

export interface AiSystem {
  id: string;
  name: string;
  purpose: string;
  model_type: string | null;
  provider: string | null;
  version: string | null;
  risk_level: string;
  is_active: boolean;
  human_oversight_required: boolean;
}

export interface NewAiSystem {
  name: string;
  purpose: string;
  modelType: string | null;
  provider: string | null;
  version: string | null;
  riskLevel: string;
  humanOversightRequired: boolean;
}

export interface AiDecision {
  id: string;
  ai_system_id: string;
  decision_type: string;
  confidence_score: number | null;
  output_summary: string | null;
  was_overridden: boolean;
  override_reason?: string | null;
  created_at: string;
}

export interface AiRiskAssessment {
  id: string;
  risk_category: string;
  risk_description: string | null;
  probability: number;
  impact: number;
}

export interface NewAiRiskAssessment {
  aiSystemId: string;
  riskCategory: string;
  riskDescription: string | null;
  probability: number;
  impact: number;
  mitigation: string | null;
}

/** The governance summary under the back end's names, with the older names a team server may send. */
export interface AiGovernanceSummary {
  total_systems?: number;
  active_systems?: number;
  total_decisions?: number;
  high_risk_systems?: number;
  override_rate_percent?: number;
  average_confidence?: number | null;
  systems_needing_review?: number;
  high_risk_count?: number;
  override_rate?: number;
  avg_confidence?: number | null;
  needs_review?: number;
}

// Anomaly detection

/** Applies the rules to the login history; answers the alerts this run raised. */
export const checkLoginAnomalies = () => invokeCommand<SecurityAlert[]>('check_login_anomalies');
/** `acknowledged` false: the unacknowledged alerts only; null: all. */
export const getSecurityAlerts = (acknowledged: boolean | null) =>
  invokeCommand<SecurityAlert[]>('get_security_alerts', { acknowledged });
export const acknowledgeSecurityAlert = (id: string) => invokeCommand<Write>('acknowledge_security_alert', { id });
export const resolveSecurityAlert = (id: string, notes: string | null) =>
  invokeCommand<Write>('resolve_security_alert', { id, notes });
export const getLoginHistory = (limit: number) => invokeCommand<LoginHistoryEntry[]>('get_login_history', { limit });
export const getAnomalyRules = () => invokeCommand<AnomalyRule[]>('get_anomaly_rules');
export const createAnomalyRule = (ruleType: string, threshold: number, timeWindowMinutes: number) =>
  invokeCommand<unknown>('create_anomaly_rule', { ruleType, threshold, timeWindowMinutes });
export const deleteAnomalyRule = (id: string) => invokeCommand<Write>('delete_anomaly_rule', { id });

// Legal holds and e-discovery

/** `activeOnly` true: the active holds only; null: all. */
export const getLegalHolds = (activeOnly: boolean | null) => invokeCommand<LegalHold[]>('get_legal_holds', { activeOnly });
export const createLegalHold = (hold: NewLegalHold) =>
  invokeCommand<unknown>('create_legal_hold', {
    title: hold.title,
    holdReason: hold.holdReason,
    entityType: hold.scope.kind === 'record' ? hold.scope.entityType : null,
    entityId: hold.scope.kind === 'record' ? hold.scope.entityId : null,
    tenantId: hold.scope.kind === 'vault' ? null : hold.scope.tenantId,
    description: hold.description,
  });
export const releaseLegalHold = (id: string) => invokeCommand<Write>('release_legal_hold', { id });
export const searchForDiscovery = (query: string, filter: DiscoveryFilter) =>
  invokeCommand<DiscoveryResult>('search_for_discovery', { query, ...filter, tenantId: null });
export const exportDiscoveryResults = (title: string, queryParams: string, filter: DiscoveryFilter) =>
  invokeCommand<unknown>('export_discovery_results', { title, queryParams, ...filter, tenantId: null });
export const getDiscoveryExports = () => invokeCommand<DiscoveryExport[]>('get_discovery_exports');

// Application security

export const getAppSecuritySummary = () => invokeCommand<AppSecuritySummary>('get_app_security_summary');
export const scanDependencies = () => invokeCommand<ScanResult>('scan_dependencies');
/** `status` null lists every status. */
export const getDependencyVulnerabilities = (status: string | null) =>
  invokeCommand<DependencyVulnerability[]>('get_dependency_vulnerabilities', { status });

/** Lower snake case names of a record's members, for the copy sent as `input`. */
function asRecord(values: object): Record<string, unknown> {
  return Object.fromEntries(Object.entries(values).map(([k, v]) => [k.replace(/[A-Z]/g, (c) => `_${c.toLowerCase()}`), v]));
}

// The back end reads the top-level members; a team server reads the record under `input`.
export const createDependencyVulnerability = (v: NewDependencyVulnerability) =>
  invokeCommand<unknown>('create_dependency_vulnerability', { ...v, input: asRecord(v) });
export const updateDependencyVulnerabilityStatus = (id: string, status: string) =>
  invokeCommand<Write>('update_dependency_vulnerability_status', { id, status });
export const deleteDependencyVulnerability = (id: string) => invokeCommand<Write>('delete_dependency_vulnerability', { id });
export const getSecurityReviews = () => invokeCommand<SecurityReview[]>('get_security_reviews');
export const createSecurityReview = (r: NewSecurityReview) =>
  invokeCommand<unknown>('create_security_review', { ...r, input: asRecord(r) });
export const deleteSecurityReview = (id: string) => invokeCommand<Write>('delete_security_review', { id });

// AI management

export const getAiSystems = () => invokeCommand<AiSystem[]>('get_ai_systems');
export const createAiSystem = (s: NewAiSystem) => invokeCommand<unknown>('create_ai_system', { ...s });
export const deleteAiSystem = (id: string) => invokeCommand<Write>('delete_ai_system', { id });
/** `aiSystemId` null: the decisions of every system. */
export const getAiDecisions = (aiSystemId: string | null, limit: number) =>
  invokeCommand<AiDecision[]>('get_ai_decisions', { aiSystemId, limit });
export const overrideAiDecision = (id: string, reason: string) => invokeCommand<Write>('override_ai_decision', { id, reason });
export const getAiRiskAssessments = (aiSystemId: string) =>
  invokeCommand<AiRiskAssessment[]>('get_ai_risk_assessments', { aiSystemId });
export const createAiRiskAssessment = (a: NewAiRiskAssessment) => invokeCommand<unknown>('create_ai_risk_assessment', { ...a });
export const deleteAiRiskAssessment = (id: string) => invokeCommand<Write>('delete_ai_risk_assessment', { id });
export const getAiGovernanceSummary = () => invokeCommand<AiGovernanceSummary | null>('get_ai_governance_summary');

// Roles with their permission sets, assigned to the vault's team users.

export interface Role {
  id: string;
  name: string;
  description: string | null;
  /** 0 or 1 as listed; the answer of a creation carries a boolean. */
  is_system: number | boolean;
  /** The permission set as the JSON text it was stored as. */
  permissions: string;
  created_at: string;
  updated_at: string;
}

export const getRoles = () => invokeCommand<Role[]>('get_roles');
export const createRole = (name: string, description: string | null, permissions: string) =>
  invokeCommand<Role>('create_role', { name, description, permissions });
export const assignRole = (userId: string, roleId: string) => invokeCommand<Write>('assign_role', { userId, roleId });

// Investigation checklists, the runs through them (validations) and their score.

export interface InvestigationChecklist {
  id: string;
  name: string;
  description: string | null;
  /** The check items as JSON text; the page keeps them as an array of texts. */
  checklist_items: string;
  is_template: boolean;
  created_at: string;
  updated_at: string;
}

export interface ChecklistInput {
  name?: string;
  description?: string;
  checklist_items?: string;
  is_template?: boolean;
}

export interface InvestigationValidation {
  id: string;
  ticket_id: string | null;
  checklist_id: string;
  completed_items: string;
  total_items: number;
  completed_count: number;
  score_percent: number;
  validated_by: string | null;
  validated_at: string | null;
  notes: string | null;
  created_at: string;
}

export interface InvestigationScore {
  checklist_id: string;
  completed_count: number;
  score_percent: number;
  status: 'complete' | 'mostly_complete' | 'partial' | 'incomplete';
  total_items: number;
  validation_id: string;
}

export const getInvestigationChecklists = () => invokeCommand<InvestigationChecklist[]>('get_investigation_checklists');
export const createInvestigationChecklist = (input: ChecklistInput & { name: string }) =>
  invokeCommand<InvestigationChecklist | OfflineResult>('create_investigation_checklist', { input });
export const updateInvestigationChecklist = (id: string, input: ChecklistInput) =>
  invokeCommand<InvestigationChecklist | OfflineResult>('update_investigation_checklist', { id, input });
export const deleteInvestigationChecklist = (id: string) => invokeCommand<Write>('delete_investigation_checklist', { id });
export const createInvestigationValidation = (
  checklistId: string,
  ticketId: string | null,
  completedItems: string,
  notes: string | null,
) => invokeCommand<InvestigationValidation | OfflineResult>('create_investigation_validation', { checklistId, ticketId, completedItems, notes });
export const getInvestigationValidations = (ticketId: string | null = null) =>
  invokeCommand<InvestigationValidation[]>('get_investigation_validations', { ticketId });
export const calculateInvestigationScore = (validationId: string) =>
  invokeCommand<InvestigationScore>('calculate_investigation_score', { validationId });
/** A decision to record; the confidence is a fraction (0.87), as the log stores it. */
export interface NewAiDecision {
  aiSystemId: string;
  decisionType: string;
  inputSummary: string | null;
  outputSummary: string | null;
  confidenceScore: number | null;
}

/** The vault's credentials as the cryptography audit counts them. */
export interface CryptoAuditReport {
  aes256_gcm_count: number;
  compliance_score: number;
  encryption_standard: string;
  kdf: string;
  needs_crypto_review: number;
  old_passwords_over_365d: number;
  total_credentials: number;
}

export const updateAiSystem = (id: string, input: Record<string, unknown>) => invokeCommand<Write>('update_ai_system', { id, input });
export const logAiDecision = (d: NewAiDecision) => invokeCommand<AiDecision>('log_ai_decision', { ...d });
export const getCryptoAuditReport = () => invokeCommand<CryptoAuditReport>('get_crypto_audit_report');
