// The rules of a new API token's form, apart from its look.

export const DEFAULT_TOKEN_DAYS = 90;
export const MAX_TOKEN_DAYS = 365;

/** The validity as typed, kept within 1…365 days; an empty, zero or unreadable entry becomes 90. */
export function tokenValidityDays(typed: string): number {
  const days = Math.trunc(Number(typed.trim()));
  if (typed.trim() === '' || !Number.isFinite(days) || days === 0) return DEFAULT_TOKEN_DAYS;
  return Math.min(MAX_TOKEN_DAYS, Math.max(1, days));
}

/** Whether a token form may be sent: a name, at least one scope and a validity of 1…365 whole days. */
export function tokenFormComplete(name: string, scopes: readonly string[], days: number): boolean {
  return name.trim() !== '' && scopes.length > 0 && Number.isInteger(days) && days >= 1 && days <= MAX_TOKEN_DAYS;
}

/** Ticks or unticks a scope; ticked scopes keep the order they were ticked in. */
export function toggleScope(scopes: readonly string[], scope: string): string[] {
  return scopes.includes(scope) ? scopes.filter((s) => s !== scope) : [...scopes, scope];
}
