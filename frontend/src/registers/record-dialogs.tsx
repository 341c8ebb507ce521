import { useTranslation } from 'react-i18next';
import { Field, RecordDialog, RequiredField, TextField, inputClass, useRecordEditor, type RecordDialogState, type RecordEditorProps } from '../components/record';
import type { ChangeRequest, DrTest } from './api';
import { changeRequestEditor, drTestEditor } from './record-rules';
import { CHANGE_RISK_LEVELS, CHANGE_TYPES, TEST_RESULTS, TEST_TYPES, type ValueEntry } from './values';

// The edit dialogs of a change request and of a DR test, opened from their
// cards. A decided change request shows its decision above the fields; the
// fields stay editable, as the update command allows.

function Select<F>({ dialog, name, label, entries }: { dialog: RecordDialogState<F>; name: keyof F; label: string; entries: readonly ValueEntry[] }) {
  const { t } = useTranslation();
  const value = String(dialog.form[name]);
  const known = entries.some((e) => e.value === value);
  return (
    <Field label={label}>
      <select aria-label={label} className={inputClass} value={value} onChange={dialog.set(name)}>
        {entries.map((e) => (
          <option key={e.value} value={e.value}>
            {t(e.label)}
          </option>
        ))}
        {!known && <option value={value}>{value}</option>}
      </select>
    </Field>
  );
}

function TextArea<F>({ dialog, name, label }: { dialog: RecordDialogState<F>; name: keyof F; label: string }) {
  return (
    <Field label={label}>
      <textarea aria-label={label} rows={2} className={inputClass} value={String(dialog.form[name])} onChange={dialog.set(name)} />
    </Field>
  );
}

export function ChangeRequestEditDialog(props: RecordEditorProps<ChangeRequest> & { decision: string | null }) {
  const { t } = useTranslation();
  const dialog = useRecordEditor(changeRequestEditor, props);
  return (
    <RecordDialog title={dialog.title} testId="change-request-edit-form" dialog={dialog} onClose={props.onClose}>
      {props.decision && (
        <p className="rounded bg-sidebar px-2 py-1 text-sm" data-testid="change-request-decision">
          {props.decision}
        </p>
      )}
      <RequiredField label={t('changeManagement.title')} value={dialog.form.title} onChange={dialog.set('title')} missing={dialog.missing} />
      <TextArea dialog={dialog} name="description" label={t('changeManagement.description')} />
      <div className="grid grid-cols-2 gap-2">
        <Select dialog={dialog} name="change_type" label={t('changeManagement.changeType')} entries={CHANGE_TYPES} />
        <Select dialog={dialog} name="risk_level" label={t('changeManagement.riskLevel')} entries={CHANGE_RISK_LEVELS} />
        <TextField dialog={dialog} name="requester" label={t('changeManagement.requester')} />
        <TextField dialog={dialog} name="implementation_date" label={t('registerRecords.implementationDate')} type="date" />
      </div>
      <TextArea dialog={dialog} name="rollback_plan" label={t('changeManagement.rollbackPlan')} />
    </RecordDialog>
  );
}

export function DrTestEditDialog(props: RecordEditorProps<DrTest>) {
  const { t } = useTranslation();
  const dialog = useRecordEditor(drTestEditor, props);
  const hours = { type: 'number', step: 1 } as const;
  return (
    <RecordDialog title={dialog.title} testId="dr-test-edit-form" dialog={dialog} onClose={props.onClose}>
      <div className="grid grid-cols-2 gap-2">
        <Select dialog={dialog} name="test_type" label={t('drTests.testType')} entries={TEST_TYPES} />
        <Select dialog={dialog} name="result" label={t('drTests.result')} entries={TEST_RESULTS} />
        <TextField dialog={dialog} name="scheduled_date" label={t('drTests.scheduled')} type="date" />
        <TextField dialog={dialog} name="executed_date" label={t('drTests.executed')} type="date" />
        <TextField dialog={dialog} name="rto_target_hours" label={t('drTests.rtoTarget')} {...hours} />
        <TextField dialog={dialog} name="rto_achieved_hours" label={t('drTests.rtoAchieved')} {...hours} />
        <TextField dialog={dialog} name="rpo_target_hours" label={t('drTests.rpoTarget')} {...hours} />
        <TextField dialog={dialog} name="rpo_achieved_hours" label={t('drTests.rpoAchieved')} {...hours} />
      </div>
      <TextArea dialog={dialog} name="findings" label={t('drTests.findings')} />
      <TextField dialog={dialog} name="next_test_date" label={t('drTests.nextTest')} type="date" />
    </RecordDialog>
  );
}
