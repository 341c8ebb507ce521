import { datePart } from '../workspace/model';
import { formatDateTime, parseTime } from '../lib/times';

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

type Translate = (key: string, options?: Record<string, unknown>) => string;

/** What was done, in words; an action without a text of its own as stored. */
export function actionLabel(t: Translate, action: string): string {
  return KNOWN_ACTIONS.has(action) ? t(`activity.actions.${action}`) : action;
}

/** The kind of record, in words; a kind without a name of its own as stored. */
export function entityTypeLabel(t: Translate, type: string | null | undefined): string {
  if (!type) return '';
  return KNOWN_TYPES.has(type) ? t(`activity.types.${type}`) : type;
}

// The back end names its sign-in entries (entity type "auth") with German
// texts of its own, stored with each entry; the page words them itself. The
// words say what was done, so such an entry shows no action beside them.
const AUTH_ENTRY_TEXTS: Record<string, string> = {
  Gesperrt: 'locked',
  Login: 'unlocked',
  'Login (2FA)': 'unlockedTwoFactor',
  'Login (2FA Backup-Code)': 'unlockedBackupCode',
  '2FA (TOTP) aktiviert': 'totpEnabled',
  '2FA-Backup-Codes neu generiert': 'backupCodesRenewed',
  'Master-Passwort geändert': 'passwordChanged',
};

export interface FeedEntryNames {
  entity_type?: string | null;
  entity_name?: string | null;
  action: string;
}

/** An entry's name and what was done, in the page's words. */
export function entryWords(t: Translate, entry: FeedEntryNames): { name: string; action: string } {
  const own = entry.entity_type === 'auth' ? AUTH_ENTRY_TEXTS[entry.entity_name ?? ''] : undefined;
  if (own) return { name: t(`activity.auth.${own}`), action: '' };
  return { name: entry.entity_name ?? '', action: actionLabel(t, entry.action) };
}

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

/**
 * How long ago an entry was made, from its own time: "just now" under a
 * minute (a time ahead of the page's clock too), then minutes, hours and days,
 * and from seven days on its local date and time. A time that does not read
 * gives `fallback` (the back end's text), else the text itself.
 */
export function timeAgo(t: Translate, createdAt: string, now: number, language: string, fallback?: string | null): string {
  const at = parseTime(createdAt);
  if (at === null) return fallback ?? createdAt;
  const elapsed = now - at;
  if (elapsed < MINUTE) return t('activity.ago.justNow');
  if (elapsed < HOUR) return t('activity.ago.minutes', { count: Math.floor(elapsed / MINUTE) });
  if (elapsed < DAY) return t('activity.ago.hours', { count: Math.floor(elapsed / HOUR) });
  if (elapsed < 7 * DAY) return t('activity.ago.days', { count: Math.floor(elapsed / DAY) });
  return formatDateTime(new Date(at), language);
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
