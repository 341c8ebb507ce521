import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Field, RecordDialog, RegisterForm, RequiredField, TextField, fieldLabel, inputClass, runRegisterChange, useRecordEditor, type RecordEditorProps } from '../components/record';
import { logAiDecision, overrideAiDecision, type AiSystem } from './api';
import { EMPTY_DECISION, aiSystemEditor, decisionInput } from './ai-records';

// An AI system's edit dialog and the form that records one of its decisions.

const RISK_LEVELS = ['minimal', 'low', 'medium', 'high', 'critical'] as const;

export function AiSystemEditDialog(props: RecordEditorProps<AiSystem>) {
  const { t } = useTranslation();
  const dialog = useRecordEditor(aiSystemEditor, props);
  const { form, setForm } = dialog;
  const flag = (key: 'human_oversight_required' | 'is_active', label: string) => (
    <label className="flex items-center gap-2 text-sm">
      <input type="checkbox" checked={form[key]} onChange={(e) => setForm((f) => ({ ...f, [key]: e.target.checked }))} />
      {label}
    </label>
  );
  return (
    <RecordDialog title={dialog.title} testId="ai-system-edit-form" dialog={dialog} onClose={props.onClose}>
      <RequiredField label={t('aiManagement.name')} value={form.name} onChange={dialog.set('name')} missing={dialog.missing} />
      <TextField dialog={dialog} name="purpose" label={`${t('aiManagement.purpose')} *`} />
      <div className="grid grid-cols-3 gap-2">
        <TextField dialog={dialog} name="model_type" label={t('aiManagement.modelType')} />
        <TextField dialog={dialog} name="provider" label={t('aiManagement.provider')} />
        <TextField dialog={dialog} name="version" label={t('aiManagement.version')} />
      </div>
      <Field label={t('aiManagement.riskLevel')}>
        <select aria-label={t('aiManagement.riskLevel')} className={inputClass} value={form.risk_level} onChange={dialog.set('risk_level')}>
          {[...RISK_LEVELS, ...(RISK_LEVELS.includes(form.risk_level as (typeof RISK_LEVELS)[number]) ? [] : [form.risk_level])].map((level) => (
            <option key={level} value={level}>
              {level}
            </option>
          ))}
        </select>
      </Field>
      {flag('human_oversight_required', t('aiManagement.humanOversight'))}
      {flag('is_active', t('aiManagement.active'))}
    </RecordDialog>
  );
}

/** Records a decision of `system`; a reason given marks it as overridden by a person at once. */
export function DecisionDialog({ system, onClose, onDone }: { system: AiSystem; onClose: () => void; onDone: () => Promise<void> }) {
  const { t } = useTranslation();
  const [form, setForm] = useState(EMPTY_DECISION);
  const input = decisionInput(system.id, form);
  const set = (key: keyof typeof form) => (e: { target: { value: string } }) => setForm({ ...form, [key]: e.target.value });
  const save = async () => {
    if (!input) return;
    const reason = form.overrideReason.trim();
    const done = await runRegisterChange(
      async () => {
        const logged = await logAiDecision(input);
        if (reason && logged && typeof logged.id === 'string') await overrideAiDecision(logged.id, reason);
        return logged;
      },
      onDone,
      t('common.saved'),
    );
    if (done) onClose();
  };
  return (
    <RegisterForm title={`${t('aiRecords.logDecision')}: ${system.name}`} editing={false} required={[form.decisionType, input ? 'ok' : '']} testId="ai-decision-form" onClose={onClose} onSave={save}>
      <input aria-label={fieldLabel(t('aiManagement.decisionType'), true)} placeholder={fieldLabel(t('aiManagement.decisionType'), true)} className={inputClass} value={form.decisionType} onChange={set('decisionType')} />
      <textarea aria-label={t('aiRecords.input')} placeholder={t('aiRecords.input')} rows={2} className={inputClass} value={form.inputSummary} onChange={set('inputSummary')} />
      <textarea aria-label={t('aiManagement.output')} placeholder={t('aiManagement.output')} rows={2} className={inputClass} value={form.outputSummary} onChange={set('outputSummary')} />
      <Field label={t('aiRecords.confidencePercent')}>
        <input aria-label={t('aiRecords.confidencePercent')} type="number" min={0} max={100} step={1} className={inputClass} value={form.confidence} onChange={set('confidence')} />
      </Field>
      <Field label={t('aiRecords.overrideReason')}>
        <input aria-label={t('aiRecords.overrideReason')} className={inputClass} value={form.overrideReason} onChange={set('overrideReason')} />
      </Field>
    </RegisterForm>
  );
}
