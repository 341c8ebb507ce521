import type { AuditAnchor, AuditChainReport, FieldAccess, SecurityEvent } from './api';

// The audit trail view's rules, apart from its drawing: which entries a
// filter keeps, and what the chain check and an anchor file say.

export const SEVERITIES = ['low', 'medium', 'high', 'critical'] as const;

/** How many security events one read asks for; "Mehr laden" asks for as many again. */
export const EVENT_PAGE = 100;

export interface TrailFilter {
  /** Empty: every day since / until. Dates as YYYY-MM-DD, both ends included. */
  from: string;
  to: string;
  /**
   * The ids of the chosen tenant and of its records; null when no tenant is
   * chosen. An entry belongs to the tenant when its entity is one of them.
   */
  entityIds: ReadonlySet<string> | null;
}

export interface EventFilter extends TrailFilter {
  /** Empty: every event code. */
  code: string;
}

export interface AccessFilter extends TrailFilter {
  /** Empty: every entity type. */
  entityType: string;
}

const WALL_CLOCK = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2}):(\d{2})/;
const pad = (n: number) => String(n).padStart(2, '0');

/**
 * The local calendar day (YYYY-MM-DD) of a stored time. Security events carry
 * local wall-clock time, field-access rows the database's UTC time, both as
 * "YYYY-MM-DD HH:MM:SS"; a text with a zone is read with it.
 */
export function localDay(text: string | null, zoneless: 'utc' | 'local'): string | null {
  if (!text) return null;
  const m = WALL_CLOCK.exec(text);
  const zoned = /(Z|[+-]\d{2}:?\d{2})$/.test(text.trim());
  if (m && zoneless === 'local' && !zoned) return `${m[1]}-${m[2]}-${m[3]}`;
  const at = m && !zoned ? Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]) : Date.parse(text);
  if (Number.isNaN(at)) return null;
  const d = new Date(at);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

function inRange(day: string | null, { from, to }: TrailFilter): boolean {
  if (!from && !to) return true;
  if (day === null) return false;
  return (!from || day >= from) && (!to || day <= to);
}

const ofTenant = (entityId: string | null, ids: ReadonlySet<string> | null) => ids === null || (entityId !== null && ids.has(entityId));

export function filterEvents(events: readonly SecurityEvent[], filter: EventFilter): SecurityEvent[] {
  return events.filter(
    (e) =>
      (!filter.code || e.event_code === filter.code) &&
      ofTenant(e.entity_id, filter.entityIds) &&
      inRange(localDay(e.created_at, 'local'), filter),
  );
}

export function filterAccesses(rows: readonly FieldAccess[], filter: AccessFilter): FieldAccess[] {
  return rows.filter(
    (r) =>
      (!filter.entityType || r.entity_type === filter.entityType) &&
      ofTenant(r.entity_id, filter.entityIds) &&
      inRange(localDay(r.accessed_at, 'utc'), filter),
  );
}

/** The distinct values of one member, sorted, for a filter's choices. */
export function choicesOf<T>(rows: readonly T[], pick: (row: T) => string | null): string[] {
  const seen = new Set<string>();
  for (const row of rows) {
    const value = pick(row);
    if (value) seen.add(value);
  }
  return [...seen].sort();
}

/** The text key and values of the chain check's answer. */
export function chainSummary(report: AuditChainReport): [string, Record<string, string | number>] {
  if (report.total_events === 0) return ['audit.chain.empty', {}];
  if (report.valid) return ['audit.chain.valid', { count: report.total_events }];
  return ['audit.chain.broken', { count: report.total_events, breaks: report.chain_breaks, at: report.first_break_at ?? '' }];
}

/** The offered file name of an anchor: its newest event's day, so anchors of several days sort by name. */
export function anchorFileName(anchor: AuditAnchor): string {
  const day = /^\d{4}-\d{2}-\d{2}/.exec(anchor.last_timestamp)?.[0] ?? 'anker';
  return `brisel-audit-anker-${day}.json`;
}

/** The event codes with a text of their own under audit.codes. */
const EVENT_CODES = ['CREDENTIAL_READ', 'EXPORT_DECRYPTED'] as const;

/** The details the vault writes with its security events, by their key under audit.details. */
const EVENT_DETAILS: Record<string, string> = {
  'Password decrypted/copied': 'passwordRead',
  'License key decrypted/copied': 'licenseKeyRead',
  'Encrypted export file decrypted (bulk cleartext access)': 'exportDecrypted',
};

/** The secret fields whose reads the log records, with a name under audit.fields. */
const ACCESS_FIELDS = ['password', 'notes', 'otp', 'license_key'] as const;

type Translate = (key: string) => string;
const known = (t: Translate, group: string, list: readonly string[], value: string) => (list.includes(value) ? t(`audit.${group}.${value}`) : value);

/** An event code in words; a code the page does not know as stored. */
export const eventCodeText = (t: Translate, code: string) => known(t, 'codes', EVENT_CODES, code);

/** An event's details in the page's words where the vault wrote one of its own texts; others as stored. */
export function eventDetailsText(t: Translate, details: string): string {
  const key = EVENT_DETAILS[details];
  return key ? t(`audit.details.${key}`) : details;
}

/** A read field in words; one the page does not know as stored. */
export const accessFieldText = (t: Translate, field: string) => known(t, 'fields', ACCESS_FIELDS, field);
