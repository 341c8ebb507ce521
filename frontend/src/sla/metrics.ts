import type { SlaMetrics } from './api';

// The month figures' rules apart from their drawing.

/** The month (YYYY-MM) of a moment in UTC: the vault counts tickets by their UTC times. */
export function periodOf(at: number): string {
  const d = new Date(at);
  return `${d.getUTCFullYear()}-${String(d.getUTCMonth() + 1).padStart(2, '0')}`;
}

/** The stored figures of one month, or null before its first calculation. */
export function metricsOf(rows: readonly SlaMetrics[], period: string): SlaMetrics | null {
  return rows.find((r) => r.period === period) ?? null;
}

/** A duration in minutes as "3 h 05 min" or "42 min"; "–" when there is none to average. */
export function minutesText(minutes: number | null): string {
  if (minutes === null) return '–';
  if (minutes < 60) return `${minutes} min`;
  const h = Math.floor(minutes / 60);
  return `${h} h ${String(minutes % 60).padStart(2, '0')} min`;
}

/** A share in percent with one decimal in the page language; "–" when there is none. */
export function percentText(value: number | null, language: string): string {
  if (value === null) return '–';
  return `${value.toLocaleString(language, { maximumFractionDigits: 1 })} %`;
}
