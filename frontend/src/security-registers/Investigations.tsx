import { ClipboardCheck, ListChecks, Pencil, Plus } from 'lucide-react';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ActionDialog, DeleteButton, RegisterForm, RegisterFrame, RegisterHeading, SubTabs, Tag, buttonClass, fieldLabel, formatRegisterDateTime, inputClass, runRegisterChange, useRegisterList, warnReadFailure } from '../components/record';
import {
  calculateInvestigationScore,
  createInvestigationChecklist,
  createInvestigationValidation,
  deleteInvestigationChecklist,
  getInvestigationChecklists,
  getInvestigationValidations,
  updateInvestigationChecklist,
  type InvestigationChecklist,
  type InvestigationScore,
  type InvestigationValidation,
} from './api';
import { completedText, itemsOf, itemsText, scoreStatus, STATUS_TONE } from './investigation-rules';
import { textOrNull, toned } from './security-view';

type Sub = 'checklists' | 'validations';

interface ChecklistForm {
  name: string;
  description: string;
  items: string;
  template: boolean;
}

const EMPTY_FORM: ChecklistForm = { name: '', description: '', items: '', template: false };

const formOf = (c: InvestigationChecklist): ChecklistForm => ({
  name: c.name,
  description: c.description ?? '',
  items: itemsOf(c.checklist_items).join('\n'),
  template: c.is_template,
});

/** Investigation checklists, the runs through them and their scores. */
export function Investigations() {
  const { t } = useTranslation();
  const [sub, setSub] = useState<Sub>('checklists');
  const [editing, setEditing] = useState<InvestigationChecklist | 'new' | null>(null);
  const [running, setRunning] = useState<InvestigationChecklist | null>(null);
  const checklists = useRegisterList<InvestigationChecklist>('InvestigationChecklists', () => getInvestigationChecklists(), null, warnReadFailure);
  const validations = useRegisterList<InvestigationValidation>('InvestigationValidations', () => getInvestigationValidations(), null, warnReadFailure);

  return (
    <section data-testid="investigations">
      <RegisterHeading
        icon={<ListChecks size={20} />}
        title={t('investigations.title')}
        action={
          sub === 'checklists' && (
            <button type="button" onClick={() => setEditing('new')} className={buttonClass}>
              <Plus size={16} aria-hidden="true" />
              {t('investigations.create')}
            </button>
          )
        }
      />
      <SubTabs
        tabs={[
          ['checklists', t('investigations.tabs.checklists')],
          ['validations', t('investigations.tabs.validations')],
        ]}
        active={sub}
        onChoose={setSub}
      />
      {sub === 'checklists' ? (
        <RegisterFrame loading={checklists.loading} empty={checklists.items.length === 0} emptyText={t('investigations.noChecklists')}>
          <ul className="space-y-2">
            {checklists.items.map((c) => (
              <ChecklistCard
                key={c.id}
                checklist={c}
                onEdit={() => setEditing(c)}
                onRun={() => setRunning(c)}
                onDelete={() => runRegisterChange(() => deleteInvestigationChecklist(c.id), checklists.reload, t('common.saved'))}
              />
            ))}
          </ul>
        </RegisterFrame>
      ) : (
        <Validations list={validations.items} loading={validations.loading} checklists={checklists.items} reload={validations.reload} />
      )}
      {editing && (
        <ChecklistEditor checklist={editing === 'new' ? null : editing} onClose={() => setEditing(null)} reload={checklists.reload} />
      )}
      {running && (
        <RunDialog
          checklist={running}
          onClose={() => setRunning(null)}
          onDone={() => {
            void validations.reload();
            setSub('validations');
          }}
        />
      )}
    </section>
  );
}

function ChecklistCard({ checklist, onEdit, onRun, onDelete }: {
  checklist: InvestigationChecklist;
  onEdit: () => void;
  onRun: () => void;
  onDelete: () => Promise<unknown>;
}) {
  const { t } = useTranslation();
  const items = itemsOf(checklist.checklist_items);
  return (
    <li className="rounded-lg border border-line bg-surface p-3" data-testid="investigation-checklist" data-name={checklist.name}>
      <div className="flex items-start justify-between gap-2">
        <div className="min-w-0">
          <div className="flex flex-wrap items-center gap-2">
            <span className="font-medium">{checklist.name}</span>
            {checklist.is_template && <Tag {...toned('blue')}>{t('investigations.template')}</Tag>}
            <span className="text-xs text-muted">{t('investigations.itemCount', { count: items.length })}</span>
          </div>
          {checklist.description && <p className="mt-1 text-sm text-muted">{checklist.description}</p>}
          {items.length > 0 && (
            <ul className="mt-2 list-disc pl-5 text-sm">
              {items.map((item, i) => (
                <li key={i}>{item}</li>
              ))}
            </ul>
          )}
        </div>
        <div className="flex shrink-0 items-center gap-1">
          <button type="button" className="rounded border border-line px-2 py-1 text-xs hover:bg-sidebar" onClick={onRun}>
            {t('investigations.run')}
          </button>
          <button type="button" className="rounded p-1 text-muted hover:text-fg" aria-label={t('common.edit')} title={t('common.edit')} onClick={onEdit}>
            <Pencil size={16} aria-hidden="true" />
          </button>
          <DeleteButton onDelete={onDelete} />
        </div>
      </div>
    </li>
  );
}

function ChecklistEditor({ checklist, onClose, reload }: { checklist: InvestigationChecklist | null; onClose: () => void; reload: () => Promise<void> }) {
  const { t } = useTranslation();
  const [form, setForm] = useState<ChecklistForm>(checklist ? formOf(checklist) : EMPTY_FORM);
  const save = async () => {
    // A new checklist without a description keeps none; an edit may empty it (the vault cannot set it back to none).
    const description = form.description.trim();
    const input = {
      name: form.name.trim(),
      ...(checklist || description ? { description } : {}),
      checklist_items: itemsText(form.items),
      is_template: form.template,
    };
    const done = await runRegisterChange(
      () => (checklist ? updateInvestigationChecklist(checklist.id, input) : createInvestigationChecklist(input)),
      reload,
      t('common.saved'),
    );
    if (done) onClose();
  };
  return (
    <RegisterForm
      title={t('investigations.create')}
      editing={checklist !== null}
      required={[form.name]}
      testId="investigation-form"
      onClose={onClose}
      onSave={save}
    >
      <input
        value={form.name}
        onChange={(e) => setForm({ ...form, name: e.target.value })}
        placeholder={fieldLabel(t('investigations.name'), true)}
        aria-label={t('investigations.name')}
        className={inputClass}
      />
      <textarea
        value={form.description}
        onChange={(e) => setForm({ ...form, description: e.target.value })}
        placeholder={t('investigations.description')}
        aria-label={t('investigations.description')}
        rows={2}
        className={inputClass}
      />
      <textarea
        value={form.items}
        onChange={(e) => setForm({ ...form, items: e.target.value })}
        placeholder={t('investigations.itemsHint')}
        aria-label={t('investigations.items')}
        rows={5}
        className={inputClass}
      />
      <label className="flex items-center gap-2 text-sm">
        <input type="checkbox" checked={form.template} onChange={(e) => setForm({ ...form, template: e.target.checked })} />
        {t('investigations.isTemplate')}
      </label>
    </RegisterForm>
  );
}

function RunDialog({ checklist, onClose, onDone }: { checklist: InvestigationChecklist; onClose: () => void; onDone: () => void }) {
  const { t } = useTranslation();
  const items = itemsOf(checklist.checklist_items);
  const [done, setDone] = useState<Set<number>>(new Set());
  const [ticketId, setTicketId] = useState('');
  const [notes, setNotes] = useState('');
  const record = async () =>
    runRegisterChange(
      () => createInvestigationValidation(checklist.id, textOrNull(ticketId), completedText(items, done), textOrNull(notes)),
      async () => onDone(),
      t('common.saved'),
    );
  return (
    <ActionDialog title={`${t('investigations.run')}: ${checklist.name}`} testId="investigation-run" actionLabel={t('investigations.record')} onClose={onClose} onAction={record}>
      {items.length === 0 ? (
        <p className="text-sm text-muted">{t('investigations.noItems')}</p>
      ) : (
        <ul className="space-y-1">
          {items.map((item, i) => (
            <li key={i}>
              <label className="flex items-center gap-2 text-sm">
                <input
                  type="checkbox"
                  checked={done.has(i)}
                  onChange={(e) => {
                    const next = new Set(done);
                    if (e.target.checked) next.add(i);
                    else next.delete(i);
                    setDone(next);
                  }}
                />
                {item}
              </label>
            </li>
          ))}
        </ul>
      )}
      <input value={ticketId} onChange={(e) => setTicketId(e.target.value)} placeholder={t('investigations.ticket')} aria-label={t('investigations.ticket')} className={inputClass} />
      <textarea value={notes} onChange={(e) => setNotes(e.target.value)} placeholder={t('investigations.notes')} aria-label={t('investigations.notes')} rows={2} className={inputClass} />
    </ActionDialog>
  );
}

function Validations({ list, loading, checklists, reload }: {
  list: InvestigationValidation[];
  loading: boolean;
  checklists: InvestigationChecklist[];
  reload: () => Promise<void>;
}) {
  const { t, i18n } = useTranslation();
  // The status word of the last calculation of each run; before one, the stored score's band.
  const [scores, setScores] = useState<Record<string, InvestigationScore>>({});
  const nameOf = (id: string) => checklists.find((c) => c.id === id)?.name ?? id;
  const calculate = async (v: InvestigationValidation) => {
    await runRegisterChange(
      async () => {
        const score = await calculateInvestigationScore(v.id);
        setScores((s) => ({ ...s, [v.id]: score }));
      },
      reload,
      t('investigations.calculated'),
    );
  };
  return (
    <RegisterFrame loading={loading} empty={list.length === 0} emptyText={t('investigations.noValidations')}>
      <ul className="space-y-2">
        {list.map((v) => {
          const score = scores[v.id];
          const percent = score?.score_percent ?? v.score_percent;
          const status = score?.status ?? scoreStatus(v.score_percent, v.total_items);
          return (
            <li key={v.id} className="flex items-start gap-3 rounded-lg border border-line bg-surface p-3" data-testid="investigation-validation">
              <ClipboardCheck size={18} className="mt-0.5 text-accent" aria-hidden="true" />
              <div className="min-w-0 flex-1">
                <div className="flex flex-wrap items-center gap-2">
                  <span className="font-medium">{nameOf(v.checklist_id)}</span>
                  <Tag {...toned(STATUS_TONE[status])}>{t(`investigations.status.${status}`)}</Tag>
                  <span className="text-sm" data-testid="investigation-score">
                    {t('investigations.score', { percent, done: v.completed_count, total: v.total_items })}
                  </span>
                </div>
                <p className="mt-1 flex flex-wrap gap-3 text-xs text-muted">
                  <span>{formatRegisterDateTime(v.created_at, i18n.language, 'local')}</span>
                  {v.ticket_id && <span>{`${t('investigations.ticket')}: ${v.ticket_id}`}</span>}
                </p>
                {itemsOf(v.completed_items).length > 0 && <p className="mt-1 text-sm">{itemsOf(v.completed_items).join(', ')}</p>}
                {v.notes && <p className="mt-1 text-sm text-muted">{v.notes}</p>}
              </div>
              <button type="button" className="rounded border border-line px-2 py-1 text-xs hover:bg-sidebar" onClick={() => void calculate(v)}>
                {t('investigations.calculate')}
              </button>
            </li>
          );
        })}
      </ul>
    </RegisterFrame>
  );
}
