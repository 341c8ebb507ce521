import { ORANGE } from '../risk/risk-view';

// The value lists of the three registers, in the order their choices offer
// them, each value with the key of its text and its colour.

export type Tone = 'red' | 'orange' | 'yellow' | 'green' | 'blue' | 'purple' | 'grey';

export const TONE_COLOUR: Record<Tone, string> = {
  red: 'var(--color-error)',
  orange: ORANGE,
  yellow: 'var(--color-warning)',
  green: 'var(--color-success)',
  blue: 'var(--color-info)',
  purple: '#8e44ad',
  grey: 'var(--color-text-muted)',
};

export interface ValueEntry {
  value: string;
  /** Text key. */
  label: string;
  /** Null for values drawn as plain tags. */
  tone: Tone | null;
}

/** How a stored value is shown: its text key, or the raw value where it has none. */
export interface Shown {
  label: string | null;
  raw: string;
  tone: Tone | null;
}

const entry = (value: string, label: string, tone: Tone | null = null): ValueEntry => ({ value, label, tone });

export const SEVERITIES: readonly ValueEntry[] = [
  entry('critical', 'vulnerabilities.critical', 'red'),
  entry('high', 'vulnerabilities.high', 'orange'),
  entry('medium', 'vulnerabilities.medium', 'yellow'),
  entry('low', 'vulnerabilities.low', 'green'),
];

export const PATCH_STATUSES: readonly ValueEntry[] = [
  entry('unpatched', 'vulnerabilities.unpatched', 'red'),
  entry('patched', 'vulnerabilities.patched', 'green'),
  entry('workaround', 'vulnerabilities.workaround', 'yellow'),
  entry('acceptedRisk', 'vulnerabilities.acceptedRisk', 'yellow'),
];

export const COMPLIANCE_LEVELS: readonly ValueEntry[] = [
  entry('compliant', 'vulnerabilities.compliant', 'green'),
  entry('non_compliant', 'vulnerabilities.non_compliant', 'red'),
  entry('partially_compliant', 'vulnerabilities.partially_compliant', 'yellow'),
  entry('unknown', 'vulnerabilities.unknown', 'grey'),
];

export const CHANGE_STATUSES: readonly ValueEntry[] = [
  entry('proposed', 'changeManagement.proposed', 'blue'),
  entry('approved', 'changeManagement.approved', 'green'),
  entry('rejected', 'changeManagement.rejected', 'red'),
  entry('implemented', 'changeManagement.implemented', 'purple'),
];

export const CHANGE_RISK_LEVELS: readonly ValueEntry[] = [
  entry('low', 'risk.low', 'green'),
  entry('medium', 'risk.medium', 'yellow'),
  entry('high', 'risk.high', 'orange'),
  entry('critical', 'risk.critical', 'red'),
];

export const CHANGE_TYPES: readonly ValueEntry[] = [
  entry('standard', 'changeManagement.standard'),
  entry('emergency', 'changeManagement.emergency'),
];

export const TEST_TYPES: readonly ValueEntry[] = [
  entry('full', 'drTests.full'),
  entry('partial', 'drTests.partial'),
  entry('tabletop', 'drTests.tabletop'),
];

export const TEST_RESULTS: readonly ValueEntry[] = [
  entry('pending', 'drTests.pending', 'blue'),
  entry('success', 'drTests.success', 'green'),
  entry('partial_success', 'drTests.partial_success', 'yellow'),
  entry('failed', 'drTests.failed', 'red'),
];

const find = (list: readonly ValueEntry[], value: unknown) => list.find((e) => e.value === value);
const shown = (e: ValueEntry): Shown => ({ label: e.label, raw: e.value, tone: e.tone });
const asText = (value: unknown) => (value === null || value === undefined ? '' : String(value));

/** A listed value with its text and colour; any other stored value as it stands, in grey. */
function listedOrRaw(list: readonly ValueEntry[], value: unknown): Shown {
  const e = find(list, value);
  return e ? shown(e) : { label: null, raw: asText(value), tone: 'grey' };
}

export const severityShown = (value: unknown) => listedOrRaw(SEVERITIES, value);
export const patchStatusShown = (value: unknown) => listedOrRaw(PATCH_STATUSES, value);
export const changeStatusShown = (value: unknown) => listedOrRaw(CHANGE_STATUSES, value);
export const riskLevelShown = (value: unknown) => listedOrRaw(CHANGE_RISK_LEVELS, value);

/** Null for an empty level (the table shows "-"); any unlisted level reads "Unbekannt". */
export function complianceShown(value: unknown): Shown | null {
  if (asText(value) === '') return null;
  return shown(find(COMPLIANCE_LEVELS, value) ?? COMPLIANCE_LEVELS[3]);
}

/** Only `emergency` is an emergency change; everything else is standard. */
export const changeTypeShown = (value: unknown): Shown =>
  shown(CHANGE_TYPES[value === 'emergency' ? 1 : 0]);

/** Full and partial tests by name; any other type is a tabletop exercise. */
export const testTypeShown = (value: unknown): Shown => shown(find(TEST_TYPES, value) ?? TEST_TYPES[2]);

/** A result outside the list reads "Ausstehend", in grey rather than the pending blue. */
export function testResultShown(value: unknown): Shown {
  const e = find(TEST_RESULTS, value);
  return e ? shown(e) : { label: TEST_RESULTS[0].label, raw: asText(value), tone: 'grey' };
}

/** The text of a shown value: its dictionary text, or the stored value where it has none. */
export const shownText = (t: (key: string) => string, s: Shown): string => (s.label ? t(s.label) : s.raw);

/** The colour of a shown value; plain tags have none. */
export const toneColour = (s: Shown): string | undefined => (s.tone ? TONE_COLOUR[s.tone] : undefined);

/** A shown value as the kit's tags and texts take it: its tone ("tag" for a plain one), colour and text. */
export const shownTag = (t: (key: string) => string, s: Shown) => ({ tone: s.tone ?? 'tag', colour: toneColour(s), children: shownText(t, s) });

/** A value list as a choice's options, each with its text. */
export const valueOptions = (t: (key: string) => string, entries: readonly ValueEntry[]) =>
  entries.map((e) => [e.value, t(e.label)] as const);
