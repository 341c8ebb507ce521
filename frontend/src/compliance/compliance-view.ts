import { percentColour } from '../risk/risk-view';

// The compliance views' rules that need no drawing: the score colour and
// text, and how findings are shown.

const MUTED = 'var(--color-text-muted)';

/** The colour of a score: the risk panel's percentage colours, grey without a score. */
export function complianceScoreColour(score: number | null | undefined): string {
  return typeof score === 'number' ? percentColour(score) : MUTED;
}

/** "N%", or "-" without a score. */
export const complianceScoreText = (score: number | null | undefined) =>
  typeof score === 'number' ? `${score}%` : '-';

/** The bar's fill in percent: 0 without a score, never past the bar. */
export const complianceBarPercent = (score: number | null | undefined) =>
  typeof score === 'number' ? Math.min(Math.max(score, 0), 100) : 0;

/** A text as it stands; any other value as JSON indented by two spaces. */
export function findingsText(findings: unknown): string {
  if (typeof findings === 'string') return findings;
  return JSON.stringify(findings, null, 2) ?? String(findings);
}

// The stored text of a report without findings; the page says it in its language.
const NO_DEVIATIONS = 'No deviations found';

/** The findings as the page shows them: the stored "no deviations" text as `noDeviations` in the page's words. */
export const shownFindings = (text: string, noDeviations: string) => (text === NO_DEVIATIONS ? noDeviations : text);

/** Whether a report's findings are shown at all. */
export const hasFindings = (findings: unknown) => findings !== null && findings !== undefined;

/** The control's title in the page language: German for "de…", else English. */
export const controlTitle = (c: { title: string; title_en: string }, language: string) =>
  language.startsWith('de') ? c.title : c.title_en;
