import { fieldText, putChangedTexts, type RecordEditorSpec } from '../components/record';
import * as api from './api';
import { changeRequestInput, drTestInput, EMPTY_CHANGE_REQUEST_FORM, EMPTY_DR_TEST_FORM, type ChangeRequestForm, type DrTestForm } from './model';
import type { Shown, ValueEntry } from './values';

// The rules behind a register record's edit and a vulnerability's detail,
// without drawing: the edit forms of change requests and DR tests (an edit
// sends only the members changed), and the lifecycle of a vulnerability,
// which moves one step on at a time.

// ---- edits

export interface ChangeRequestEditForm extends ChangeRequestForm {
  requester: string;
  implementation_date: string;
}

export const changeRequestEditor: RecordEditorSpec<api.ChangeRequest, ChangeRequestEditForm> = {
  form: (c) =>
    c
      ? {
          title: c.title,
          description: fieldText(c.description),
          change_type: c.change_type,
          risk_level: c.risk_level,
          rollback_plan: fieldText(c.rollback_plan),
          requester: fieldText(c.requester),
          implementation_date: fieldText(c.implementation_date),
        }
      : { ...EMPTY_CHANGE_REQUEST_FORM, requester: '', implementation_date: '' },
  input: (f, record, tenantId) => {
    if (!record) return { ...changeRequestInput(f, tenantId ?? null) };
    const input: api.RegisterEditInput = {};
    putChangedTexts(
      input,
      {
        title: f.title,
        description: f.description,
        change_type: f.change_type,
        risk_level: f.risk_level,
        rollback_plan: f.rollback_plan,
        requester: f.requester,
        implementation_date: f.implementation_date,
      },
      record,
    );
    return input;
  },
  create: (input) => api.createChangeRequest(input as unknown as api.CreateChangeRequestInput),
  update: api.updateChangeRequest,
  required: (f) => f.title.trim() !== '',
  texts: 'registerRecords.change',
};

const DR_TEXTS = ['test_type', 'result', 'scheduled_date', 'executed_date', 'findings', 'next_test_date'] as const;
const DR_HOURS = ['rto_target_hours', 'rto_achieved_hours', 'rpo_target_hours', 'rpo_achieved_hours'] as const;

export const drTestEditor: RecordEditorSpec<api.DrTest, DrTestForm> = {
  form: (d) => {
    if (!d) return EMPTY_DR_TEST_FORM;
    const form = { ...EMPTY_DR_TEST_FORM };
    for (const key of [...DR_TEXTS, ...DR_HOURS]) form[key] = fieldText(d[key]);
    return form;
  },
  input: (f, record, tenantId) => {
    if (!record) return { ...drTestInput(f, tenantId ?? null) };
    const input: api.RegisterEditInput = {};
    putChangedTexts(input, Object.fromEntries(DR_TEXTS.map((k) => [k, f[k]])), record);
    for (const key of DR_HOURS) {
      const text = f[key].trim();
      if (text === fieldText(record[key])) continue;
      // An emptied hour cannot be cleared (null means "not given" to the back end); a typed one goes as typed.
      const hours = Number(text);
      if (text !== '' && Number.isFinite(hours)) input[key] = hours;
    }
    return input;
  },
  create: (input) => api.createDrTest(input as api.CreateDrTestInput),
  update: api.updateDrTest,
  required: () => true,
  texts: 'registerRecords.drTest',
};

// ---- the lifecycle of a vulnerability

export const LIFECYCLE: readonly ValueEntry[] = [
  { value: 'reported', label: 'registerRecords.lifecycle.reported', tone: 'blue' },
  { value: 'verified', label: 'registerRecords.lifecycle.verified', tone: 'orange' },
  { value: 'fixing', label: 'registerRecords.lifecycle.fixing', tone: 'yellow' },
  { value: 'fix_deployed', label: 'registerRecords.lifecycle.fix_deployed', tone: 'purple' },
  { value: 'closed', label: 'registerRecords.lifecycle.closed', tone: 'green' },
];

/** The place of a state in the lifecycle; a missing or unknown one stands where "reported" does, as the back end reads it. */
export function lifecyclePlace(status: unknown): number {
  const i = LIFECYCLE.findIndex((e) => e.value === status);
  return i < 0 ? 0 : i;
}

/** The states a step may go to from `status`: the next one, none once closed. Reporting again from the start changes nothing and is not offered. */
export function lifecycleSteps(status: unknown): ValueEntry[] {
  const next = LIFECYCLE[lifecyclePlace(status) + 1];
  return next ? [next] : [];
}

/** A listed state with its text and colour; none stored reads "reported"; any other text as it stands, in grey. */
export function lifecycleShown(status: unknown): Shown {
  const e = status === null || status === undefined || status === '' ? LIFECYCLE[0] : LIFECYCLE.find((l) => l.value === status);
  return e ? { label: e.label, raw: e.value, tone: e.tone } : { label: null, raw: String(status), tone: 'grey' };
}

/** Closed while the patch status still says unpatched: the register marks it. */
export const closedUnpatched = (v: Pick<api.Vulnerability, 'lifecycle_status' | 'patch_status'>) =>
  v.lifecycle_status === 'closed' && v.patch_status === 'unpatched';

// ---- disclosures

export interface DisclosureForm {
  disclosedTo: string;
  responseDate: string;
  responseSummary: string;
  publicUrl: string;
}

export const EMPTY_DISCLOSURE: DisclosureForm = { disclosedTo: '', responseDate: '', responseSummary: '', publicUrl: '' };

const textOrNull = (v: string) => (v.trim() === '' ? null : v.trim());

/** A new disclosure; null while it names no recipient. */
export function disclosureInput(f: DisclosureForm): api.NewVulnerabilityDisclosure | null {
  if (f.disclosedTo.trim() === '') return null;
  return { disclosedTo: f.disclosedTo.trim(), responseDate: textOrNull(f.responseDate), responseSummary: textOrNull(f.responseSummary), publicUrl: textOrNull(f.publicUrl) };
}
