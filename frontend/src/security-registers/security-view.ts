import type { AiGovernanceSummary, AppSecuritySummary } from './api';

// The security registers' rules that need no drawing: the colour tones of
// levels, scores and confidences, and how the two summaries become cards.

export type Tone = 'red' | 'orange' | 'yellow' | 'green' | 'blue' | 'grey';

export const TONE_COLOUR: Record<Tone, string> = {
  red: 'var(--color-error)',
  orange: '#e67e22',
  yellow: 'var(--color-warning)',
  green: 'var(--color-success)',
  blue: 'var(--color-info)',
  grey: 'var(--color-text-muted)',
};

const LEVEL_TONE: Record<string, Tone> = { critical: 'red', high: 'orange', medium: 'yellow', low: 'green', minimal: 'grey' };

/** The tone of a severity or AI risk level; an unknown level is shown as `low`. */
export const levelTone = (level: string | null | undefined): Tone => LEVEL_TONE[level ?? ''] ?? LEVEL_TONE.low;

const STATUS_TONE: Record<string, Tone> = { open: 'red', investigating: 'yellow', patched: 'blue', resolved: 'green' };

/** The tone of a dependency vulnerability's status. */
export const vulnerabilityStatusTone = (status: string): Tone => STATUS_TONE[status] ?? 'grey';

/** The tone of an AI risk by probability × impact. */
export function aiRiskTone(probability: number, impact: number): Tone {
  const product = probability * impact;
  if (product >= 15) return 'red';
  if (product >= 9) return 'orange';
  if (product >= 4) return 'yellow';
  return 'green';
}

/** The tone of a confidence between 0 and 1. */
export function confidenceTone(confidence: number): Tone {
  if (confidence >= 0.8) return 'green';
  if (confidence >= 0.5) return 'yellow';
  return 'red';
}

/** A fraction 0–1 as a whole percentage. */
export const wholePercent = (fraction: number) => `${Math.round(fraction * 100)} %`;

/** The tone of the security score (0–100). */
export function scoreTone(score: number): Tone {
  if (score >= 80) return 'green';
  if (score >= 60) return 'yellow';
  if (score >= 40) return 'orange';
  return 'red';
}

/** A count card is red above 0, else green. */
export const countTone = (count: number): Tone => (count > 0 ? 'red' : 'green');

const numberOr = (value: unknown, fallback: unknown): number | null => {
  if (typeof value === 'number' && Number.isFinite(value)) return value;
  if (typeof fallback === 'number' && Number.isFinite(fallback)) return fallback;
  return null;
};

export interface AppSecurityCards {
  score: number;
  openVulnerabilities: number;
  latestReview: string | null;
  nextReview: string | null;
}

/**
 * The overview cards from the back end's summary; the older names (`score`, a
 * numeric `open_vulnerabilities`, `latest_review`, `next_review`) are read only
 * where the back end's are absent.
 */
export function appSecurityCards(summary: AppSecuritySummary): AppSecurityCards {
  const open = summary.open_vulnerabilities;
  return {
    score: numberOr(summary.security_score, summary.score) ?? 0,
    openVulnerabilities: (typeof open === 'object' && open !== null ? numberOr(open.total, null) : numberOr(open, null)) ?? 0,
    latestReview: summary.latest_review_date ?? summary.latest_review ?? null,
    nextReview: summary.next_review_due ?? summary.next_review ?? null,
  };
}

export interface GovernanceCards {
  totalSystems: number;
  activeSystems: number;
  highRisk: number;
  /** The override rate as a percentage, e.g. "12.5 %". */
  overrideRate: string;
  totalDecisions: number;
  /** The average confidence 0–1, null without decisions. */
  averageConfidence: number | null;
  needsReview: number;
}

/**
 * The governance cards. The back end answers the override rate as a
 * percentage and the confidence as a fraction; the older names of a team
 * server (`override_rate`, `avg_confidence`) are both fractions.
 */
export function governanceCards(summary: AiGovernanceSummary): GovernanceCards {
  const percent =
    numberOr(summary.override_rate_percent, null) ??
    (typeof summary.override_rate === 'number' ? summary.override_rate * 100 : 0);
  return {
    totalSystems: numberOr(summary.total_systems, null) ?? 0,
    activeSystems: numberOr(summary.active_systems, null) ?? 0,
    highRisk: numberOr(summary.high_risk_systems, summary.high_risk_count) ?? 0,
    overrideRate: `${percent.toFixed(1)} %`,
    totalDecisions: numberOr(summary.total_decisions, null) ?? 0,
    averageConfidence: numberOr(summary.average_confidence, summary.avg_confidence),
    needsReview: numberOr(summary.systems_needing_review, summary.needs_review) ?? 0,
  };
}

/** A whole number of a form field, or `fallback` when it is none (or not allowed). */
export function wholeNumber(text: string, fallback: number, accept: (n: number) => boolean = () => true): number {
  const n = Number.parseInt(text, 10);
  return Number.isFinite(n) && accept(n) ? n : fallback;
}

/** A trimmed text of a form field, null when blank. */
export const textOrNull = (text: string): string | null => (text.trim() === '' ? null : text.trim());

/** The package cell: name, "@version" when set, and the ecosystem in brackets. */
export function packageText(name: string, version: string | null, ecosystem: string | null, ecosystemLabel: string): string {
  const at = version ? `${name}@${version}` : name;
  return ecosystem ? `${at} (${ecosystemLabel})` : at;
}

/** The type of a discovery hit: its `type`, else its `entity_type`, else "-". */
export function discoveryType(hit: Record<string, unknown>): string {
  const kind = hit.type ?? hit.entity_type;
  return typeof kind === 'string' && kind !== '' ? kind : '-';
}

/** A tone as the kit's tags and texts take it: its name and its colour. */
export const toned = (tone: Tone) => ({ tone, colour: TONE_COLOUR[tone] });
