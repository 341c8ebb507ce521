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

/** Whole days from `text` to `now` (rounded down), or null. */
export function daysSince(text: unknown, now: number): number | null {
  const at = parseTime(text);
  if (at === null) return null;
  return Math.floor((now - at) / 86_400_000);
}

const two = (n: number) => String(n).padStart(2, '0');

/** "DD.MM.YYYY HH:MM" in local time. */
export function formatDateTime(text: unknown): string {
  const at = parseTime(text);
  if (at === null) return typeof text === 'string' ? text : '';
  const d = new Date(at);
  return `${two(d.getDate())}.${two(d.getMonth() + 1)}.${d.getFullYear()} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

/** "DD.MM.YYYY" of a date or date-time text; the text itself when it is neither. */
export function formatDate(text: unknown): string {
  if (typeof text !== 'string') return '';
  const day = DATE_ONLY.exec(text.trim());
  if (day) return `${day[3]}.${day[2]}.${day[1]}`;
  const at = parseTime(text);
  if (at === null) return text;
  const d = new Date(at);
  return `${two(d.getDate())}.${two(d.getMonth() + 1)}.${d.getFullYear()}`;
}

/** A date in the page language's form: "DD.MM.YYYY" for German, "DD/MM/YYYY" otherwise. */
export function formatDateIn(language: string, text: unknown): string {
  const shown = formatDate(text);
  return language === 'de' ? shown : shown.replace(/^(\d{2})\.(\d{2})\.(\d{4})$/, '$1/$2/$3');
}

/** The local date and time in the page language's form ("DD.MM.YYYY HH:MM" / "DD/MM/YYYY HH:MM"). */
export function formatDateTimeIn(language: string, text: unknown): string {
  const shown = formatDateTime(text);
  return language === 'de' ? shown : shown.replace(/^(\d{2})\.(\d{2})\.(\d{4}) /, '$1/$2/$3 ');
}
