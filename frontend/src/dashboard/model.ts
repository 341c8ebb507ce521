// The dashboard's choice of expiry entries: those due within 30 days (or
// past due), in the calendar's order, at most five.

export interface ExpiryEntryLike {
  days_remaining: number;
}

export const SOON_DAYS = 30;
export const SOON_MAX = 5;

export function soonExpiring<T extends ExpiryEntryLike>(entries: T[]): T[] {
  return entries.filter((e) => typeof e.days_remaining === 'number' && e.days_remaining <= SOON_DAYS).slice(0, SOON_MAX);
}
