import { fieldText, putChangedTexts, putNumber, putTexts, type RecordEditorSpec } from '../components/record';
import * as api from './api';
import { RISK_FORM_START, riskInput, wholeNumber, type RiskForm } from './risk-view';

// The edit rules of the panel's two record types, a manual risk and a backup
// solution: the form filled from the stored record, and the members of an
// edit, which are only those the person changed (a member left out stays as
// it is stored).

export const RISK_STATUSES = ['open', 'in_progress', 'mitigated', 'accepted', 'closed'] as const;

export interface RiskEditForm extends RiskForm {
  status: string;
}

/** A whole number from a form's number field, 0 when it holds none. */
const numberOf = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

export const riskEditor: RecordEditorSpec<api.RiskAssessment, RiskEditForm> = {
  form: (r) =>
    r
      ? {
          category: r.category,
          risk_name: r.risk_name,
          description: fieldText(r.description),
          probability: numberOf(r.probability),
          impact: numberOf(r.impact),
          mitigation: fieldText(r.mitigation),
          responsible: fieldText(r.responsible),
          review_date: fieldText(r.review_date),
          status: r.status,
        }
      : { ...RISK_FORM_START, status: 'open' },
  input: (f, record, tenantId) => {
    if (!record) return { ...riskInput(f, tenantId ?? '') };
    const input: api.RiskEditInput = {};
    putChangedTexts(input, { risk_name: f.risk_name, description: f.description, mitigation: f.mitigation, responsible: f.responsible, review_date: f.review_date }, record);
    if (f.category !== record.category) input.category = f.category;
    if (f.status !== record.status) input.status = f.status;
    if (f.probability !== record.probability) input.probability = f.probability;
    if (f.impact !== record.impact) input.impact = f.impact;
    return input;
  },
  create: (input) => api.createRiskAssessment(input as unknown as api.CreateRiskAssessmentInput),
  update: api.updateRiskAssessment,
  required: (f) => f.risk_name.trim() !== '',
  texts: 'riskRecords.risk',
};

export interface BackupEditForm {
  name: string;
  type: string;
  schedule: string;
  provider: string;
  retention_days: string;
  last_tested: string;
  rpo_hours: string;
  rto_hours: string;
  last_restore_verification_date: string;
  restore_time_achieved_minutes: string;
  integrity_check_status: string;
}

const numberText = (v: unknown) => (typeof v === 'number' ? String(v) : '');

export const backupEditor: RecordEditorSpec<api.BackupSolution, BackupEditForm> = {
  form: (b) => ({
    name: b?.name ?? '',
    type: b?.type ?? 'backup',
    schedule: fieldText(b?.schedule) || 'daily',
    provider: fieldText(b?.provider),
    retention_days: numberText(b?.retention_days),
    last_tested: fieldText(b?.last_tested),
    rpo_hours: numberText(b?.rpo_hours),
    rto_hours: numberText(b?.rto_hours),
    last_restore_verification_date: fieldText(b?.last_restore_verification_date),
    restore_time_achieved_minutes: numberText(b?.restore_time_achieved_minutes),
    integrity_check_status: fieldText(b?.integrity_check_status),
  }),
  input: (f, record, tenantId) => {
    const input: api.RiskEditInput = record ? {} : { tenant_id: tenantId };
    const texts = { name: f.name, provider: f.provider, last_tested: f.last_tested, last_restore_verification_date: f.last_restore_verification_date };
    if (record) putChangedTexts(input, texts, record);
    else putTexts(input, texts);
    for (const key of ['type', 'schedule', 'integrity_check_status'] as const) {
      if (f[key] !== fieldText(record?.[key])) input[key] = f[key];
    }
    for (const key of ['retention_days', 'rpo_hours', 'rto_hours', 'restore_time_achieved_minutes'] as const) {
      // An emptied count cannot be cleared (the back end reads null as "not given"), so it is left out.
      if (f[key] !== numberText(record?.[key])) putNumber(input, key, f[key], wholeNumber);
    }
    return input;
  },
  create: (input) => api.createBackupSolution(input as unknown as api.CreateBackupSolutionInput),
  update: api.updateBackupSolution,
  required: (f) => f.name.trim() !== '',
  texts: 'riskRecords.backup',
};

/**
 * The members an edit changed: the version keeps them as a JSON array of
 * names, or as a comma-separated list ("pre_restore" for the state a restore
 * replaced).
 */
export function changedMembers(version: Pick<api.RiskVersion, 'changed_fields'>): string[] {
  const text = (version.changed_fields ?? '').trim();
  if (text.startsWith('[')) {
    try {
      const names: unknown = JSON.parse(text);
      if (Array.isArray(names)) return names.filter((n): n is string => typeof n === 'string' && n !== '');
    } catch {
      // Not JSON after all: read as a list.
    }
  }
  return text
    .split(',')
    .map((m) => m.trim())
    .filter((m) => m !== '');
}

/** The members of a risk that a version keeps; the sealed ones only as their ciphertext. */
const VERSIONED = ['category', 'risk_name', 'description', 'probability', 'impact', 'mitigation', 'status', 'responsible', 'review_date'] as const;
const SEALED: Record<string, string> = { description: 'description_encrypted', mitigation: 'mitigation_encrypted' };

/**
 * One member an edit changed: what it held before (the version's snapshot)
 * and after (the next version's snapshot, or the stored risk for the newest).
 * A sealed member's old value is kept only encrypted in the snapshot, so
 * `sealed` says that the values are not shown.
 */
export interface MemberChange {
  member: string;
  before: unknown;
  after: unknown;
  sealed: boolean;
}

type Snapshot = Record<string, unknown>;

function snapshotOf(version: Pick<api.RiskVersion, 'snapshot'>): Snapshot | null {
  if (typeof version.snapshot !== 'string') return null;
  try {
    const value: unknown = JSON.parse(version.snapshot);
    return value && typeof value === 'object' && !Array.isArray(value) ? (value as Snapshot) : null;
  } catch {
    return null;
  }
}

const blank = (v: unknown) => v === null || v === undefined || v === '';
const same = (a: unknown, b: unknown) => (blank(a) && blank(b)) || String(a) === String(b);

/** Whether a snapshot holds the member only sealed: a ciphertext beside an empty plain column. */
const sealedIn = (snap: Snapshot, member: string) => member in SEALED && blank(snap[member]) && !blank(snap[SEALED[member]]);

/**
 * The changes of each version, by version id. `versions` come newest first,
 * as the history lists them; a restore's mark ("pre_restore") names no
 * members, so its changes are the plain members that differ.
 */
export function versionChanges(versions: readonly api.RiskVersion[], current: api.RiskAssessment): Map<string, MemberChange[]> {
  const out = new Map<string, MemberChange[]>();
  versions.forEach((version, i) => {
    const before = snapshotOf(version);
    if (!before) return;
    const newer = i === 0 ? null : snapshotOf(versions[i - 1]);
    if (i > 0 && !newer) return;
    const after: Snapshot = newer ?? current;
    const named = changedMembers(version).filter((m) => (VERSIONED as readonly string[]).includes(m));
    const members = named.length > 0 ? named : VERSIONED.filter((m) => !(m in SEALED) && !same(before[m], after[m]));
    const changes = members.map((member) => {
      const sealed = sealedIn(before, member) || (newer !== null && sealedIn(newer, member));
      return { member, before: sealed ? null : before[member], after: sealed ? null : after[member], sealed };
    });
    out.set(version.id, changes.filter((c) => c.sealed || !same(c.before, c.after)));
  });
  return out;
}
