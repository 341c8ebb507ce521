import { BookOpen, Play, Plus, X } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { Choice, RegisterAddButton, RegisterForm, RegisterFrame, RowActions, Tag, TextInput, formatRegisterDateTime, inputClass, runRegisterChange, useRegisterEditor, useRegisterList } from '../components/record';
import { createRunbook, deleteRunbook, getRunbooks, triggerRunbook, updateRunbook, type RegisterInput, type Runbook } from './api';
import { EMPTY_ACTION, EMPTY_TRIGGER, TONES, actionRows, actionsReady, actionsText, triggerRows, triggersText, type Mode, type RunbookAction, type TriggerRow } from './rules';

export const INCIDENT_TYPES = ['ransomware', 'dataBreach', 'credentialCompromise', 'serviceOutage'] as const;

export interface RunbookForm {
  name: string;
  incident_type: string;
  triggers: TriggerRow[];
  actions: RunbookAction[];
}

const PRESETS: RunbookForm = { name: '', incident_type: 'ransomware', triggers: [EMPTY_TRIGGER], actions: [EMPTY_ACTION] };

/** The actions travel as the JSON text of their rows, the triggers as the JSON object of theirs. */
export function runbookInput(f: RunbookForm, mode: Mode): RegisterInput {
  const input: RegisterInput = { name: f.name.trim(), incident_type: f.incident_type, actions: actionsText(f.actions) };
  const triggers = triggersText(f.triggers);
  if (triggers) input.trigger_conditions = triggers;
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
      triggers: triggerRows(r.trigger_conditions),
      actions: actionRows(r.actions),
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
                    <Tag colour={TONES[r.is_active ? 'green' : 'grey']}>{r.is_active ? t('runbooks.active') : t('runbooks.inactive')}</Tag>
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
                  <ActionList stored={r.actions} />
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
        <RegisterForm
          title={t('runbooks.add')}
          editing={editor.editing !== null}
          required={[f.name, actionsReady(f.actions) ? 'ready' : '']}
          onSave={editor.save}
          onClose={editor.close}
          wide
        >
          <TextInput label={t('runbooks.name')} required value={f.name} onChange={editor.put('name')} />
          <Choice
            label={t('runbooks.incidentType')}
            value={f.incident_type}
            onChange={editor.put('incident_type')}
            options={INCIDENT_TYPES.map((v) => [v, t(`runbooks.types.${v}`)] as const)}
          />
          <TriggerRows rows={f.triggers} onChange={(triggers) => editor.setForm((form) => ({ ...form, triggers }))} />
          <ActionRows rows={f.actions} onChange={(actions) => editor.setForm((form) => ({ ...form, actions }))} />
        </RegisterForm>
      )}
      {editor.deleteQuestion}
    </section>
  );
}

/** A runbook's actions in its list, one line each as they were entered: type, target, text. */
function ActionList({ stored }: { stored: string }) {
  const { t } = useTranslation();
  const rows = actionRows(stored).filter((a) => a.type || a.target || a.text);
  return (
    <div className="mt-1 text-xs text-muted">
      <span>{t('runbooks.actions')}:</span>
      {rows.length === 0 ? (
        <span> {t('runbooks.noActions')}</span>
      ) : (
        <ol className="ml-4 list-decimal" data-testid="runbook-action-list">
          {rows.map((a, i) => (
            <li key={i}>
              {[a.type && <span className="font-medium">{a.type}</span>, a.target && `${t('runbooks.actionTarget')}: ${a.target}`, a.text]
                .filter(Boolean)
                .map((part, j) => (
                  <span key={j}>
                    {j > 0 && ' · '}
                    {part}
                  </span>
                ))}
            </li>
          ))}
        </ol>
      )}
    </div>
  );
}

/** The runbook's trigger conditions, one row each: the condition and the value it takes. */
function TriggerRows({ rows, onChange }: { rows: TriggerRow[]; onChange: (rows: TriggerRow[]) => void }) {
  const { t } = useTranslation();
  const change = (index: number, key: 'key' | 'value', value: string) => onChange(rows.map((row, i) => (i === index ? { ...row, [key]: value } : row)));
  const field = (index: number, key: 'key' | 'value', label: string) => (
    <input className={inputClass} aria-label={`${label} ${index + 1}`} placeholder={label} value={rows[index][key]} onChange={(e) => change(index, key, e.target.value)} />
  );
  return (
    <fieldset className="space-y-2" data-testid="runbook-triggers">
      <legend className="mb-1 text-sm text-muted">{t('runbooks.triggers')}</legend>
      {rows.map((_row, i) => (
        <div key={i} className="grid grid-cols-[12rem_1fr_2rem] items-center gap-2" data-testid="runbook-trigger">
          {field(i, 'key', t('runbooks.triggerKey'))}
          {field(i, 'value', t('runbooks.triggerValue'))}
          <button
            type="button"
            onClick={() => onChange(rows.length > 1 ? rows.filter((_, j) => j !== i) : [{ ...EMPTY_TRIGGER }])}
            aria-label={`${t('runbooks.removeTrigger')} ${i + 1}`}
            title={t('runbooks.removeTrigger')}
            className="rounded p-1 text-muted hover:bg-sidebar hover:text-error"
          >
            <X size={14} aria-hidden="true" />
          </button>
        </div>
      ))}
      <button type="button" onClick={() => onChange([...rows, { ...EMPTY_TRIGGER }])} className="flex items-center gap-1 text-sm text-accent hover:underline">
        <Plus size={14} aria-hidden="true" /> {t('runbooks.addTrigger')}
      </button>
    </fieldset>
  );
}

/** The runbook's actions, one row each: type (required), target and text. */
function ActionRows({ rows, onChange }: { rows: RunbookAction[]; onChange: (rows: RunbookAction[]) => void }) {
  const { t } = useTranslation();
  const change = (index: number, key: 'type' | 'target' | 'text', value: string) =>
    onChange(rows.map((row, i) => (i === index ? { ...row, [key]: value } : row)));
  const field = (index: number, key: 'type' | 'target' | 'text', label: string, required = false) => {
    const name = `${label}${required ? ' *' : ''} ${index + 1}`;
    return (
      <input
        className={inputClass}
        aria-label={name}
        placeholder={label}
        value={rows[index][key]}
        onChange={(e) => change(index, key, e.target.value)}
      />
    );
  };
  return (
    <fieldset className="space-y-2" data-testid="runbook-actions">
      <legend className="mb-1 text-sm text-muted">{t('runbooks.actions')} *</legend>
      <div className="grid grid-cols-[8rem_10rem_1fr_2rem] gap-2 text-xs text-muted" aria-hidden="true">
        <span>{t('runbooks.actionType')} *</span>
        <span>{t('runbooks.actionTarget')}</span>
        <span>{t('runbooks.actionText')}</span>
      </div>
      {rows.map((_row, i) => (
        <div key={i} className="grid grid-cols-[8rem_10rem_1fr_2rem] items-center gap-2" data-testid="runbook-action">
          {field(i, 'type', t('runbooks.actionType'), true)}
          {field(i, 'target', t('runbooks.actionTarget'))}
          {field(i, 'text', t('runbooks.actionText'))}
          <button
            type="button"
            onClick={() => onChange(rows.length > 1 ? rows.filter((_, j) => j !== i) : [{ ...EMPTY_ACTION }])}
            aria-label={`${t('runbooks.removeAction')} ${i + 1}`}
            title={t('runbooks.removeAction')}
            className="rounded p-1 text-muted hover:bg-sidebar hover:text-error"
          >
            <X size={14} aria-hidden="true" />
          </button>
        </div>
      ))}
      <button type="button" onClick={() => onChange([...rows, { ...EMPTY_ACTION }])} className="flex items-center gap-1 text-sm text-accent hover:underline">
        <Plus size={14} aria-hidden="true" /> {t('runbooks.addAction')}
      </button>
    </fieldset>
  );
}
