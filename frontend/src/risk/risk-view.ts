import type { FocusRequest } from '../lib/focus-store';
import type {
  AutoRisk,
  BackupSolution,
  CreateBackupSolutionInput,
  CreateRiskAssessmentInput,
  RiskAssessment,
  RiskDashboard,
  RiskTemplate,
  UnprotectedInfra,
} from './api';

// The risk panel's rules that need no drawing: the colour scales, the words
// of a severity, how the forms become create inputs, which finding stands for
// a missing backup, and where a finding's record is opened.

export const ORANGE = '#e67e22';
const SUCCESS = 'var(--color-success)';
const WARNING = 'var(--color-warning)';
const ERROR = 'var(--color-error)';
const MUTED = 'var(--color-text-muted)';

/** The colour of the overall score (0 to 10). */
export function scoreColour(score: number): string {
  if (score < 3) return SUCCESS;
  if (score < 5) return WARNING;
  if (score < 7) return ORANGE;
  return ERROR;
}

/** The score to one decimal. */
export const scoreText = (score: number) => score.toFixed(1);

/** The width of the score bar in percent: ten per point, never past the bar. */
export const scoreBarPercent = (score: number) => Math.min(Math.max(score * 10, 0), 100);

/** The colour of a percentage bar (backup coverage). */
export function percentColour(percent: number): string {
  if (percent >= 80) return SUCCESS;
  if (percent >= 50) return WARNING;
  return ERROR;
}

/** A percentage without decimals. */
export const percentText = (percent: number) => `${percent.toFixed(0)}%`;

export type RiskLevel = 'green' | 'yellow' | 'orange' | 'red';

/** The level of a severity (probability × impact). */
export function levelOf(severity: number): RiskLevel {
  if (severity <= 4) return 'green';
  if (severity <= 9) return 'yellow';
  if (severity <= 15) return 'orange';
  return 'red';
}

const LEVEL_WORD: Record<RiskLevel, string> = {
  green: 'risk.levels.low',
  yellow: 'risk.levels.medium',
  orange: 'risk.levels.high',
  red: 'risk.levels.critical',
};

/** The text key of a severity's word ("Gering" … "Kritisch"). */
export const severityWordKey = (severity: number) => LEVEL_WORD[levelOf(severity)];

const LEVEL_STYLE: Record<RiskLevel, { colour: string; tint: string }> = {
  green: { colour: SUCCESS, tint: 'rgba(74,140,92,0.12)' },
  yellow: { colour: WARNING, tint: 'rgba(196,149,58,0.12)' },
  orange: { colour: ORANGE, tint: 'rgba(230,126,34,0.12)' },
  red: { colour: ERROR, tint: 'rgba(184,84,80,0.12)' },
};
const OTHER_STYLE = { colour: MUTED, tint: 'rgba(128,128,128,0.08)' };

/** The colour and the background tint of a level; an unknown level is grey. */
export function levelStyle(level: unknown): { colour: string; tint: string } {
  return typeof level === 'string' && level in LEVEL_STYLE ? LEVEL_STYLE[level as RiskLevel] : OTHER_STYLE;
}

/** The level a record states, else the one of its severity. */
export const levelOfRecord = (record: { level?: unknown; severity: number }) =>
  typeof record.level === 'string' && record.level in LEVEL_STYLE ? record.level : levelOf(record.severity);

export const RISK_CATEGORIES = [
  'security',
  'availability',
  'physical',
  'cyber',
  'technical',
  'organizational',
  'compliance',
  'dataLoss',
  'hardware',
  'software',
  'human',
  'external',
] as const;
export const BACKUP_TYPES = ['backup', 'replication', 'failover', 'raid'] as const;
export const BACKUP_SCHEDULES = ['daily', 'weekly', 'monthly'] as const;

/** The chip of an integrity check: its text key and its level (passed green, failed red, else grey). */
export function integrityChip(status: string): { key: string; level: string } {
  const level = status === 'passed' ? 'green' : status === 'failed' ? 'red' : 'none';
  return { key: `risk.backup.integrity.${status}`, level };
}

// The back end names the finding of an item without a backup solution in
// English; a team server may send the German name.
const NO_BACKUP_NAMES = new Set(['No backup configured', 'Kein Backup konfiguriert']);

/** Whether an automatic risk is the finding of an item without a backup solution. */
export const isNoBackupFinding = (risk: Pick<AutoRisk, 'risk_name'>) => NO_BACKUP_NAMES.has(risk.risk_name);

export type FindingKind = 'oldPassword' | 'noSecondFactor' | 'licenceExpired' | 'licenceExpiring' | 'noticeMissed' | 'noBackup' | 'expiredItem';

// The back end's finding kinds by the names it gives them, each with the
// form of its description: the record's name, then the kind's own words (and
// the days of a licence). The page words a finding from its kind in the page
// language; a name or a description it does not know is shown as sent.
const FINDING_KINDS: { kind: FindingKind; names: readonly string[]; detail: RegExp }[] = [
  { kind: 'oldPassword', names: ['Passwort veraltet'], detail: /^(.*): Passwort seit >365 Tagen nicht geändert$/s },
  { kind: 'noSecondFactor', names: ['No 2FA'], detail: /^(.*): Kein 2FA konfiguriert$/s },
  { kind: 'licenceExpired', names: ['Lizenz abgelaufen'], detail: /^(.*): seit (\d+) Tagen abgelaufen$/s },
  { kind: 'licenceExpiring', names: ['Lizenz läuft bald ab'], detail: /^(.*): läuft in (\d+) Tagen ab$/s },
  { kind: 'noticeMissed', names: ['Kündigungsfrist verpasst'], detail: /^(.*): Kündigungsfrist bereits verstrichen$/s },
  { kind: 'noBackup', names: [...NO_BACKUP_NAMES], detail: /^(.*): Keine Backup-Lösung hinterlegt$/s },
  { kind: 'expiredItem', names: ['Zertifikat/Domain abgelaufen'], detail: /^(.*): Ablaufdatum überschritten$/s },
];

/** What the page reads from a finding: its kind, and from the description the record's name and the days. */
export interface FindingFacts {
  kind: FindingKind | null;
  /** Null when the description is not of the kind's form. */
  name: string | null;
  days?: number;
}

const ruleOf = (risk: Pick<AutoRisk, 'risk_name'>) => FINDING_KINDS.find((k) => k.names.includes(risk.risk_name));

/** The kind of a finding, null for a name the page does not know. */
export const findingKind = (risk: Pick<AutoRisk, 'risk_name'>): FindingKind | null => ruleOf(risk)?.kind ?? null;

export function findingFacts(risk: Pick<AutoRisk, 'risk_name' | 'description'>): FindingFacts {
  const rule = ruleOf(risk);
  if (!rule) return { kind: null, name: null };
  const m = rule.detail.exec(String(risk.description ?? ''));
  if (!m) return { kind: rule.kind, name: null };
  return m[2] === undefined ? { kind: rule.kind, name: m[1] } : { kind: rule.kind, name: m[1], days: Number(m[2]) };
}

/** The findings of one kind, in the order the back end sent them (the most severe first). */
export interface FindingGroup {
  /** The kind, or the sent name of a kind the page does not know. */
  key: string;
  kind: FindingKind | null;
  risks: AutoRisk[];
}

/** The findings grouped by kind, the groups in the order their kinds first occur. */
export function groupFindings(risks: readonly AutoRisk[]): FindingGroup[] {
  const groups = new Map<string, FindingGroup>();
  for (const risk of risks) {
    const kind = findingKind(risk);
    const key = kind ?? risk.risk_name;
    const group = groups.get(key);
    if (group) group.risks.push(risk);
    else groups.set(key, { key, kind, risks: [risk] });
  }
  return [...groups.values()];
}

const SOURCE_SECTIONS: Record<string, Pick<FocusRequest, 'section' | 'action'>> = {
  credential: { section: 'credentials', action: 'edit' },
  license: { section: 'licenses', action: 'edit' },
  contract: { section: 'contracts', action: 'highlight' },
  infrastructure: { section: 'infrastructure', action: 'highlight' },
};

/** Where the record behind a finding is opened; null for a source the workspace has no section for. */
export function focusRequestFor(tenantId: string, sourceType: string, sourceId: string): FocusRequest | null {
  const target = SOURCE_SECTIONS[sourceType];
  return target ? { tenantId, entityId: sourceId, ...target } : null;
}

/** The page language is German when its tag starts with "de". */
export const isGerman = (language: string) => language.startsWith('de');

/** A template's name in the page language. */
export const templateName = (template: RiskTemplate, language: string) =>
  isGerman(language) ? template.risk_name : template.risk_name_en;

export const templateSeverity = (template: RiskTemplate) => template.default_probability * template.default_impact;

/** The templates grouped by category, the groups in the order their categories first occur. */
export function groupTemplates(templates: RiskTemplate[]): { category: string; templates: RiskTemplate[] }[] {
  const groups = new Map<string, RiskTemplate[]>();
  for (const template of templates) {
    const group = groups.get(template.category);
    if (group) group.push(template);
    else groups.set(template.category, [template]);
  }
  return [...groups].map(([category, list]) => ({ category, templates: list }));
}

/** The risk form's chip: "3 x 4 = 12 (Hoch)". */
export const productChipText = (probability: number, impact: number, word: string) =>
  `${probability} x ${impact} = ${probability * impact} (${word})`;

/** A field's whole number; anything else (empty, fractions, text) counts as 0. */
export function wholeNumber(text: string): number {
  const trimmed = text.trim();
  if (!/^[+-]?\d+$/.test(trimmed)) return 0;
  const n = Number(trimmed);
  return Number.isSafeInteger(n) ? n : 0;
}

export interface RiskForm {
  category: string;
  risk_name: string;
  description: string;
  probability: number;
  impact: number;
  mitigation: string;
  responsible: string;
  review_date: string;
}

export const RISK_FORM_START: RiskForm = {
  category: 'security',
  risk_name: '',
  description: '',
  probability: 3,
  impact: 3,
  mitigation: '',
  responsible: '',
  review_date: '',
};

/** Puts the filled texts, trimmed, into `input`; empty ones are left out. */
function putFilled<T extends object>(input: T, texts: Partial<Record<keyof T, string>>): T {
  for (const [key, value] of Object.entries(texts) as [keyof T, string][]) {
    const trimmed = value.trim();
    if (trimmed) (input as Record<keyof T, unknown>)[key] = trimmed;
  }
  return input;
}

export function riskInput(form: RiskForm, tenantId: string): CreateRiskAssessmentInput {
  const input: CreateRiskAssessmentInput = {
    tenant_id: tenantId,
    category: form.category,
    risk_name: form.risk_name.trim(),
    probability: form.probability,
    impact: form.impact,
  };
  return putFilled(input, {
    description: form.description,
    mitigation: form.mitigation,
    responsible: form.responsible,
    review_date: form.review_date,
  });
}

/** A template's assessment: its category, the name as shown, its defaults and its mitigation. */
export function templateInput(template: RiskTemplate, tenantId: string, language: string): CreateRiskAssessmentInput {
  const input: CreateRiskAssessmentInput = {
    tenant_id: tenantId,
    category: template.category,
    risk_name: templateName(template, language),
    probability: template.default_probability,
    impact: template.default_impact,
  };
  return putFilled(input, { mitigation: template.suggested_mitigation });
}

export interface BackupForm {
  name: string;
  infra_id: string | null;
  type: string;
  provider: string;
  schedule: string;
  retention_days: number;
  rpo_hours: string;
  rto_hours: string;
  last_tested: string;
  notes: string;
}

export const BACKUP_FORM_START: BackupForm = {
  name: '',
  infra_id: null,
  type: 'backup',
  provider: '',
  schedule: 'daily',
  retention_days: 30,
  rpo_hours: '24',
  rto_hours: '4',
  last_tested: '',
  notes: '',
};

/** The create input of the backup form, for the form's item or else the item the form was opened for. */
export function backupInput(form: BackupForm, tenantId: string, item: string | null): CreateBackupSolutionInput {
  const input: CreateBackupSolutionInput = { tenant_id: tenantId, name: form.name.trim() };
  const infra = form.infra_id ?? item;
  if (infra) input.infra_id = infra;
  input.type = form.type;
  putFilled(input, { provider: form.provider });
  input.schedule = form.schedule;
  input.retention_days = 30;
  input.rpo_hours = wholeNumber(form.rpo_hours);
  input.rto_hours = wholeNumber(form.rto_hours);
  return putFilled(input, { last_tested: form.last_tested, notes: form.notes });
}

const finite = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const listOf = <T>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);

/**
 * The dashboard of an answer, its counts 0 and its lists empty where a member
 * is missing; null for an answer that is no dashboard at all.
 */
export function dashboardOf(value: unknown): RiskDashboard | null {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return null;
  const d = value as Record<string, unknown>;
  return {
    ...d,
    overall_score: finite(d.overall_score),
    critical_count: finite(d.critical_count),
    high_count: finite(d.high_count),
    medium_count: finite(d.medium_count),
    low_count: finite(d.low_count),
    backup_coverage_percent: finite(d.backup_coverage_percent),
    auto_risks: listOf<AutoRisk>(d.auto_risks).filter((r) => r && typeof r === 'object'),
    unprotected_infra: listOf<UnprotectedInfra>(d.unprotected_infra).filter((i) => i && typeof i === 'object'),
  };
}

export const assessmentsOf = (value: unknown) => listOf<RiskAssessment>(value);
export const backupsOf = (value: unknown) => listOf<BackupSolution>(value);
export const templatesOf = (value: unknown) => listOf<RiskTemplate>(value);
