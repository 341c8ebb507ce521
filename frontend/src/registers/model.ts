import { filterRegister } from '../components/record';
import type {
  ChangeRequest,
  CreateChangeRequestInput,
  CreateDrTestInput,
  CreateVulnerabilityInput,
  Vulnerability,
  VulnerabilityFields,
} from './api';

// The registers' rules that need no drawing: which records a filter keeps,
// the forms' presets and how a form becomes the input of a command, and the
// recovery-time line of a DR test.

/** The choice that keeps every value. */
export const ALL = 'all';

export interface VulnerabilityFilter {
  search: string;
  severity: string;
  patchStatus: string;
}

export const NO_VULNERABILITY_FILTER: VulnerabilityFilter = { search: '', severity: ALL, patchStatus: ALL };

export function filterVulnerabilities(items: readonly Vulnerability[], f: VulnerabilityFilter): Vulnerability[] {
  return filterRegister(items, f.search, (v) => [v.software_name, v.cve_id, v.description]).filter(
    (v) => (f.severity === ALL || v.severity === f.severity) && (f.patchStatus === ALL || v.patch_status === f.patchStatus),
  );
}

export interface ChangeFilter {
  search: string;
  status: string;
}

export const NO_CHANGE_FILTER: ChangeFilter = { search: '', status: ALL };

export function filterChangeRequests(items: readonly ChangeRequest[], f: ChangeFilter): ChangeRequest[] {
  return filterRegister(items, f.search, (c) => [c.title, c.description]).filter(
    (c) => f.status === ALL || c.status === f.status,
  );
}

/** The filled members of a form (trimmed); blank ones are left out. */
function filled<K extends string>(form: Record<K, string>, keys: readonly K[]): Partial<Record<K, string>> {
  const out: Partial<Record<K, string>> = {};
  for (const key of keys) {
    const value = form[key].trim();
    if (value) out[key] = value;
  }
  return out;
}

const fieldText = (v: unknown) => (v === null || v === undefined ? '' : String(v));

// ---- vulnerabilities

const VULNERABILITY_TEXTS = [
  'cve_id',
  'software_name',
  'affected_version',
  'severity',
  'cvss_score',
  'description',
  'fixed_version',
  'patch_status',
  'responsible',
  'remediation_notes',
  'compliance_requirement',
  'compliance_level',
] as const;

export type VulnerabilityForm = Record<(typeof VULNERABILITY_TEXTS)[number], string>;

export const EMPTY_VULNERABILITY_FORM: VulnerabilityForm = {
  cve_id: '',
  software_name: '',
  affected_version: '',
  severity: 'medium',
  cvss_score: '',
  description: '',
  fixed_version: '',
  patch_status: 'unpatched',
  responsible: '',
  remediation_notes: '',
  compliance_requirement: '',
  compliance_level: '',
};

/** The form of a stored record: missing values as empty texts, the score as text. */
export function vulnerabilityFormOf(v: Vulnerability): VulnerabilityForm {
  const form = { ...EMPTY_VULNERABILITY_FORM };
  for (const key of VULNERABILITY_TEXTS) form[key] = fieldText(v[key]);
  return form;
}

/**
 * The members of a save. Every blank field is left out, on an edit too: an
 * edit writes only the members it sends, so a field emptied there keeps its
 * stored value. The score is read as a decimal number.
 */
export function vulnerabilityFields(form: VulnerabilityForm): VulnerabilityFields {
  const { cvss_score, ...texts } = filled(form, VULNERABILITY_TEXTS);
  const out: VulnerabilityFields = { ...texts };
  if (cvss_score !== undefined) {
    const score = Number.parseFloat(cvss_score);
    if (Number.isFinite(score)) out.cvss_score = score;
  }
  return out;
}

/** A create carries the view's tenant, null when it has none (the local back end refuses that). */
export function vulnerabilityCreateInput(form: VulnerabilityForm, tenantId: string | null): CreateVulnerabilityInput {
  return { tenant_id: tenantId, software_name: form.software_name.trim(), ...vulnerabilityFields(form) };
}

// ---- change requests

export interface ChangeRequestForm {
  title: string;
  description: string;
  change_type: string;
  risk_level: string;
  rollback_plan: string;
}

export const EMPTY_CHANGE_REQUEST_FORM: ChangeRequestForm = {
  title: '',
  description: '',
  change_type: 'standard',
  risk_level: 'low',
  rollback_plan: '',
};

export function changeRequestInput(form: ChangeRequestForm, tenantId: string | null): CreateChangeRequestInput {
  const texts = filled(form, ['title', 'description', 'change_type', 'risk_level', 'rollback_plan'] as const);
  return { tenant_id: tenantId, title: texts.title ?? '', ...texts };
}

/** Only a proposed request can still be approved or rejected. */
export const isOpenForDecision = (c: Pick<ChangeRequest, 'status'>) => c.status === 'proposed';

// ---- DR tests

const DR_TEST_TEXTS = ['test_type', 'scheduled_date', 'executed_date', 'result', 'findings', 'next_test_date'] as const;
const DR_TEST_HOURS = ['rto_target_hours', 'rto_achieved_hours', 'rpo_target_hours', 'rpo_achieved_hours'] as const;

export type DrTestForm = Record<(typeof DR_TEST_TEXTS)[number] | (typeof DR_TEST_HOURS)[number], string>;

export const EMPTY_DR_TEST_FORM: DrTestForm = {
  test_type: 'full',
  result: 'pending',
  scheduled_date: '',
  executed_date: '',
  rto_target_hours: '',
  rto_achieved_hours: '',
  rpo_target_hours: '',
  rpo_achieved_hours: '',
  findings: '',
  next_test_date: '',
};

export type DrTestHoursKey = (typeof DR_TEST_HOURS)[number];

const MAX_HOURS = 2_147_483_647;

/**
 * Hours as the back end stores them: a whole number of digits, at most
 * 2,147,483,647. Null for an empty field, undefined for a text that is not
 * such a number ("0.5", "4h", "-1"), which the form refuses to send.
 */
export function wholeHours(text: string): number | null | undefined {
  const t = text.trim();
  if (t === '') return null;
  if (!/^\d+$/.test(t)) return undefined;
  const hours = Number(t);
  return hours <= MAX_HOURS ? hours : undefined;
}

/** The hour fields whose text is no whole number of hours. */
export function invalidDrTestHours(form: DrTestForm): DrTestHoursKey[] {
  return DR_TEST_HOURS.filter((key) => wholeHours(form[key]) === undefined);
}

/**
 * The input of a new test: the filled texts (dates as the date fields give
 * them, "YYYY-MM-DD"), the hours as whole numbers. The form sends nothing
 * while an hour field holds anything else (invalidDrTestHours), so no typed
 * value is dropped on the way.
 */
export function drTestInput(form: DrTestForm, tenantId: string | null): CreateDrTestInput {
  const out: CreateDrTestInput = { tenant_id: tenantId, ...filled(form, DR_TEST_TEXTS) };
  for (const key of DR_TEST_HOURS) {
    const hours = wholeHours(form[key]);
    if (typeof hours === 'number') out[key] = hours;
  }
  return out;
}

export interface RecoveryLine {
  /** "4h / 4h"; the achieved value "-" when missing. */
  text: string;
  /** Both values present and the achieved one at most the target. */
  met: boolean;
}

/** The RTO or RPO line of a test; none without a target. */
export function recoveryLine(achieved: number | null | undefined, target: number | null | undefined): RecoveryLine | null {
  if (target === null || target === undefined) return null;
  const reached = achieved !== null && achieved !== undefined;
  return { text: `${reached ? achieved : '-'}h / ${target}h`, met: reached && achieved <= target };
}
