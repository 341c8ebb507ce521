import { BookOpen, Play, Plus } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import {
  RegisterAddButton,
  RegisterForm,
  RegisterFrame,
  formatRegisterDateTime,
  runRegisterChange,
  useRegisterList,
} from '../components/record';
import { createRunbook, deleteRunbook, getRunbooks, triggerRunbook, updateRunbook, type RegisterInput, type Runbook } from './api';
import { Badge, Choice, RowActions, TextArea, TextInput, useRegisterEditor } from './parts';
import { actionsShown, runbookEditText, runbookText, type Mode } from './rules';

export const INCIDENT_TYPES = ['ransomware', 'dataBreach', 'credentialCompromise', 'serviceOutage'] as const;

interface RunbookForm {
  name: string;
  incident_type: string;
  trigger_conditions: string;
  actions: string;
}

const PRESETS: RunbookForm = { name: '', incident_type: 'ransomware', trigger_conditions: '', actions: '' };

const TRIGGER_EXAMPLE = '{"severity": "critical"}';
const ACTIONS_EXAMPLE = '[{"type": "notify", "target": "admin"}, {"type": "isolate", "target": "host"}]';

/** Both texts travel as texts: JSON compacted, anything else as typed. */
export function runbookInput(f: RunbookForm, mode: Mode): RegisterInput {
  const input: RegisterInput = { name: f.name.trim(), incident_type: f.incident_type, actions: runbookText(f.actions.trim()) };
  const triggers = f.trigger_conditions.trim();
  if (triggers) input.trigger_conditions = runbookText(triggers);
  else if (mode === 'update') input.trigger_conditions = null;
  return input;
}

export function RunbookRegister() {
  const { t, i18n } = useTranslation();
  // Read failures stay silent here: the list keeps what it showed.
  const list = useRegisterList<Runbook>('RunbookRegister', getRunbooks);
  const editor = useRegisterEditor<Runbook, RunbookForm>({
    presets: PRESETS,
    form: (r) => ({
      name: r.name,
      incident_type: r.incident_type,
      trigger_conditions: runbookEditText(r.trigger_conditions),
      actions: runbookEditText(r.actions),
    }),
    input: runbookInput,
    create: createRunbook,
    update: updateRunbook,
    remove: deleteRunbook,
    reload: list.reload,
  });
  const f = editor.form;
  const typeLabel = (type: string) => ((INCIDENT_TYPES as readonly string[]).includes(type) ? t(`runbooks.types.${type}`) : type);
  const trigger = (r: Runbook) => runRegisterChange(() => triggerRunbook(r.id), list.reload, t('common.saved'));

  return (
    <section data-testid="register-runbooks">
      <RegisterFrame
        heading={{
          icon: <BookOpen size={20} />,
          title: t('runbooks.title'),
          count: list.items.length,
          action: <RegisterAddButton label={t('runbooks.add')} onClick={editor.openNew} icon={<Plus size={16} aria-hidden="true" />} />,
        }}
        loading={list.loading}
        empty={list.items.length === 0}
        emptyText={t('runbooks.empty')}
      >
        <ul className="space-y-2">
          {list.items.map((r) => (
            <li key={r.id} className="rounded-lg border border-line p-3" data-testid="register-row">
              <div className="flex items-start justify-between gap-3">
                <div className="min-w-0">
                  <div className="flex items-center gap-2">
                    <span className="font-medium">{r.name}</span>
                    <Badge tone={r.is_active ? 'green' : 'grey'}>{r.is_active ? t('runbooks.active') : t('runbooks.inactive')}</Badge>
                    <span className="text-xs text-muted">{typeLabel(r.incident_type)}</span>
                  </div>
                  <div className="mt-1 flex flex-wrap gap-4 text-xs text-muted">
                    <span data-testid="runbook-count">
                      {t('runbooks.triggerCount')}: {r.trigger_count}
                    </span>
                    {r.last_triggered && (
                      <span data-testid="runbook-last">
                        {t('runbooks.lastTriggered')}: {formatRegisterDateTime(r.last_triggered, i18n.language, 'local')}
                      </span>
                    )}
                  </div>
                  <p className="mt-1 break-all font-mono text-xs text-muted">
                    {t('runbooks.actions')}: {actionsShown(r.actions)}
                  </p>
                </div>
                <span className="inline-flex gap-1">
                  <button
                    type="button"
                    onClick={() => void trigger(r)}
                    title={t('runbooks.trigger')}
                    aria-label={t('runbooks.trigger')}
                    className="rounded p-1 text-success hover:bg-sidebar"
                  >
                    <Play size={16} aria-hidden="true" />
                  </button>
                  <RowActions onEdit={() => editor.openEdit(r)} onDelete={() => editor.askDelete(r)} />
                </span>
              </div>
            </li>
          ))}
        </ul>
      </RegisterFrame>
      {editor.open && (
        <RegisterForm title={t('runbooks.add')} editing={editor.editing !== null} required={[f.name, f.actions]} onSave={editor.save} onClose={editor.close} wide>
          <TextInput label={t('runbooks.name')} required value={f.name} onChange={editor.set('name')} />
          <Choice
            label={t('runbooks.incidentType')}
            value={f.incident_type}
            onChange={editor.set('incident_type')}
            options={INCIDENT_TYPES.map((v) => [v, t(`runbooks.types.${v}`)] as const)}
          />
          <label className="block text-sm">
            <span className="mb-1 block text-muted">
              {t('runbooks.triggers')}
              {t('runbooks.jsonSuffix')}
            </span>
            <TextArea label={t('runbooks.triggers')} mono placeholder={TRIGGER_EXAMPLE} value={f.trigger_conditions} onChange={editor.set('trigger_conditions')} />
          </label>
          <label className="block text-sm">
            <span className="mb-1 block text-muted">
              {t('runbooks.actions')}
              {t('runbooks.jsonSuffix')} *
            </span>
            <TextArea label={t('runbooks.actions')} mono placeholder={ACTIONS_EXAMPLE} value={f.actions} onChange={editor.set('actions')} />
          </label>
        </RegisterForm>
      )}
      {editor.deleteQuestion}
    </section>
  );
}
