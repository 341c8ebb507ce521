import { FlaskConical, Pencil, Plus, Trash2 } from 'lucide-react';
import type { TFunction } from 'i18next';
import { useId, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Choice, DateInput, RegisterAddButton, RegisterDeleteConfirm, RegisterForm, RegisterFrame, RowAction, Tag, TextArea, TextInput, runRegisterChange, useRegisterList } from '../components/record';
import { formatDate } from '../lib/times';
import { createDrTest, deleteDrTest, getDrTests, type DrTest } from './api';
import { EMPTY_DR_TEST_FORM, drTestInput, invalidDrTestHours, recoveryLine, type DrTestForm, type DrTestHoursKey } from './model';
import { DrTestEditDialog } from './record-dialogs';
import { TEST_RESULTS, TEST_TYPES, TONE_COLOUR, shownTag, testResultShown, testTypeShown, valueOptions } from './values';

export interface DrTestTrackingProps {
  /** Without one (the settings view) every tenant's tests are listed. */
  tenantId?: string | null;
}

/** Planned and executed disaster-recovery tests with their recovery times. */
export function DrTestTracking({ tenantId = null }: DrTestTrackingProps) {
  const { t, i18n } = useTranslation();
  const list = useRegisterList<DrTest>('DrTestTracking', getDrTests, tenantId);
  const [form, setForm] = useState<DrTestForm>(EMPTY_DR_TEST_FORM);
  const [formOpen, setFormOpen] = useState(false);
  const [deleting, setDeleting] = useState<DrTest | null>(null);
  const [editing, setEditing] = useState<DrTest | null>(null);
  const set = (key: keyof DrTestForm) => (value: string) => setForm((f) => ({ ...f, [key]: value }));

  const save = async () => {
    const saved = await runRegisterChange(() => createDrTest(drTestInput(form, tenantId)), list.reload, t('common.saved'));
    if (saved) {
      setFormOpen(false);
      setForm(EMPTY_DR_TEST_FORM);
    }
  };

  const remove = async (test: DrTest) => {
    await runRegisterChange(() => deleteDrTest(test.id), list.reload, t('common.saved'));
    setDeleting(null);
  };

  // Whole hours, as the back end keeps them. A text field, not a number
  // field: a number field hands "4h" over as "" and the value would be lost
  // without a word; here the field says what is wrong and nothing is sent.
  const hintId = useId();
  const badHours = invalidDrTestHours(form);
  const hours = (key: DrTestHoursKey, label: string) => {
    const bad = badHours.includes(key);
    return (
      <div>
        <TextInput label={label} inputMode="numeric" value={form[key]} onChange={set(key)} aria-invalid={bad} aria-describedby={hintId} data-testid={`dr-${key}`} />
        {bad && (
          <p className="mt-0.5 text-xs text-error" role="alert" data-testid="dr-hours-error">
            {t('drTests.hoursInvalid')}
          </p>
        )}
      </div>
    );
  };

  return (
    <section data-testid="dr-test-tracking">
      <RegisterFrame
        heading={{
          icon: <FlaskConical size={20} />,
          title: t('drTests.title'),
          count: list.items.length,
          action: <RegisterAddButton icon={<Plus size={16} aria-hidden="true" />} label={t('drTests.plan')} onClick={() => setFormOpen(true)} />,
        }}
        loading={list.loading}
        empty={list.items.length === 0}
        emptyText={t('drTests.empty')}
      >
        <ul className="space-y-2">
          {list.items.map((test) => (
            <DrTestCard key={test.id} t={t} language={i18n.language} test={test} onEdit={() => setEditing(test)} onDelete={() => setDeleting(test)} />
          ))}
        </ul>
      </RegisterFrame>
      {formOpen && (
        <RegisterForm
          title={t('drTests.plan')}
          editing={false}
          required={[]}
          invalid={badHours.length > 0}
          onSave={save}
          onClose={() => setFormOpen(false)}
          testId="dr-test-form"
          wide
        >
          <div className="grid grid-cols-2 gap-2">
            <Choice label={t('drTests.testType')} value={form.test_type} onChange={set('test_type')} options={valueOptions(t, TEST_TYPES)} />
            <Choice label={t('drTests.result')} value={form.result} onChange={set('result')} options={valueOptions(t, TEST_RESULTS)} />
          </div>
          <div className="grid grid-cols-2 gap-2">
            <DateInput label={t('drTests.scheduled')} value={form.scheduled_date} onChange={set('scheduled_date')} />
            <DateInput label={t('drTests.executed')} value={form.executed_date} onChange={set('executed_date')} />
          </div>
          <div className="grid grid-cols-2 gap-2">
            {hours('rto_target_hours', t('drTests.rtoTarget'))}
            {hours('rto_achieved_hours', t('drTests.rtoAchieved'))}
            {hours('rpo_target_hours', t('drTests.rpoTarget'))}
            {hours('rpo_achieved_hours', t('drTests.rpoAchieved'))}
          </div>
          <p id={hintId} className="text-xs text-muted">
            {t('drTests.hoursHint')}
          </p>
          <TextArea label={t('drTests.findings')} rows={2} value={form.findings} onChange={set('findings')} />
          <DateInput label={t('drTests.nextTest')} value={form.next_test_date} onChange={set('next_test_date')} />
        </RegisterForm>
      )}
      {editing && (
        <DrTestEditDialog
          tenantId={editing.tenant_id ?? ''}
          record={editing}
          onClose={() => setEditing(null)}
          onSaved={() => {
            setEditing(null);
            void list.reload();
          }}
        />
      )}
      {deleting && <RegisterDeleteConfirm onConfirm={() => void remove(deleting)} onCancel={() => setDeleting(null)} />}
    </section>
  );
}

function DrTestCard({ t, language, test, onEdit, onDelete }: { t: TFunction; language: string; test: DrTest; onEdit: () => void; onDelete: () => void }) {
  const line = (name: 'rto' | 'rpo', achieved: number | null, target: number | null) => {
    const shown = recoveryLine(achieved, target);
    if (!shown) return null;
    return (
      <span data-testid={`dr-${name}`} data-met={shown.met} style={{ color: TONE_COLOUR[shown.met ? 'green' : 'red'] }}>
        {t(`drTests.${name}`)}: {shown.text}
      </span>
    );
  };
  // The dates are calendar days ("YYYY-MM-DD"): shown as the day they name,
  // in every time zone (read as an instant, a day west of UTC shows the day before).
  const dates = [
    [t('drTests.scheduled'), test.scheduled_date],
    [t('drTests.executed'), test.executed_date],
    [t('drTests.nextTest'), test.next_test_date],
  ].filter(([, date]) => !!date);
  return (
    <li className="rounded-lg border border-line p-3" data-testid="dr-test" data-id={test.id}>
      <div className="flex items-start justify-between gap-3">
        <div className="min-w-0 flex-1 space-y-1">
          <div className="flex flex-wrap items-center gap-2">
            <Tag nowrap {...shownTag(t, testResultShown(test.result))} testId="dr-result" />
            <Tag nowrap {...shownTag(t, testTypeShown(test.test_type))} testId="dr-type" />
          </div>
          <div className="flex flex-wrap gap-x-4 text-sm font-medium">
            {line('rto', test.rto_achieved_hours, test.rto_target_hours)}
            {line('rpo', test.rpo_achieved_hours, test.rpo_target_hours)}
          </div>
          {dates.length > 0 && (
            <div className="flex flex-wrap gap-x-4 text-xs text-muted">
              {dates.map(([label, date]) => (
                <span key={label}>
                  {label}: {formatDate(date, language)}
                </span>
              ))}
            </div>
          )}
          {test.findings && (
            <p className="text-xs">
              {t('drTests.findings')}: {test.findings}
            </p>
          )}
        </div>
        <div className="flex shrink-0 items-center">
          <RowAction icon={Pencil} label={t('common.edit')} onClick={onEdit} />
          <RowAction icon={Trash2} label={t('common.delete')} onClick={onDelete} className="text-muted hover:text-error" />
        </div>
      </div>
    </li>
  );
}
