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

/** The panel's sum: whole hours (two digits at least), minutes, "h". */
export function formatSumHours(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  return `${two(Math.floor(s / 3600))}:${two(Math.floor((s % 3600) / 60))}h`;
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

/** Local date and time of an instant text for the given page language. */
export function entryDate(text: string | Date, language: string): string {
  const at = text instanceof Date ? text : new Date(text);
  if (Number.isNaN(at.getTime())) return String(text);
  return language === 'de'
    ? `${two(at.getDate())}.${two(at.getMonth() + 1)}.${at.getFullYear()}`
    : `${two(at.getDate())}/${two(at.getMonth() + 1)}/${at.getFullYear()}`;
}

export function entryTime(text: string): string {
  const at = new Date(text);
  if (Number.isNaN(at.getTime())) return '';
  return `${two(at.getHours())}:${two(at.getMinutes())}`;
}
