import { useEffect, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Loader2, RotateCcw } from 'lucide-react';
import { ConfirmDialog } from '../components/ConfirmDialog';
import { Modal } from '../components/Modal';
import { Field, RecordDialog, RequiredField, TextField, errorText, formatRegisterDate, formatRegisterDateTime, inputClass, useRecordEditor, type RecordEditorProps } from '../components/record';
import { restoreVersion } from '../workspace/api';
import { toast } from '../lib/toast';
import * as api from './api';
import { RISK_STATUSES, backupEditor, riskEditor, versionChanges, type MemberChange } from './risk-edit';
import { BACKUP_SCHEDULES, BACKUP_TYPES, RISK_CATEGORIES } from './risk-view';
import { DialogButtons } from '../components/DialogButtons';

// The panel's edit dialogs of a manual risk and a backup solution, and a
// risk's history with the restore of an earlier version.

const SCALE = [1, 2, 3, 4, 5] as const;

/** The choices of a select: the known values, and the stored one when it is none of them. */
function choices(known: readonly string[], current: string): string[] {
  return current === '' || known.includes(current) ? [...known] : [...known, current];
}

function Select({ label, value, values, text, onChange }: { label: string; value: string; values: readonly string[]; text: (v: string) => string; onChange: (v: string) => void }) {
  return (
    <Field label={label}>
      <select aria-label={label} className={inputClass} value={value} onChange={(e) => onChange(e.target.value)}>
        {choices(values, value).map((v) => (
          <option key={v} value={v}>
            {text(v)}
          </option>
        ))}
      </select>
    </Field>
  );
}

export function RiskEditDialog(props: RecordEditorProps<api.RiskAssessment>) {
  const { t, i18n } = useTranslation();
  const dialog = useRecordEditor(riskEditor, props);
  const { form, setForm } = dialog;
  const label = (key: string, fallback: string) => (i18n.exists(key) ? t(key) : fallback);
  return (
    <RecordDialog title={dialog.title} testId="risk-edit-form" dialog={dialog} onClose={props.onClose}>
      <div className="grid grid-cols-2 gap-2">
        <Select label={t('risk.category')} value={form.category} values={RISK_CATEGORIES} text={(c) => label(`risk.categories.${c}`, c)} onChange={(category) => setForm((f) => ({ ...f, category }))} />
        <RequiredField label={t('risk.name')} value={form.risk_name} onChange={dialog.set('risk_name')} missing={dialog.missing} />
      </div>
      <TextField dialog={dialog} name="description" label={t('risk.description')} />
      <div className="grid grid-cols-3 gap-2">
        {(['probability', 'impact'] as const).map((key) => (
          <Select
            key={key}
            label={t(`risk.${key}`)}
            value={String(form[key])}
            values={SCALE.map(String)}
            text={(v) => v}
            onChange={(v) => setForm((f) => ({ ...f, [key]: Number(v) }))}
          />
        ))}
        <Select label={t('riskRecords.status')} value={form.status} values={RISK_STATUSES} text={(s) => label(`riskRecords.statuses.${s}`, s)} onChange={(status) => setForm((f) => ({ ...f, status }))} />
      </div>
      <TextField dialog={dialog} name="mitigation" label={t('risk.mitigation')} />
      <div className="grid grid-cols-2 gap-2">
        <TextField dialog={dialog} name="responsible" label={t('risk.responsible')} />
        <TextField dialog={dialog} name="review_date" label={t('riskRecords.reviewDate')} type="date" />
      </div>
    </RecordDialog>
  );
}

export function BackupEditDialog(props: RecordEditorProps<api.BackupSolution>) {
  const { t, i18n } = useTranslation();
  const dialog = useRecordEditor(backupEditor, props);
  const { form, setForm } = dialog;
  const label = (key: string, fallback: string) => (i18n.exists(key) ? t(key) : fallback);
  const number = { type: 'number', min: 0, step: 1 } as const;
  return (
    <RecordDialog title={dialog.title} testId="backup-edit-form" dialog={dialog} onClose={props.onClose}>
      <RequiredField label={t('risk.backup.name')} value={form.name} onChange={dialog.set('name')} missing={dialog.missing} />
      <div className="grid grid-cols-2 gap-2">
        <Select label={t('risk.backup.type')} value={form.type} values={BACKUP_TYPES} text={(v) => label(`risk.backup.types.${v}`, v)} onChange={(type) => setForm((f) => ({ ...f, type }))} />
        <Select
          label={t('risk.backup.schedule')}
          value={form.schedule}
          values={BACKUP_SCHEDULES}
          text={(v) => label(`risk.backup.schedules.${v}`, v)}
          onChange={(schedule) => setForm((f) => ({ ...f, schedule }))}
        />
        <TextField dialog={dialog} name="provider" label={t('risk.backup.provider')} />
        <TextField dialog={dialog} name="retention_days" label={t('riskRecords.retentionDays')} {...number} />
        <TextField dialog={dialog} name="rpo_hours" label={t('risk.backup.rpo')} {...number} />
        <TextField dialog={dialog} name="rto_hours" label={t('risk.backup.rto')} {...number} />
        <TextField dialog={dialog} name="last_tested" label={t('risk.backup.lastTested')} type="date" />
        <TextField dialog={dialog} name="last_restore_verification_date" label={t('risk.backup.lastRestore')} type="date" />
        <TextField dialog={dialog} name="restore_time_achieved_minutes" label={t('risk.backup.restoreTime')} {...number} />
        <Select
          label={t('riskRecords.integrity')}
          value={form.integrity_check_status}
          values={['', 'pending', 'passed', 'failed']}
          text={(v) => (v === '' ? '-' : label(`risk.backup.integrity.${v}`, v))}
          onChange={(integrity_check_status) => setForm((f) => ({ ...f, integrity_check_status }))}
        />
      </div>
    </RecordDialog>
  );
}

/** The member names of a version as the form's labels, and their stored values in the page's words. */
function useVersionTexts() {
  const { t, i18n } = useTranslation();
  const label = (key: string, fallback: string) => (i18n.exists(key) ? t(key) : fallback);
  const member = (name: string) => label(`riskRecords.members.${name}`, name);
  const value = (name: string, stored: unknown) => {
    if (stored === null || stored === undefined || stored === '') return t('riskRecords.emptyValue');
    const text = String(stored);
    if (name === 'category') return label(`risk.categories.${text}`, text);
    if (name === 'status') return label(`riskRecords.statuses.${text}`, label(`risk.statuses.${text}`, text));
    if (name === 'review_date') return formatRegisterDate(text, i18n.language, 'local');
    return text;
  };
  /** "Auswirkung: 3 → 5"; a sealed member only by its name. */
  return (c: MemberChange) =>
    c.sealed ? t('riskRecords.changedSealed', { member: member(c.member) }) : `${member(c.member)}: ${value(c.member, c.before)} → ${value(c.member, c.after)}`;
}

/** "Verlauf": the versions of a risk, newest first; restoring one asks first, then the panel reloads. */
export function RiskHistoryDialog({ risk, onClose, onRestored }: { risk: api.RiskAssessment; onClose: () => void; onRestored: () => void }) {
  const { t, i18n } = useTranslation();
  const changeText = useVersionTexts();
  const [versions, setVersions] = useState<api.RiskVersion[] | null>(null);
  const [asking, setAsking] = useState<api.RiskVersion | null>(null);
  const [restoring, setRestoring] = useState(false);

  useEffect(() => {
    api.getRiskHistory(risk.id).then(
      (list) => setVersions(Array.isArray(list) ? list : []),
      (failure) => {
        setVersions([]);
        toast('error', errorText(failure));
      },
    );
  }, [risk.id]);

  const byVersion = useMemo(() => versionChanges(versions ?? [], risk), [versions, risk]);

  const restore = async (version: api.RiskVersion) => {
    setRestoring(true);
    try {
      await restoreVersion(version.id);
      toast('success', t('versions.restored', { version: version.version }));
      onRestored();
      onClose();
    } catch (failure) {
      toast('error', errorText(failure));
      setRestoring(false);
      setAsking(null);
    }
  };

  return (
    <>
      <Modal onClose={onClose} ariaLabel={t('riskRecords.history')}>
        <div className="p-5" data-testid="risk-history">
          <h2 className="text-lg font-semibold">
            {t('riskRecords.history')} – {risk.risk_name}
          </h2>
          {versions === null ? (
            <p className="mt-3 text-sm text-muted">{t('common.loading')}</p>
          ) : versions.length === 0 ? (
            <p className="mt-3 text-sm text-muted">{t('versions.none')}</p>
          ) : (
            <ul className="mt-3 max-h-96 space-y-2 overflow-y-auto">
              {versions.map((v) => {
                const changes = byVersion.get(v.id) ?? [];
                return (
                  <li key={v.id} className="flex items-center gap-2 rounded border border-line p-2 text-sm" data-version={v.version}>
                    <div className="min-w-0 flex-1">
                      <div className="font-medium">
                        {t('versions.version')} {v.version} <span className="font-normal text-muted">{formatRegisterDateTime(v.created_at, i18n.language)}</span>
                      </div>
                      <ul className="text-xs text-muted" data-testid="risk-version-changes">
                        {changes.length > 0 ? changes.map((c) => <li key={c.member}>{changeText(c)}</li>) : <li>{t('riskRecords.noChanges')}</li>}
                      </ul>
                    </div>
                    <button
                      type="button"
                      className="flex items-center gap-1 rounded border border-line px-2 py-0.5 text-xs disabled:opacity-50"
                      disabled={restoring}
                      onClick={() => setAsking(v)}
                    >
                      {restoring && asking?.id === v.id ? <Loader2 size={12} className="animate-spin" /> : <RotateCcw size={12} />}
                      {t('versions.restore')}
                    </button>
                  </li>
                );
              })}
            </ul>
          )}
          <DialogButtons className="mt-4" onCancel={onClose} cancelLabel={t('common.close')} />
        </div>
      </Modal>
      {asking && (
        <ConfirmDialog
          title={t('versions.restore')}
          message={t('riskRecords.restoreQuestion', { version: asking.version })}
          confirmLabel={t('versions.restore')}
          onConfirm={() => void restore(asking)}
          onCancel={() => setAsking(null)}
        />
      )}
    </>
  );
}
