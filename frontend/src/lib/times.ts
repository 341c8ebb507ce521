import { i18n } from '../i18n';
// Times reach the page in two forms: stored times as "YYYY-MM-DD HH:MM:SS"
// (UTC, no zone written) and the answers of creates as RFC 3339. Both are read
// here explicitly, so that no engine's lenient date parser guesses a zone.

const STORED = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2}):(\d{2})(\.\d+)?(Z|[+-]\d{2}:?\d{2})?$/;
const DATE_ONLY = /^(\d{4})-(\d{2})-(\d{2})$/;

/** Milliseconds since the epoch, or null for a text of neither form. */
export function parseTime(text: unknown): number | null {
  if (typeof text !== 'string') return null;
  const value = text.trim();
  const day = DATE_ONLY.exec(value);
  if (day) return Date.UTC(+day[1], +day[2] - 1, +day[3]);
  const m = STORED.exec(value);
  if (!m) return null;
  const fraction = m[7] ? Math.round(Number(m[7]) * 1000) : 0;
  let ms = Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6], fraction);
  const zone = m[8];
  if (zone && zone !== 'Z') {
    const sign = zone[0] === '-' ? -1 : 1;
    const digits = zone.slice(1).replace(':', '');
    ms -= sign * (Number(digits.slice(0, 2)) * 60 + Number(digits.slice(2))) * 60000;
  }
  return Number.isNaN(ms) ? null : ms;
}

/**
 * Whole days from `text` to `now` (rounded down), or null. A time after `now`
 * reads as 0: a record just written by a peer whose clock runs ahead, or read
 * by a page whose clock lags, is new, not "-1" days old.
 */
export function daysSince(text: unknown, now: number): number | null {
  const at = parseTime(text);
  if (at === null) return null;
  return Math.max(0, Math.floor((now - at) / 86_400_000));
}

const two = (n: number) => String(n).padStart(2, '0');

// The page's one date form, chosen by the page language and never by the
// machine's locale: German "DD.MM.YYYY", any other language the British
// "DD/MM/YYYY"; times as two-digit hours and minutes in local time.

function pageLanguage(): string {
  return i18n.language || 'de';
}

/** The instant of a Date or a stored/RFC 3339 text; null for anything else. */
function instantOf(value: unknown): Date | null {
  if (value instanceof Date) return Number.isNaN(value.getTime()) ? null : value;
  const at = parseTime(value);
  return at === null ? null : new Date(at);
}

function dayText(day: string, month: string, year: string | number, language: string): string {
  return language === 'de' ? `${day}.${month}.${year}` : `${day}/${month}/${year}`;
}

/** The date of a date text, a date-time text or a Date; the text itself when it is none. */
export function formatDate(value: unknown, language: string = pageLanguage()): string {
  if (typeof value === 'string') {
    const day = DATE_ONLY.exec(value.trim());
    if (day) return dayText(day[3], day[2], day[1], language);
  }
  const d = instantOf(value);
  if (d === null) return typeof value === 'string' ? value : '';
  return dayText(two(d.getDate()), two(d.getMonth() + 1), d.getFullYear(), language);
}

/** The local date and time ("… HH:MM") of a date-time text or a Date; the text itself when it is none. */
export function formatDateTime(value: unknown, language: string = pageLanguage()): string {
  const d = instantOf(value);
  if (d === null) return typeof value === 'string' ? value : '';
  return `${formatDate(d, language)} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

/** The local "HH:MM" of a date-time text or a Date; empty when it is none. */
export function formatTime(value: unknown): string {
  const d = instantOf(value);
  return d === null ? '' : `${two(d.getHours())}:${two(d.getMinutes())}`;
}

/** Month and year written out in the page language ("März 2025", "March 2025"). */
export function formatMonthYear(at: Date, language: string = pageLanguage()): string {
  return at.toLocaleDateString(language === 'de' ? 'de-DE' : 'en-GB', { month: 'long', year: 'numeric' });
}

/** formatDate with the language first, for callers that hold it. */
export const formatDateIn = (language: string, value: unknown): string => formatDate(value, language);

/** formatDateTime with the language first, for callers that hold it. */
export const formatDateTimeIn = (language: string, value: unknown): string => formatDateTime(value, language);
