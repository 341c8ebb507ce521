import { invokeCommand, type OfflineResult } from '../lib/invoke';

// The SLA register's part of the command catalogue, composed by lib/command-api.ts.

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
