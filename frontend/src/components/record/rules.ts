// The rules of a record's card and form that need no drawing: the traffic
// light of a date, the cost line, and how a form's texts become the members of
// a create or an edit.

// The status labels are the licences' texts; every record with a traffic
// light shows the same words.
export const STATUS = {
  green: { colour: 'var(--color-success)', label: 'licenses.status.green' },
  yellow: { colour: 'var(--color-warning)', label: 'licenses.status.yellow' },
  red: { colour: 'var(--color-error)', label: 'licenses.status.red' },
  expired: { colour: 'var(--color-error)', label: 'licenses.status.expired' },
} as const;
export type Status = keyof typeof STATUS;

export const statusOf = (value: unknown): Status =>
  typeof value === 'string' && value in STATUS ? (value as Status) : 'green';

/** Red and expired records draw their card with the error border. */
export const isAlarming = (status: Status) => status === 'red' || status === 'expired';

/** Cost with two decimals, the currency and the interval suffix. */
export function costText(cost: unknown, interval: unknown, currency: string, monthly: string, yearly: string): string | null {
  if (cost === null || cost === undefined || cost === '') return null;
  const n = Number(cost);
  if (Number.isNaN(n)) return null;
  const suffix = interval === 'monthly' ? monthly : interval === 'yearly' ? yearly : '';
  return `${n.toFixed(2)} ${currency}${suffix}`;
}

/** A stored member as the text of a form field: null and absent become "". */
export const fieldText = (v: unknown) => (v === null || v === undefined ? '' : String(v));

/**
 * The members of an edit: a member that had a value and was emptied goes out
 * as "" (so the stored value is cleared), an untouched one is left out.
 */
export function changedText(input: Record<string, unknown>, key: string, value: string, before: unknown): void {
  const now = value.trim();
  const had = before !== null && before !== undefined && String(before) !== '';
  if (now) input[key] = now;
  else if (had) input[key] = '';
}

/**
 * Text members of a create (only the filled ones, trimmed) or of an edit
 * (`changedText` against the stored record).
 */
export function putTexts(
  input: Record<string, unknown>,
  texts: Record<string, string>,
  record?: Record<string, unknown>,
): void {
  for (const [key, value] of Object.entries(texts)) {
    if (record) changedText(input, key, value, record[key]);
    else if (value.trim()) input[key] = value.trim();
  }
}

/**
 * Text members of an edit that sends only what the person changed: a member
 * whose trimmed text equals the stored one is left out, a changed one goes
 * out as `changedText` sends it.
 */
export function putChangedTexts(input: Record<string, unknown>, texts: Record<string, string>, record: Record<string, unknown>): void {
  for (const [key, value] of Object.entries(texts)) {
    if (value.trim() !== fieldText(record[key]).trim()) changedText(input, key, value, record[key]);
  }
}

/**
 * A number member: the typed number, or on an edit null when the field was
 * emptied and the record had one.
 */
export function putNumber(
  input: Record<string, unknown>,
  key: string,
  value: string,
  parse: (text: string) => number,
  record?: Record<string, unknown>,
): void {
  if (value.trim()) input[key] = parse(value);
  else if (record && record[key] !== null && record[key] !== undefined) input[key] = null;
}

/** The version the edit was made against, when the record has one. */
export function putVersion(input: Record<string, unknown>, record?: { version?: unknown }): void {
  if (record?.version !== undefined && record?.version !== null) input.version = record.version;
}
