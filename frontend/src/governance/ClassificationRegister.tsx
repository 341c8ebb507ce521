import { Lock, Plus, Shield, Unlock } from 'lucide-react';
import { useEffect } from 'react';
import { useTranslation } from 'react-i18next';
import {
  CLASSIFICATION_LEVELS,
  Choice,
  RegisterAddButton,
  RegisterForm,
  RegisterFrame,
  RowActions,
  TextArea,
  TextInput,
  fieldText,
  levelName,
  useClassificationStore,
  useRegisterEditor,
  useRegisterList,
} from '../components/record';
import {
  createClassificationPolicy,
  deleteClassificationPolicy,
  getClassificationPolicies,
  updateClassificationPolicy,
  type ClassificationPolicy,
  type RegisterInput,
} from './api';
import { TONES, putOptional, putWhole, type Mode } from './rules';

export const SWATCHES = ['#22c55e', '#3b82f6', '#f59e0b', '#ef4444'] as const;

interface PolicyForm {
  level: string;
  label: string;
  description: string;
  color: string;
  requires_encryption: boolean;
  export_allowed: boolean;
  retention_days: string;
}

const PRESETS: PolicyForm = {
  level: 'internal',
  label: '',
  description: '',
  color: '#3b82f6',
  requires_encryption: false,
  export_allowed: true,
  retention_days: '',
};

const fromPolicy = (p: ClassificationPolicy): PolicyForm => ({
  level: p.level,
  label: p.label,
  description: fieldText(p.description),
  color: p.color ?? '',
  requires_encryption: p.requires_encryption,
  export_allowed: p.export_allowed,
  retention_days: fieldText(p.retention_days),
});

/** The members sent: the same on create and update, empty optional ones left out of both. */
export function policyInput(f: PolicyForm): RegisterInput {
  const input: RegisterInput = {
    level: f.level,
    label: f.label.trim(),
    requires_encryption: f.requires_encryption,
    export_allowed: f.export_allowed,
  };
  putOptional(input, { description: f.description, color: f.color }, 'create');
  putWhole(input, 'retention_days', f.retention_days, 'create');
  return input;
}

export function ClassificationRegister() {
  const { t } = useTranslation();
  // Read failures stay silent here: the list keeps what it showed.
  const list = useRegisterList<ClassificationPolicy>('ClassificationRegister', getClassificationPolicies);
  const editor = useRegisterEditor<ClassificationPolicy, PolicyForm>({
    presets: PRESETS,
    form: fromPolicy,
    input: (f: PolicyForm, _mode: Mode) => policyInput(f),
    create: createClassificationPolicy,
    update: updateClassificationPolicy,
    remove: deleteClassificationPolicy,
    reload: list.reload,
  });
  const f = editor.form;
  // The cards' labels and their chooser follow the register as it is read.
  useEffect(() => {
    if (!list.loading) useClassificationStore.getState().setPolicies(list.items);
  }, [list.loading, list.items]);

  return (
    <section data-testid="register-classification">
      <RegisterFrame
        heading={{
          icon: <Shield size={20} />,
          title: t('classification.title'),
          count: list.items.length,
          action: <RegisterAddButton label={t('classification.add')} onClick={editor.openNew} icon={<Plus size={16} aria-hidden="true" />} />,
        }}
        loading={list.loading}
        empty={list.items.length === 0}
        emptyText={t('classification.empty')}
      >
        <ul className="space-y-2">
          {list.items.map((p) => (
            <li key={p.id} className="rounded-lg border border-line p-3" data-testid="register-row">
              <div className="flex items-start justify-between gap-3">
                <div className="min-w-0">
                  <div className="flex items-center gap-2">
                    <span
                      className="inline-block h-3 w-3 rounded-full"
                      style={{ background: p.color || '#666' }}
                      data-testid="policy-dot"
                      aria-hidden="true"
                    />
                    <span className="font-medium">{p.label}</span>
                    <span className="rounded bg-sidebar px-2 py-0.5 text-xs" data-testid="policy-level">
                      {levelName(p.level, t)}
                    </span>
                  </div>
                  {p.description && <p className="mt-1 text-sm text-muted">{p.description}</p>}
                  <div className="mt-2 flex flex-wrap gap-4 text-xs text-muted">
                    <span className="flex items-center gap-1">
                      {p.requires_encryption ? (
                        <Lock size={14} style={{ color: TONES.orange }} data-testid="policy-locked" aria-hidden="true" />
                      ) : (
                        <Unlock size={14} style={{ color: TONES.green }} data-testid="policy-unlocked" aria-hidden="true" />
                      )}
                      {t('classification.requiresEncryption')}
                    </span>
                    <span>
                      {t('classification.exportAllowed')}: {p.export_allowed ? t('classification.yes') : t('classification.no')}
                    </span>
                    {p.retention_days !== null && (
                      <span>
                        {t('classification.retentionDays')}: {p.retention_days}
                      </span>
                    )}
                  </div>
                </div>
                <RowActions onEdit={() => editor.openEdit(p)} onDelete={() => editor.askDelete(p)} />
              </div>
            </li>
          ))}
        </ul>
      </RegisterFrame>
      {editor.open && (
        <RegisterForm title={t('classification.add')} editing={editor.editing !== null} required={[f.label]} onSave={editor.save} onClose={editor.close}>
          <Choice
            label={t('classification.level')}
            value={f.level}
            onChange={editor.put('level')}
            options={CLASSIFICATION_LEVELS.map((l) => [l, levelName(l, t)] as const)}
          />
          <TextInput label={t('classification.label')} required value={f.label} onChange={editor.put('label')} />
          <TextArea label={t('classification.description')} value={f.description} onChange={editor.put('description')} />
          <div className="flex items-center gap-2 text-sm">
            <span>{t('classification.color')}:</span>
            {SWATCHES.map((c) => (
              <button
                key={c}
                type="button"
                aria-label={c}
                aria-pressed={f.color === c}
                onClick={() => editor.setForm((old) => ({ ...old, color: c }))}
                className={`h-6 w-6 rounded-full border-2 ${f.color === c ? 'border-fg' : 'border-transparent'}`}
                style={{ background: c }}
              />
            ))}
            <input type="color" aria-label={t('classification.customColor')} value={f.color || '#666666'} onChange={editor.set('color')} />
          </div>
          <label className="flex items-center gap-2 text-sm">
            <input type="checkbox" checked={f.requires_encryption} onChange={editor.set('requires_encryption')} />
            {t('classification.requiresEncryption')}
          </label>
          <label className="flex items-center gap-2 text-sm">
            <input type="checkbox" checked={f.export_allowed} onChange={editor.set('export_allowed')} />
            {t('classification.exportAllowed')}
          </label>
          <TextInput label={t('classification.retentionDays')} type="number" min={0} step={1} value={f.retention_days} onChange={editor.put('retention_days')} />
        </RegisterForm>
      )}
      {editor.deleteQuestion}
    </section>
  );
}
