import { invokeCommand, type OfflineResult } from '../lib/invoke';

// The SLA register's part of the command catalogue, composed by testing/command-api.ts.

export interface SlaBreach {
  id: string;
  ticket_id: string;
  ticket_subject: string | null;
  tenant_id: string | null;
  /** "response"; any other value is a resolution breach. */
  sla_type: string;
  deadline: string;
  breached_at: string;
  breach_duration_minutes: number | null;
  escalation_level: number;
  notified_to: string | null;
  /** Null while the breach is open. */
  resolved_at: string | null;
  created_at: string;
}

export const getSlaBreaches = (tenantId: string | null = null) =>
  invokeCommand<SlaBreach[]>('get_sla_breaches', { tenantId });
/** Records the breaches of overdue tickets; answers those it has just recorded. */
export const checkSlaBreaches = () => invokeCommand<SlaBreach[]>('check_sla_breaches');
export const escalateTicket = (ticketId: string, level: number) =>
  invokeCommand<null | OfflineResult>('escalate_ticket', { ticketId, level });

/** One month's stored SLA figures, as the last calculation left them. */
export interface SlaMetrics {
  avg_resolution_minutes: number | null;
  avg_response_minutes: number | null;
  breaches: number;
  created_at: string;
  first_contact_resolution_percent: number | null;
  id: string;
  period: string;
  resolved_tickets: number;
  sla_compliance_percent: number | null;
  total_tickets: number;
}

export interface IncidentMetrics {
  mtta_minutes: number | null;
  mttd_minutes: number | null;
  mttr_minutes: number | null;
  period: string;
  total_incidents: number;
}

/** Computes the month (YYYY-MM) anew and stores it in place of its earlier figures. */
export const calculateSlaMetrics = (period: string) => invokeCommand<SlaMetrics>('calculate_sla_metrics', { period });
export const getSlaMetrics = () => invokeCommand<SlaMetrics[]>('get_sla_metrics');
/** Mean times of the month's tickets; every ticket without a period. */
export const getIncidentMetrics = (period: string | null = null) =>
  invokeCommand<IncidentMetrics>('get_incident_metrics', { period });
