import type { InvestigationScore } from './api';

// The investigation register's rules: the check items kept as JSON text in
// the vault, and the score's words.

/**
 * The check items of a stored JSON text, as the page shows them. The vault
 * keeps any JSON value; only the elements of an array are items, and an
 * element that is not a text is shown as its JSON.
 */
export function itemsOf(text: string | null | undefined): string[] {
  if (!text) return [];
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  return value.map((item) => (typeof item === 'string' ? item : JSON.stringify(item)));
}

/** The items typed one per line, blank lines left out, as the JSON text the vault stores. */
export function itemsText(lines: string): string {
  return JSON.stringify(
    lines
      .split('\n')
      .map((line) => line.trim())
      .filter((line) => line !== ''),
  );
}

/** The completed items of a run, in the checklist's order. */
export function completedText(items: readonly string[], done: ReadonlySet<number>): string {
  return JSON.stringify(items.filter((_, i) => done.has(i)));
}

/** The status word of a score the page shows before a calculation answered one, by the vault's own bands. */
export function scoreStatus(score: number, total: number): InvestigationScore['status'] {
  if (total <= 0) return 'incomplete';
  if (score >= 100) return 'complete';
  if (score >= 75) return 'mostly_complete';
  if (score >= 50) return 'partial';
  return 'incomplete';
}

export const STATUS_TONE = {
  complete: 'green',
  mostly_complete: 'blue',
  partial: 'yellow',
  incomplete: 'red',
} as const;
