// Colours and marks of the credential cards, one rule each.

/** The strength colour of a score; no score takes the border colour. */
export function strengthColour(score: number | null | undefined): string {
  if (score === null || score === undefined) return 'var(--color-border)';
  if (score > 75) return 'var(--color-success)';
  if (score > 50) return 'var(--color-accent)';
  if (score > 25) return 'var(--color-warning)';
  return 'var(--color-error)';
}

/** Segment n (1 to 4) is filled when the score reaches n × 25. */
export function filledSegments(score: number | null | undefined): number {
  if (score === null || score === undefined) return 0;
  return [1, 2, 3, 4].filter((n) => score >= n * 25).length;
}

export function ageColour(days: number): string {
  if (days > 365) return 'var(--color-error)';
  if (days > 90) return 'var(--color-warning)';
  return 'var(--color-success)';
}

export function needsRotation(days: number | null, rotationDays: number | null | undefined): boolean {
  return days !== null && rotationDays !== null && rotationDays !== undefined && days > 0 && days > rotationDays;
}

/** Error border: overdue rotation or a strength below 25. */
export function errorBorder(days: number | null, rotationDays: number | null | undefined, strength: number | null | undefined) {
  return needsRotation(days, rotationDays) || (strength !== null && strength !== undefined && strength < 25);
}

/** "ddd ddd". */
export const splitCode = (code: string) => (code.length > 3 ? `${code.slice(0, 3)} ${code.slice(3)}` : code);
