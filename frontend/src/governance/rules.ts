// The governance registers' rules that need no drawing: tones, durations,
// the next audit, and how a form's texts become the members of a create or an
// update.

import type { RegisterInput } from './api';

export const TONES = {
  red: '#ef4444',
  orange: '#f97316',
  yellow: '#eab308',
  green: '#22c55e',
  blue: '#3b82f6',
  grey: '#6b7280',
  muted: 'var(--color-text-muted)',
} as const;
export type Tone = keyof typeof TONES;

/** Minutes as "45m", "1h 30m" or "2h"; "-" when unset. */
export function durationText(minutes: number | null | undefined): string {
  if (minutes === null || minutes === undefined || Number.isNaN(minutes)) return '-';
  if (minutes < 60) return `${minutes}m`;
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  return rest ? `${hours}h ${rest}m` : `${hours}h`;
}

/** The tone of an RTO or RPO: up to 4 hours red, up to 24 orange, above green; unset muted. */
export function recoveryTone(hours: number | null | undefined): Tone {
  if (hours === null || hours === undefined) return 'muted';
  if (hours <= 4) return 'red';
  if (hours <= 24) return 'orange';
  return 'green';
}

/** The tone of a vendor's risk score: from 75 red, from 50 orange, from 25 yellow, below green. */
export function riskTone(score: number): Tone {
  if (score >= 75) return 'red';
  if (score >= 50) return 'orange';
  if (score >= 25) return 'yellow';
  return 'green';
}

/** The width of the score bar: a computed score may lie outside 0–100. */
export const barPercent = (score: number) => Math.min(100, Math.max(0, score));

const DAY = /^(\d{4})-(\d{2})-(\d{2})/;

/** A "YYYY-MM-DD" date plus whole calendar months; a day past the target month's end is its last day. */
export function addMonths(date: string, months: number): string | null {
  const m = DAY.exec(date);
  if (!m) return null;
  const year = +m[1];
  const month = +m[2] - 1 + months;
  const targetYear = year + Math.floor(month / 12);
  const targetMonth = ((month % 12) + 12) % 12;
  const lastDay = new Date(Date.UTC(targetYear, targetMonth + 1, 0)).getUTCDate();
  const day = Math.min(+m[3], lastDay);
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${targetYear}-${pad(targetMonth + 1)}-${pad(day)}`;
}

export interface NextAudit {
  /** "YYYY-MM-DD…", or null for "-". */
  date: string | null;
  overdue: boolean;
}

/**
 * The next audit: the stored date, else the last audit plus the frequency in
 * calendar months, else none. `today` is "YYYY-MM-DD" in the local zone.
 */
export function nextAudit(
  vendor: { next_audit_date: string | null; last_audit_date: string | null; assessment_frequency_months: number | null },
  today: string,
): NextAudit {
  let date: string | null = vendor.next_audit_date || null;
  if (!date && vendor.last_audit_date && vendor.assessment_frequency_months)
    date = addMonths(vendor.last_audit_date, vendor.assessment_frequency_months);
  return { date, overdue: date !== null && date.slice(0, 10) < today };
}

/** Today as "YYYY-MM-DD" in the local zone. */
export function localToday(now = new Date()): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
}

/** The parts of a comma-separated text, trimmed, empty ones dropped. */
export function commaParts(text: string | null | undefined): string[] {
  return (text ?? '')
    .split(',')
    .map((p) => p.trim())
    .filter((p) => p !== '');
}

/** The certifications as the one stored text ("ISO 27001, SOC2"); undefined when none remain. */
export function certificationsText(text: string): string | undefined {
  const parts = commaParts(text);
  return parts.length ? parts.join(', ') : undefined;
}

/**
 * One trigger condition of a runbook as its form edits it: a member of the
 * stored JSON object, its value as text. `json` marks a value that was stored
 * as JSON other than a text (a number, a list), which goes back as that JSON.
 */
export interface TriggerRow {
  key: string;
  value: string;
  json: boolean;
}

export const EMPTY_TRIGGER: TriggerRow = { key: '', value: '', json: false };

/**
 * The stored trigger conditions as rows: each member of a JSON object a row;
 * any other stored text one row holding it as its value, without a name.
 * Nothing stored gives one empty row.
 */
export function triggerRows(stored: string | null | undefined): TriggerRow[] {
  if (!stored || !stored.trim()) return [{ ...EMPTY_TRIGGER }];
  let parsed: unknown;
  try {
    parsed = JSON.parse(stored);
  } catch {
    return [{ ...EMPTY_TRIGGER, value: stored }];
  }
  if (parsed === null || typeof parsed !== 'object' || Array.isArray(parsed)) return [{ ...EMPTY_TRIGGER, value: stored }];
  const rows = Object.entries(parsed as Record<string, unknown>).map(([key, value]) =>
    typeof value === 'string' ? { key, value, json: false } : { key, value: JSON.stringify(value), json: true },
  );
  return rows.length > 0 ? rows : [{ ...EMPTY_TRIGGER }];
}

const filledTrigger = (r: TriggerRow) => r.key.trim() !== '' || r.value.trim() !== '';

/**
 * The rows as stored: the JSON object of the named rows, or, when the one
 * filled row has no name, its value as the text it is; '' when none is filled.
 */
export function triggersText(rows: readonly TriggerRow[]): string {
  const filled = rows.filter(filledTrigger);
  if (filled.length === 0) return '';
  if (filled.length === 1 && filled[0].key.trim() === '') return filled[0].value.trim();
  const out: Record<string, unknown> = {};
  for (const r of filled) {
    if (r.key.trim() === '') continue;
    let value: unknown = r.value.trim();
    if (r.json) {
      try {
        value = JSON.parse(r.value);
      } catch {
        // Edited into something that is no JSON: kept as the text typed.
      }
    }
    out[r.key.trim()] = value;
  }
  return JSON.stringify(out);
}

/** One action of a runbook as its form edits it; members other than the three are kept as they were. */
export interface RunbookAction {
  type: string;
  target: string;
  text: string;
  rest: Record<string, unknown>;
}

export const EMPTY_ACTION: RunbookAction = { type: '', target: '', text: '', rest: {} };

const member = (value: unknown) => (typeof value === 'string' ? value : value === undefined || value === null ? '' : JSON.stringify(value));

/**
 * The stored actions as rows: each object of a JSON array a row, any other
 * stored text one row holding it as its text; no actions give one empty row.
 */
export function actionRows(stored: string | null | undefined): RunbookAction[] {
  if (!stored || !stored.trim()) return [{ ...EMPTY_ACTION }];
  let parsed: unknown;
  try {
    parsed = JSON.parse(stored);
  } catch {
    return [{ ...EMPTY_ACTION, text: stored }];
  }
  if (!Array.isArray(parsed) || !parsed.every((a) => a !== null && typeof a === 'object' && !Array.isArray(a))) {
    return [{ ...EMPTY_ACTION, text: stored }];
  }
  if (parsed.length === 0) return [{ ...EMPTY_ACTION }];
  return (parsed as Record<string, unknown>[]).map(({ type, target, text, ...rest }) => ({
    type: member(type),
    target: member(target),
    text: member(text),
    rest,
  }));
}

const filledAction = (a: RunbookAction) => a.type.trim() !== '' || a.target.trim() !== '' || a.text.trim() !== '';

/** Whether the rows make a list the command takes: each filled row names its type, and one row is filled. */
export const actionsReady = (rows: readonly RunbookAction[]) =>
  rows.some(filledAction) && rows.filter(filledAction).every((a) => a.type.trim() !== '');

/** The rows as the command takes them: the JSON array of the filled rows, blank members left out. */
export function actionsText(rows: readonly RunbookAction[]): string {
  return JSON.stringify(
    rows.filter(filledAction).map((a) => {
      const out: Record<string, unknown> = { ...a.rest, type: a.type.trim() };
      if (a.target.trim()) out.target = a.target.trim();
      if (a.text.trim()) out.text = a.text.trim();
      return out;
    }),
  );
}

export type Mode = 'create' | 'update';

/**
 * Optional text members: filled ones trimmed; empty ones left out of a create
 * and sent as null in an update (null leaves the stored value).
 */
export function putOptional(input: RegisterInput, texts: Record<string, string>, mode: Mode): void {
  for (const [key, value] of Object.entries(texts)) {
    const v = value.trim();
    if (v) input[key] = v;
    else if (mode === 'update') input[key] = null;
  }
}

/** A whole number member from its field; empty as `putOptional`. A text that is no number is left out. */
export function putWhole(input: RegisterInput, key: string, text: string, mode: Mode): void {
  const v = text.trim();
  if (v === '') {
    if (mode === 'update') input[key] = null;
    return;
  }
  const n = Number(v);
  if (Number.isFinite(n)) input[key] = Math.trunc(n);
}
