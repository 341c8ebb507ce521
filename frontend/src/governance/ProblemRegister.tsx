import { AlertOctagon, Plus } from 'lucide-react';
import { useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Choice, ExpandableRow, RegisterAddButton, RegisterForm, RegisterFrame, RowActions, Tag, TextArea, TextInput, cellClass, fieldText, filterRegister, runRegisterChange, toastReadFailure, useRegisterEditor, useRegisterList } from '../components/record';
import { createProblem, deleteProblem, getProblems, updateProblem, type Problem, type RegisterInput } from './api';
import { TONES, commaParts, putOptional, type Mode, type Tone } from './rules';

export const PROBLEM_STATUSES: Record<string, Tone> = { open: 'blue', investigating: 'orange', resolved: 'green', closed: 'grey' };
export const PRIORITIES: Record<string, Tone> = { low: 'grey', normal: 'blue', high: 'orange', urgent: 'red' };

interface ProblemForm {
  title: string;
  description: string;
  priority: string;
  status: string;
  root_cause: string;
  affected_services: string;
  resolution: string;
  resolution_owner: string;
  lessons_learned: string;
  related_ticket_ids: string;
}

const PRESETS: ProblemForm = {
  title: '',
  description: '',
  priority: 'normal',
  status: 'open',
  root_cause: '',
  affected_services: '',
  resolution: '',
  resolution_owner: '',
  lessons_learned: '',
  related_ticket_ids: '',
};

const OPTIONAL = ['description', 'root_cause', 'affected_services', 'resolution', 'resolution_owner', 'lessons_learned', 'related_ticket_ids'] as const;

/** The settings serve no tenant: a new problem carries no `tenant_id`. */
export function problemInput(f: ProblemForm, mode: Mode): RegisterInput {
  const input: RegisterInput = { title: f.title.trim(), priority: f.priority };
  putOptional(input, Object.fromEntries(OPTIONAL.map((k) => [k, f[k]])), mode);
  if (mode === 'update') input.status = f.status;
  return input;
}

/**
 * A create that keeps every typed field: the create command takes no
 * resolution and no lessons learned, so those follow as an update.
 */
export async function createWholeProblem(input: RegisterInput): Promise<Problem> {
  const made = await createProblem(input);
  const rest: RegisterInput = {};
  if (input.resolution !== undefined) rest.resolution = input.resolution;
  if (input.lessons_learned !== undefined) rest.lessons_learned = input.lessons_learned;
  return Object.keys(rest).length ? updateProblem(made.id, rest) : made;
}

export function ProblemRegister() {
  const { t } = useTranslation();
  const onFailure = useMemo(() => toastReadFailure('warning'), []);
  const list = useRegisterList<Problem>('ProblemRegister', getProblems, null, onFailure);
  const [query, setQuery] = useState('');
  const [expanded, setExpanded] = useState<string | null>(null);
  const editor = useRegisterEditor<Problem, ProblemForm>({
    presets: PRESETS,
    form: (p) => ({
      title: p.title,
      priority: p.priority,
      status: p.status,
      ...(Object.fromEntries(OPTIONAL.map((k) => [k, fieldText(p[k])])) as Record<(typeof OPTIONAL)[number], string>),
    }),
    input: problemInput,
    create: createWholeProblem,
    update: updateProblem,
    remove: deleteProblem,
    reload: list.reload,
    onDeleted: (id) => setExpanded((open) => (open === id ? null : open)),
  });
  const f = editor.form;
  const shown = useMemo(() => filterRegister(list.items, query, (p) => [p.title, p.description]), [list.items, query]);
  const changeStatus = (p: Problem, status: string) =>
    runRegisterChange(() => updateProblem(p.id, { status }), list.reload, t('common.saved'));
  const statusLabel = (s: string) => (s in PROBLEM_STATUSES ? t(`problems.statuses.${s}`) : s);
  const priorityLabel = (s: string) => (s in PRIORITIES ? t(`problems.priorities.${s}`) : s);
  const detail = (label: string, text: string | null) =>
    text ? (
      <div>
        <div className="text-xs font-semibold text-muted">{label}</div>
        <p className="whitespace-pre-wrap text-sm">{text}</p>
      </div>
    ) : null;

  return (
    <section data-testid="register-problems">
      <RegisterFrame
        heading={{
          icon: <AlertOctagon size={20} />,
          title: t('problems.title'),
          count: list.items.length,
          action: <RegisterAddButton label={t('problems.add')} onClick={editor.openNew} icon={<Plus size={16} aria-hidden="true" />} />,
        }}
        search={{ value: query, onChange: setQuery }}
        loading={list.loading}
        empty={shown.length === 0}
        emptyText={t('problems.empty')}
        columns={
          <tr>
            <th className={cellClass} aria-label={t('problems.expand')} />
            <th className={cellClass}>{t('problems.problemTitle')}</th>
            <th className={cellClass}>{t('problems.status')}</th>
            <th className={cellClass}>{t('problems.priority')}</th>
            <th className={cellClass}>{t('problems.resolutionOwner')}</th>
            <th className={cellClass}>{t('problems.actions')}</th>
          </tr>
        }
      >
        {shown.map((p) => {
          const tickets = commaParts(p.related_ticket_ids);
          return (
            <ExpandableRow
              key={p.id}
              open={expanded === p.id}
              onToggle={() => setExpanded(expanded === p.id ? null : p.id)}
              label={t('problems.expand')}
              colSpan={6}
              detail={
                <div className="space-y-2 bg-sidebar/40 p-3" data-testid="problem-details">
                  {detail(t('problems.rootCause'), p.root_cause)}
                  {detail(t('problems.affectedServices'), p.affected_services)}
                  {detail(t('problems.resolution'), p.resolution)}
                  {detail(t('problems.lessonsLearned'), p.lessons_learned)}
                  {tickets.length > 0 && (
                    <div>
                      <div className="text-xs font-semibold text-muted">{t('problems.relatedTickets')}</div>
                      <span className="flex flex-wrap gap-1">
                        {tickets.map((id) => (
                          <span key={id} className="rounded bg-surface px-2 py-0.5 font-mono text-xs" data-testid="problem-ticket">
                            {id}
                          </span>
                        ))}
                      </span>
                    </div>
                  )}
                </div>
              }
            >
              <td className={cellClass}>
                <div className="font-medium">{p.title}</div>
                {p.description && <div className="text-xs text-muted">{p.description}</div>}
              </td>
              <td className={cellClass}>
                <select
                  aria-label={t('problems.status')}
                  value={p.status}
                  onChange={(e) => void changeStatus(p, e.target.value)}
                  className="rounded border border-line bg-surface px-1 py-0.5 text-xs"
                  style={{ color: TONES[PROBLEM_STATUSES[p.status] ?? 'grey'] }}
                  data-testid="problem-status"
                >
                  {!(p.status in PROBLEM_STATUSES) && <option value={p.status}>{p.status}</option>}
                  {Object.keys(PROBLEM_STATUSES).map((s) => (
                    <option key={s} value={s}>
                      {statusLabel(s)}
                    </option>
                  ))}
                </select>
              </td>
              <td className={cellClass}>
                <Tag colour={TONES[PRIORITIES[p.priority] ?? 'grey']}>{priorityLabel(p.priority)}</Tag>
              </td>
              <td className={cellClass}>{p.resolution_owner || '-'}</td>
              <td className={cellClass}>
                <RowActions onEdit={() => editor.openEdit(p)} onDelete={() => editor.askDelete(p)} />
              </td>
            </ExpandableRow>
          );
        })}
      </RegisterFrame>
      {editor.open && (
        <RegisterForm title={t('problems.add')} editing={editor.editing !== null} required={[f.title]} onSave={editor.save} onClose={editor.close} wide>
          <TextInput label={t('problems.problemTitle')} required value={f.title} onChange={editor.put('title')} />
          <TextArea label={t('problems.description')} value={f.description} onChange={editor.put('description')} />
          <div className="grid grid-cols-2 gap-3">
            <Choice
              label={t('problems.priority')}
              value={f.priority}
              onChange={editor.put('priority')}
              options={Object.keys(PRIORITIES).map((v) => [v, priorityLabel(v)] as const)}
            />
            {editor.editing && (
              <Choice
                label={t('problems.status')}
                value={f.status}
                onChange={editor.put('status')}
                options={Object.keys(PROBLEM_STATUSES).map((v) => [v, statusLabel(v)] as const)}
              />
            )}
          </div>
          <TextArea label={t('problems.rootCause')} value={f.root_cause} onChange={editor.put('root_cause')} />
          <TextInput label={t('problems.affectedServices')} value={f.affected_services} onChange={editor.put('affected_services')} />
          <TextArea label={t('problems.resolution')} value={f.resolution} onChange={editor.put('resolution')} />
          <TextInput label={t('problems.resolutionOwner')} value={f.resolution_owner} onChange={editor.put('resolution_owner')} />
          <TextArea label={t('problems.lessonsLearned')} value={f.lessons_learned} onChange={editor.put('lessons_learned')} />
          <TextInput
            label={`${t('problems.relatedTickets')}${t('problems.relatedTicketsHint')}`}
            value={f.related_ticket_ids}
            onChange={editor.put('related_ticket_ids')}
          />
        </RegisterForm>
      )}
      {editor.deleteQuestion}
    </section>
  );
}
