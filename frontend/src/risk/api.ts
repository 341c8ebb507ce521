import { invokeCommand, type OfflineResult } from '../lib/invoke';

// The risk and continuity part of the command catalogue, composed by
// testing/command-api.ts: the tenant's risk dashboard, its manual risk
// assessments with the ready-made templates, and its backup solutions.

/** A finding the back end makes by itself from the tenant's records. */
export interface AutoRisk {
  source_type: string;
  source_id: string;
  risk_name: string;
  description: string;
  level: string;
  severity: number;
  category?: string;
  [member: string]: unknown;
}

export interface UnprotectedInfra {
  id: string;
  name: string;
  type: string | null;
}

export interface RiskDashboard {
  overall_score: number;
  total_risks?: number;
  critical_count: number;
  high_count: number;
  medium_count: number;
  low_count: number;
  backup_coverage_percent: number;
  auto_risks: AutoRisk[];
  unprotected_infra: UnprotectedInfra[];
  [member: string]: unknown;
}

export interface RiskAssessment {
  id: string;
  tenant_id?: string;
  category: string;
  risk_name: string;
  description?: string | null;
  probability: number;
  impact: number;
  severity: number;
  level: string;
  mitigation?: string | null;
  status: string;
  responsible?: string | null;
  review_date?: string | null;
  [member: string]: unknown;
}

export interface RiskTemplate {
  category: string;
  risk_name: string;
  risk_name_en: string;
  default_probability: number;
  default_impact: number;
  suggested_mitigation: string;
  iso_controls?: string[];
}

export interface BackupSolution {
  id: string;
  tenant_id?: string;
  infra_id?: string | null;
  name: string;
  type: string;
  provider?: string | null;
  schedule?: string | null;
  retention_days?: number | null;
  last_tested?: string | null;
  rpo_hours?: number | null;
  rto_hours?: number | null;
  is_overdue: boolean;
  integrity_check_status?: string | null;
  last_restore_verification_date?: string | null;
  restore_time_achieved_minutes?: number | null;
  [member: string]: unknown;
}

/** A new assessment; empty texts are left out. */
export interface CreateRiskAssessmentInput {
  tenant_id: string;
  category: string;
  risk_name: string;
  description?: string;
  probability: number;
  impact: number;
  mitigation?: string;
  responsible?: string;
  review_date?: string;
}

/** A new backup solution; empty texts are left out, the counts are whole numbers. */
export interface CreateBackupSolutionInput {
  tenant_id: string;
  name: string;
  infra_id?: string;
  type?: string;
  provider?: string;
  schedule?: string;
  retention_days?: number;
  rpo_hours?: number;
  rto_hours?: number;
  last_tested?: string;
  notes?: string;
}

export const getRiskDashboard = (tenantId: string) => invokeCommand<RiskDashboard | null>('get_risk_dashboard', { tenantId });
export const getRiskAssessments = (tenantId: string) => invokeCommand<RiskAssessment[]>('get_risk_assessments', { tenantId });
export const getBackupSolutions = (tenantId: string) => invokeCommand<BackupSolution[]>('get_backup_solutions', { tenantId });
export const getRiskTemplates = () => invokeCommand<RiskTemplate[]>('get_risk_templates');
export const createRiskAssessment = (input: CreateRiskAssessmentInput) =>
  invokeCommand<RiskAssessment | OfflineResult>('create_risk_assessment', { input });
export const deleteRiskAssessment = (id: string) => invokeCommand<unknown>('delete_risk_assessment', { id });
export const createBackupSolution = (input: CreateBackupSolutionInput) =>
  invokeCommand<BackupSolution | OfflineResult>('create_backup_solution', { input });
export const deleteBackupSolution = (id: string) => invokeCommand<unknown>('delete_backup_solution', { id });

/** One stored state of an assessment before an edit: its number, when, and which members the edit changed. */
export interface RiskVersion {
  id: string;
  version: number;
  changed_fields?: string | null;
  snapshot?: string | null;
  created_at: string;
  [member: string]: unknown;
}

/** The members of an edit; one left out is not written. */
export type RiskEditInput = Record<string, unknown>;

export const updateRiskAssessment = (id: string, input: RiskEditInput) =>
  invokeCommand<RiskAssessment | OfflineResult>('update_risk_assessment', { id, input });
export const getRiskHistory = (riskId: string) => invokeCommand<RiskVersion[]>('get_risk_history', { riskId });
export const updateBackupSolution = (id: string, input: RiskEditInput) =>
  invokeCommand<BackupSolution | OfflineResult>('update_backup_solution', { id, input });
