// Texts of time spans and the amounts of the time panel.

const two = (n: number) => String(n).padStart(2, '0');

/** A timer's clock: MM:SS under an hour, HH:MM:SS from one hour on. */
export function formatTimerClock(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const rest = s % 60;
  return h > 0 ? `${two(h)}:${two(m)}:${two(rest)}` : `${two(m)}:${two(rest)}`;
}

/** Always HH:MM:SS (the stop dialog). */
export function formatHms(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  return `${two(Math.floor(s / 3600))}:${two(Math.floor((s % 3600) / 60))}:${two(s % 60)}`;
}

/**
 * The minutes an entry shows: its `duration_formatted` ("HH:MMh", which the
 * back end rounds up to whole minutes), or the seconds rounded up the same way
 * when that text is missing. Sums add these, so a total never contradicts the
 * entries above it.
 */
export function shownMinutes(entry: { duration_seconds?: number | null; duration_formatted?: string | null }): number {
  const shown = /^(\d+):(\d{2})h$/.exec(entry.duration_formatted ?? '');
  if (shown) return Number(shown[1]) * 60 + Number(shown[2]);
  const s = Math.max(0, Math.floor(entry.duration_seconds ?? 0));
  return Math.ceil(s / 60);
}

/** The total of the minutes the entries show. */
export function totalShownMinutes(entries: readonly Parameters<typeof shownMinutes>[0][]): number {
  return entries.reduce((sum, e) => sum + shownMinutes(e), 0);
}

/** A sum of minutes: whole hours (two digits at least), minutes, "h". */
export function formatSumHours(minutes: number): string {
  const m = Math.max(0, Math.floor(minutes));
  return `${two(Math.floor(m / 60))}:${two(m % 60)}h`;
}

/** An amount with two decimals and the currency text. */
export function formatAmount(value: number, currency: string): string {
  return `${value.toFixed(2)} ${currency}`;
}

/** The local "YYYY-MM-DDTHH:MM" of an instant text, for a datetime-local field. */
export function toLocalInput(text: string | null | undefined): string {
  if (!text) return '';
  const at = new Date(text);
  if (Number.isNaN(at.getTime())) return '';
  return `${at.getFullYear()}-${two(at.getMonth() + 1)}-${two(at.getDate())}T${two(at.getHours())}:${two(at.getMinutes())}`;
}

/** A datetime-local value read as local time, as an ISO text; null when empty or unreadable. */
export function fromLocalInput(value: string): string | null {
  if (!value) return null;
  const at = new Date(value);
  return Number.isNaN(at.getTime()) ? null : at.toISOString();
}

// The entries' dates and times in the page's one date form.
export { formatDate as entryDate, formatTime as entryTime } from '../lib/times';
