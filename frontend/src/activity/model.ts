import { datePart } from '../workspace/model';

export { groupByDate } from '../workspace/model';

/** Entries per page of the feed; a full page means more may follow. */
export const FEED_PAGE = 50;

/** Actions with a text of their own under activity.actions. */
export const KNOWN_ACTIONS = new Set([
  'revealed',
  'copied',
  'created',
  'updated',
  'deleted',
  'exported',
  'imported',
  'login',
  'failed_login',
  'timer_started',
  'timer_stopped',
  'restored',
  'permanently_deleted',
  'trash_emptied',
  'viewed',
  'uploaded',
  'create',
  'update',
  'classified',
  'assigned',
  'triggered',
  'synced',
  'sync_resolved',
  'resolved',
  'acknowledged',
  'escalated',
  'overridden',
  'password_changed',
  'generated',
  'calculated',
  'calculated_risk',
  'assessed_risk',
  'lifecycle_transition',
  'lock',
]);

/** Record kinds with a name of their own under activity.types. */
const KNOWN_TYPES = new Set(['tenant', 'credential', 'license', 'contract', 'infrastructure', 'infra_connection', 'document', 'attachment', 'time_entry', 'invoice', 'ticket', 'kb_article', 'backup', 'trash', 'auth', 'export']);

type Translate = (key: string) => string;

/** What was done, in words; an action without a text of its own as stored. */
export function actionLabel(t: Translate, action: string): string {
  return KNOWN_ACTIONS.has(action) ? t(`activity.actions.${action}`) : action;
}

/** The kind of record, in words; a kind without a name of its own as stored. */
export function entityTypeLabel(t: Translate, type: string | null | undefined): string {
  if (!type) return '';
  return KNOWN_TYPES.has(type) ? t(`activity.types.${type}`) : type;
}

const utcDate = (ms: number) => new Date(ms).toISOString().slice(0, 10);

/**
 * What a day group is headed with: "today" or "yesterday" (UTC dates, as the
 * audit trail stamps in UTC), else the date text itself.
 */
export function dayHeading(date: string, now: number): { key: 'today' | 'yesterday' } | { text: string } {
  const day = datePart(date);
  if (day === utcDate(now)) return { key: 'today' };
  if (day === utcDate(now - 86_400_000)) return { key: 'yesterday' };
  return { text: day };
}
