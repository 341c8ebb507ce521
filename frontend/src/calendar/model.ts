import { pageClock } from '../lib/page-clock';

// What the calendar view shows of the back end's list: the type filter, the
// snoozed test and the month groups, kept apart from the drawing so that
// they can be tested alone.

/** One entry of the back end's expiry calendar. */
export interface CalendarEntry {
  entity_type: string;
  entity_id: string;
  name: string;
  tenant_name: string;
  tenant_id: string;
  expires_at: string;
  days_remaining: number;
  status: string;
  icon_hint: string;
}

export interface SnoozedEntry {
  entity_type: string;
  entity_id: string;
  snooze_until: string;
}

export interface SnoozeRequest {
  entity_type: string;
  entity_id: string;
  permanent?: boolean;
  days?: number;
}

export const TYPE_FILTERS = ['all', 'license', 'contract', 'infrastructure', 'credential', 'ticket', 'trash'] as const;
export type TypeFilter = (typeof TYPE_FILTERS)[number];

/** Month names of the group headings, German in every page language. */
export const MONTHS = [
  'Januar', 'Februar', 'März', 'April', 'Mai', 'Juni', 'Juli', 'August', 'September', 'Oktober', 'November', 'Dezember',
];

/** The workspace section an entry of a type opens. */
export const SECTION_OF_TYPE: Record<string, string> = {
  license: 'licenses',
  contract: 'contracts',
  infrastructure: 'infrastructure',
  credential: 'credentials',
};

export type SnoozeMap = Record<string, string>;

export const snoozeKey = (entityType: string, entityId: string) => `${entityType}_${entityId}`;

export function snoozeMap(list: SnoozedEntry[]): SnoozeMap {
  const map: SnoozeMap = {};
  for (const s of list) map[snoozeKey(s.entity_type, s.entity_id)] = s.snooze_until;
  return map;
}

/** Today's UTC date as YYYY-MM-DD. */
export const utcToday = (now: number) => new Date(now).toISOString().slice(0, 10);

/**
 * Snoozed while the stored value is "permanent" or not before today (UTC),
 * compared as text: snoozed until today still counts, until yesterday no
 * longer.
 */
export function isSnoozed(map: SnoozeMap, entry: Pick<CalendarEntry, 'entity_type' | 'entity_id'>, today: string): boolean {
  const until = map[snoozeKey(entry.entity_type, entry.entity_id)];
  if (until === undefined) return false;
  return until === 'permanent' || !(until < today);
}

export interface CalendarRow {
  entry: CalendarEntry;
  snoozed: boolean;
}

export interface MonthGroup {
  key: string; // YYYY-MM
  heading: string;
  rows: CalendarRow[];
}

export function monthHeading(key: string): string {
  const month = parseInt(key.slice(5, 7), 10);
  const name = MONTHS[month - 1] ?? key.slice(5, 7);
  return `${name} ${key.slice(0, 4)}`;
}

const byText = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

/**
 * The entries of the filter, those not snoozed first, each part by date;
 * grouped by month in the order their first entries stand.
 */
export function calendarGroups(entries: CalendarEntry[], filter: TypeFilter, map: SnoozeMap, today: string): MonthGroup[] {
  const rows = entries
    .filter((e) => filter === 'all' || e.entity_type === filter)
    .map((entry) => ({ entry, snoozed: isSnoozed(map, entry, today) }))
    .sort((a, b) => Number(a.snoozed) - Number(b.snoozed) || byText(a.entry.expires_at, b.entry.expires_at));
  const groups: MonthGroup[] = [];
  const index = new Map<string, MonthGroup>();
  for (const row of rows) {
    const key = row.entry.expires_at.slice(0, 7);
    let group = index.get(key);
    if (!group) {
      group = { key, heading: monthHeading(key), rows: [] };
      index.set(key, group);
      groups.push(group);
    }
    group.rows.push(row);
  }
  return groups;
}

/** The UTC calendar date `days` days after `now`, as YYYY-MM-DD. */
export function utcDateAfterDays(days: number, now: number = pageClock.now()): string {
  return new Date(now + days * 86_400_000).toISOString().slice(0, 10);
}

/**
 * The arguments of `snooze_calendar_entry`: the local back end stores the
 * date itself (or "permanent"), a team server takes the choice and works the
 * date out on its side.
 */
export function snoozeArgs(
  request: SnoozeRequest,
  serverMode: boolean,
  now: number = pageClock.now(),
): Record<string, unknown> {
  const { entity_type, entity_id } = request;
  if (serverMode) {
    return request.permanent ? { entity_type, entity_id, permanent: true } : { entity_type, entity_id, days: request.days ?? 0 };
  }
  const snooze_until = request.permanent ? 'permanent' : utcDateAfterDays(request.days ?? 0, now);
  return { input: { entity_type, entity_id, snooze_until } };
}
