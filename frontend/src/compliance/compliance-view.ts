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

// The standards of the self-assessment as the back end names them (German
// prose in some), each with the id under which the page words it
// (iso.standards.<id>).
const STANDARD_IDS: Record<string, string> = {
  'ISO 27001:2022': 'iso27001',
  'ISO 22301:2019': 'iso22301',
  'NIST SP 800-63B (AAL2)': 'nist80063b',
  'OWASP ASVS Level 2': 'owaspAsvs',
  'ISO 27005:2022 (Risikomanagement)': 'iso27005',
  'ISO 27040:2015 (Speichersicherheit)': 'iso27040',
  'BSI IT-Grundschutz': 'bsiGrundschutz',
  'ISO 42001:2023 (KI-Management)': 'iso42001',
  'DSGVO / GDPR': 'gdpr',
};

/** A standard's name in the page's words; one the page does not know as the back end gives it. */
export function standardName(t: (key: string) => string, standard: string): string {
  const id = STANDARD_IDS[standard];
  return id ? t(`iso.standards.${id}`) : standard;
}
