import type { Ticket } from './api';
import { parseTime } from '../lib/times';

// What the tickets view derives from the records it shows: the vocabularies
// with their looks, the list's search, the SLA line and the name of a tenant
// made from a ticket's sender.

export const STATUSES = ['open', 'in_progress', 'waiting', 'closed'] as const;
export const PRIORITIES = ['low', 'normal', 'high', 'urgent'] as const;

/** Badge colours per status; an unknown status looks like "open". */
const STATUS_COLOURS: Record<string, string> = {
  open: '59, 130, 246',
  in_progress: '245, 158, 11',
  waiting: '168, 85, 247',
  closed: '34, 197, 94',
};

export function statusBadgeStyle(status: string): { color: string; background: string } {
  const rgb = STATUS_COLOURS[status] ?? STATUS_COLOURS.open;
  return { color: `rgb(${rgb})`, background: `rgba(${rgb}, 0.2)` };
}

/** The text key of a status or priority, or null for a value outside the vocabulary (shown raw). */
export function vocabularyKey(value: string, list: readonly string[]): string | null {
  return list.includes(value) ? `tickets.${value}` : null;
}

/** Look of the subject in the list, by priority. */
export function subjectStyle(priority: string): { color?: string; fontWeight?: number } {
  switch (priority) {
    case 'low':
      return { color: 'var(--color-text-muted)' };
    case 'high':
      return { color: 'rgb(249, 115, 22)' };
    case 'urgent':
      return { color: 'rgb(220, 38, 38)', fontWeight: 500 };
    default:
      return {};
  }
}

export type Direction = 'inbound' | 'outbound' | 'internal';

/** "inbound" and "outbound" keep their look; anything else is an internal comment. */
export function directionOf(direction: string): Direction {
  return direction === 'inbound' || direction === 'outbound' ? direction : 'internal';
}

export const DIRECTION_LABEL: Record<Direction, string> = {
  inbound: 'tickets.inbound',
  outbound: 'tickets.outbound',
  internal: 'tickets.internal',
};

export const DIRECTION_STYLE: Record<Direction, { borderColor: string; background: string }> = {
  inbound: { borderColor: 'rgb(59, 130, 246)', background: 'rgba(59, 130, 246, 0.06)' },
  outbound: { borderColor: 'rgb(34, 197, 94)', background: 'rgba(34, 197, 94, 0.06)' },
  internal: { borderColor: 'rgb(156, 163, 175)', background: 'var(--color-sidebar)' },
};

/** The tickets whose subject, sender or tenant holds the search text, in any case. */
export function searchTickets(tickets: readonly Ticket[], search: string): Ticket[] {
  const needle = search.toLowerCase();
  if (!needle) return [...tickets];
  return tickets.filter((t) =>
    [t.subject, t.sender_email, t.sender_name, t.tenant_name].some((v) => typeof v === 'string' && v.toLowerCase().includes(needle)),
  );
}

export type SlaState = { kind: 'none' } | { kind: 'breached' } | { kind: 'remaining'; hours: number; urgent: boolean };

/** The SLA line of a ticket at `now`: none for a closed ticket or one without a deadline. */
export function slaState(ticket: Pick<Ticket, 'sla_deadline' | 'sla_breached' | 'status'>, now: number): SlaState {
  if (!ticket.sla_deadline || ticket.status === 'closed') return { kind: 'none' };
  const deadline = parseTime(ticket.sla_deadline);
  if (deadline === null) return { kind: 'none' };
  // The colour follows the rounded hours; -0 from a just-passed deadline reads 0.
  const hours = Math.round((deadline - now) / 3_600_000) + 0;
  if (ticket.sla_breached === true || hours < 0) return { kind: 'breached' };
  return { kind: 'remaining', hours, urgent: hours < 4 };
}

/** The name of a tenant made from a ticket's sender: the name, the address before "@", else null. */
export function tenantNameFromSender(senderName: string | null, senderEmail: string | null): string | null {
  if (senderName) return senderName;
  const local = (senderEmail ?? '').split('@')[0];
  return local || null;
}
