import { invokeCommand, type OfflineResult } from '../lib/invoke';

// The compliance area's part of the command catalogue, composed by testing/command-api.ts.

export interface ComplianceReport {
  id: string;
  tenant_id: string | null;
  standard: string;
  title: string;
  score_percent: number | null;
  total_controls: number | null;
  fulfilled_controls: number | null;
  partial_controls: number | null;
  gap_controls: number | null;
  /** A text as stored; any other JSON value is shown as JSON. */
  findings: unknown;
  generated_by: string | null;
  signed_by: string | null;
  report_period_start: string | null;
  report_period_end: string | null;
  created_at: string;
  /** Every control of the report's standard, in a detail read only. */
  controls?: ReportControl[];
}

/** One control of a stored report: its status and what shows it. */
export interface ReportControl {
  control_id: string;
  status: 'fulfilled' | 'partial' | 'gap' | string;
  evidence: string;
}

/** What the generate form sends; a blank title or a missing date gives the stored default. */
export interface GenerateComplianceReportInput {
  tenant_id?: string | null;
  standard: string;
  title: string;
  report_period_start?: string;
  report_period_end?: string;
}

export type ControlStatus = 'fulfilled' | 'partial' | 'planned' | 'not_applicable' | string;

export interface ComplianceControl {
  control_id: string;
  title: string;
  title_en: string;
  status: ControlStatus;
  fulfilled_by: string;
}

export interface ComplianceFramework {
  standard: string;
  total_controls: number;
  fulfilled: number;
  partial: number;
  planned: number;
  score_percent: number;
  controls: ComplianceControl[];
}

export const getComplianceReports = (tenantId: string | null = null) =>
  invokeCommand<ComplianceReport[]>('get_compliance_reports', { tenantId });
export const getComplianceReport = (id: string) => invokeCommand<ComplianceReport>('get_compliance_report', { id });
export const generateComplianceReport = (input: GenerateComplianceReportInput) =>
  invokeCommand<ComplianceReport | OfflineResult>('generate_compliance_report', {
    tenantId: input.tenant_id ?? null,
    standard: input.standard,
    input,
  });
/** The product's self-assessment; needs no vault. */
export const getComplianceOverview = () => invokeCommand<ComplianceFramework[]>('get_compliance_overview');
