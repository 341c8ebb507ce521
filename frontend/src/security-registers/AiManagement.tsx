import { AlertTriangle, Bot, ChevronDown, ChevronRight, Pencil, Plus, Trash2 } from 'lucide-react';
import { useCallback, useEffect, useState, type Dispatch, type SetStateAction } from 'react';
import { useTranslation } from 'react-i18next';
import { ActionDialog, Card, DeleteButton, Labelled, RegisterEmpty, RegisterForm, RegisterFrame, RegisterHeading, RegisterLoading, SubTabs, Tag, Td, Th, TintText, VirtualTableBody, buttonClass, errorText, fieldLabel, formatRegisterDateTime, inputClass, runRegisterChange, useRegisterList, warnReadFailure } from '../components/record';
import { toast } from '../lib/toast';
import {
  createAiRiskAssessment,
  createAiSystem,
  deleteAiRiskAssessment,
  deleteAiSystem,
  getAiDecisions,
  getAiGovernanceSummary,
  getAiRiskAssessments,
  getAiSystems,
  overrideAiDecision,
  type AiDecision,
  type AiGovernanceSummary,
  type AiRiskAssessment,
  type AiSystem,
} from './api';
import { AiSystemEditDialog, DecisionDialog } from './AiRecordDialogs';
import { aiRiskTone, confidenceTone, countTone, governanceCards, levelTone, textOrNull, toned, wholeNumber, wholePercent } from './security-view';

type Sub = 'systems' | 'decisions' | 'governance';

const RISK_LEVELS = ['minimal', 'low', 'medium', 'high', 'critical'] as const;
const CARD_DECISIONS = 20;
const TABLE_DECISIONS = 100;

/** The register of AI systems with their decisions, risk assessments and the governance summary. */
export function AiManagement() {
  const { t } = useTranslation();
  const [sub, setSub] = useState<Sub>('systems');
  const [registering, setRegistering] = useState(false);
  // The systems read on the first sub-tab name the systems of the decisions table.
  const [names, setNames] = useState<Map<string, string>>(new Map());
  // The open card and what every card opened during this visit has read.
  const opened = useState<string | null>(null);
  const cards = useState<Record<string, OpenCard>>({});
  const [openId] = opened;
  const setCards = cards[1];
  // An override in the decisions table also renews the open card's decisions.
  const renewOpenCard = async () => {
    if (!openId) return;
    try {
      const decisions = await getAiDecisions(openId, CARD_DECISIONS);
      setCards((c) => ({ ...c, [openId]: { decisions, assessments: c[openId]?.assessments ?? [] } }));
    } catch (failure) {
      toast('warning', errorText(failure));
    }
  };
  return (
    <section data-testid="ai-management">
      <RegisterHeading
        icon={<Bot size={20} />}
        title={t('aiManagement.title')}
        action={
          sub === 'systems' && (
            <button type="button" onClick={() => setRegistering(true)} className={buttonClass}>
              <Plus size={16} aria-hidden="true" />
              {t('aiManagement.register')}
            </button>
          )
        }
      />
      <SubTabs
        tabs={[
          ['systems', t('aiManagement.tabs.systems')],
          ['decisions', t('aiManagement.tabs.decisions')],
          ['governance', t('aiManagement.tabs.governance')],
        ]}
        active={sub}
        onChoose={setSub}
      />
      {sub === 'systems' && <Systems registering={registering} onCloseForm={() => setRegistering(false)} onRead={setNames} opened={opened} cards={cards} />}
      {sub === 'decisions' && <Decisions names={names} onOverridden={renewOpenCard} />}
      {sub === 'governance' && <Governance />}
    </section>
  );
}

interface OpenCard {
  decisions: AiDecision[];
  assessments: AiRiskAssessment[];
}

const SYSTEM_PRESET = { name: '', purpose: '', modelType: '', provider: '', version: '', riskLevel: 'low', oversight: true };
const ASSESSMENT_PRESET = { category: '', description: '', probability: '3', impact: '3', mitigation: '' };
// An unreadable or zero probability or impact is sent as 3.
const notZero = (n: number) => n !== 0;

type Held<T> = [T, Dispatch<SetStateAction<T>>];

interface SystemsProps {
  registering: boolean;
  onCloseForm: () => void;
  onRead: (names: Map<string, string>) => void;
  opened: Held<string | null>;
  cards: Held<Record<string, OpenCard>>;
}

function Systems({ registering, onCloseForm, onRead, opened, cards: held }: SystemsProps) {
  const { t } = useTranslation();
  const read = useCallback(async () => {
    const systems = await getAiSystems();
    if (Array.isArray(systems)) onRead(new Map(systems.map((s) => [s.id, s.name])));
    return systems;
  }, [onRead]);
  const list = useRegisterList<AiSystem>('AiSystems', read, null, warnReadFailure);
  const [openId, setOpenId] = opened;
  const [cards, setCards] = held;
  const [form, setForm] = useState(SYSTEM_PRESET);
  const [overriding, setOverriding] = useState<AiDecision | null>(null);
  const [assessing, setAssessing] = useState<string | null>(null);
  const [assessment, setAssessment] = useState(ASSESSMENT_PRESET);
  const [editing, setEditing] = useState<AiSystem | null>(null);
  const [deciding, setDeciding] = useState<AiSystem | null>(null);

  const readDecisions = async (id: string) => {
    const decisions = await getAiDecisions(id, CARD_DECISIONS);
    setCards((c) => ({ ...c, [id]: { decisions, assessments: c[id]?.assessments ?? [] } }));
  };
  const readAssessments = async (id: string) => {
    const assessments = await getAiRiskAssessments(id);
    setCards((c) => ({ ...c, [id]: { decisions: c[id]?.decisions ?? [], assessments } }));
  };
  const warned = (read: Promise<void>) =>
    read.catch((failure: unknown) => {
      toast('warning', errorText(failure));
    });

  const toggle = (id: string) => {
    if (openId === id) {
      setOpenId(null);
      return;
    }
    setOpenId(id);
    void Promise.all([warned(readDecisions(id)), warned(readAssessments(id))]);
  };

  const saveSystem = async () => {
    const done = await runRegisterChange(
      () =>
        createAiSystem({
          name: form.name.trim(),
          purpose: form.purpose.trim(),
          modelType: textOrNull(form.modelType),
          provider: textOrNull(form.provider),
          version: textOrNull(form.version),
          riskLevel: form.riskLevel,
          humanOversightRequired: form.oversight,
        }),
      list.reload,
      t('common.saved'),
    );
    if (done) setForm(SYSTEM_PRESET);
    return done;
  };

  const saveAssessment = async () => {
    if (!assessing) return false;
    const id = assessing;
    const done = await runRegisterChange(
      () =>
        createAiRiskAssessment({
          aiSystemId: id,
          riskCategory: assessment.category.trim(),
          riskDescription: textOrNull(assessment.description),
          probability: wholeNumber(assessment.probability, 3, notZero),
          impact: wholeNumber(assessment.impact, 3, notZero),
          mitigation: textOrNull(assessment.mitigation),
        }),
      () => warned(readAssessments(id)),
      t('common.saved'),
    );
    if (done) setAssessment(ASSESSMENT_PRESET);
    return done;
  };

  return (
    <div data-testid="ai-systems">
      <RegisterFrame loading={list.loading} empty={list.items.length === 0} emptyText={t('aiManagement.noSystems')}>
        <ul className="space-y-2">
          {list.items.map((s) => {
            const open = openId === s.id;
            const card = cards[s.id];
            return (
              <li key={s.id} data-testid="ai-system" data-id={s.id} className="rounded-lg border border-line bg-surface">
                <div role="button" tabIndex={0} onClick={() => toggle(s.id)} onKeyDown={(e) => e.key === 'Enter' && toggle(s.id)} className="flex cursor-pointer items-start gap-3 p-3">
                  {open ? <ChevronDown size={18} aria-hidden="true" /> : <ChevronRight size={18} aria-hidden="true" />}
                  <div className="min-w-0 flex-1">
                    <div className="flex flex-wrap items-center gap-2">
                      <span className="font-medium">{s.name}</span>
                      <Tag {...toned(levelTone(s.risk_level))}>{t(`aiManagement.riskLevels.${s.risk_level}`, { defaultValue: s.risk_level })}</Tag>
                      <Tag {...toned(s.is_active ? 'green' : 'grey')}>{s.is_active ? t('aiManagement.active') : t('aiManagement.inactive')}</Tag>
                      {s.human_oversight_required && <Tag {...toned('blue')}>{t('aiManagement.humanOversight')}</Tag>}
                    </div>
                    <p className="mt-1 text-sm text-muted">{s.purpose}</p>
                    <p className="mt-1 flex gap-3 text-xs text-muted">
                      {s.model_type && <span>{s.model_type}</span>}
                      {s.provider && <span>{s.provider}</span>}
                      {s.version && <span>{`v${s.version}`}</span>}
                    </p>
                  </div>
                  <button
                    type="button"
                    title={t('common.edit')}
                    aria-label={t('common.edit')}
                    onClick={(e) => {
                      e.stopPropagation();
                      setEditing(s);
                    }}
                    className="rounded p-1 text-muted hover:text-accent"
                  >
                    <Pencil size={16} aria-hidden="true" />
                  </button>
                  <DeleteButton onDelete={() => runRegisterChange(() => deleteAiSystem(s.id), list.reload, t('common.saved'))} />
                </div>
                {open && (
                  <div className="grid gap-4 border-t border-line p-3 md:grid-cols-2" data-testid="ai-system-details">
                    <div>
                      <div className="mb-2 flex items-center justify-between">
                        <h4 className="text-sm font-medium">{t('aiManagement.lastDecisions')}</h4>
                        <button type="button" title={t('aiRecords.logDecision')} aria-label={t('aiRecords.logDecision')} onClick={() => setDeciding(s)} className="rounded p-1 text-muted hover:text-accent">
                          <Plus size={16} aria-hidden="true" />
                        </button>
                      </div>
                      {!card || card.decisions.length === 0 ? (
                        <p className="text-sm text-muted">{t('aiManagement.noDecisions')}</p>
                      ) : (
                        <ul className="space-y-1">
                          {card.decisions.map((d) => (
                            <li key={d.id} data-testid="ai-card-decision" className="rounded border border-line p-2 text-sm">
                              <div className="flex items-center gap-2">
                                <span className="font-medium">{d.decision_type}</span>
                                {typeof d.confidence_score === 'number' && <span className="text-xs text-muted">{wholePercent(d.confidence_score)}</span>}
                                {d.was_overridden ? (
                                  <Tag {...toned('orange')}>{t('aiManagement.overridden')}</Tag>
                                ) : (
                                  <button type="button" onClick={() => setOverriding(d)} className="ml-auto text-xs text-accent hover:underline">
                                    {t('aiManagement.override')}
                                  </button>
                                )}
                              </div>
                              {d.output_summary && <p className="text-xs text-muted">{d.output_summary}</p>}
                              <OverrideReason decision={d} />
                            </li>
                          ))}
                        </ul>
                      )}
                    </div>
                    <div>
                      <div className="mb-2 flex items-center justify-between">
                        <h4 className="text-sm font-medium">{t('aiManagement.riskAssessments')}</h4>
                        <button type="button" title={t('aiManagement.addAssessment')} aria-label={t('aiManagement.addAssessment')} onClick={() => setAssessing(s.id)} className="rounded p-1 text-muted hover:text-accent">
                          <Plus size={16} aria-hidden="true" />
                        </button>
                      </div>
                      {!card || card.assessments.length === 0 ? (
                        <p className="text-sm text-muted">{t('aiManagement.noAssessments')}</p>
                      ) : (
                        <ul className="space-y-1">
                          {card.assessments.map((a) => (
                            <li key={a.id} data-testid="ai-risk-assessment" className="flex items-start gap-2 rounded border border-line p-2 text-sm">
                              <TintText {...toned(aiRiskTone(a.probability, a.impact))}>
                                <AlertTriangle size={16} aria-hidden="true" />
                              </TintText>
                              <div className="min-w-0 flex-1">
                                <p className="font-medium">{a.risk_category}</p>
                                <p className="text-xs text-muted">{`P:${a.probability} x I:${a.impact} = ${a.probability * a.impact}`}</p>
                                {a.risk_description && <p className="text-xs text-muted">{a.risk_description}</p>}
                              </div>
                              <button
                                type="button"
                                title={t('common.delete')}
                                aria-label={t('common.delete')}
                                onClick={() => void runRegisterChange(() => deleteAiRiskAssessment(a.id), () => warned(readAssessments(s.id)), t('common.saved'))}
                                className="rounded p-1 text-muted hover:text-error"
                              >
                                <Trash2 size={14} aria-hidden="true" />
                              </button>
                            </li>
                          ))}
                        </ul>
                      )}
                    </div>
                  </div>
                )}
              </li>
            );
          })}
        </ul>
      </RegisterFrame>
      {registering && (
        <RegisterForm
          title={t('aiManagement.register')}
          editing={false}
          required={[form.name, form.purpose]}
          testId="ai-system-form"
          onClose={onCloseForm}
          onSave={async () => (await saveSystem()) && onCloseForm()}
        >
          <Labelled label={fieldLabel(t('aiManagement.name'), true)}>
            <input value={form.name} onChange={(e) => setForm({ ...form, name: e.target.value })} placeholder={fieldLabel(t('aiManagement.name'), true)} className={inputClass} />
          </Labelled>
          <Labelled label={fieldLabel(t('aiManagement.purpose'), true)}>
            <input value={form.purpose} onChange={(e) => setForm({ ...form, purpose: e.target.value })} placeholder={fieldLabel(t('aiManagement.purpose'), true)} className={inputClass} />
          </Labelled>
          <div className="grid grid-cols-3 gap-2">
            <Labelled label={t('aiManagement.modelType')}>
              <input value={form.modelType} onChange={(e) => setForm({ ...form, modelType: e.target.value })} placeholder={t('aiManagement.modelType')} className={inputClass} />
            </Labelled>
            <Labelled label={t('aiManagement.provider')}>
              <input value={form.provider} onChange={(e) => setForm({ ...form, provider: e.target.value })} placeholder={t('aiManagement.provider')} className={inputClass} />
            </Labelled>
            <Labelled label={t('aiManagement.version')}>
              <input value={form.version} onChange={(e) => setForm({ ...form, version: e.target.value })} placeholder={t('aiManagement.version')} className={inputClass} />
            </Labelled>
          </div>
          <Labelled label={t('aiManagement.riskLevel')}>
            <select value={form.riskLevel} onChange={(e) => setForm({ ...form, riskLevel: e.target.value })} className={inputClass}>
              {RISK_LEVELS.map((level) => (
                <option key={level} value={level}>
                  {t(`aiManagement.riskLevels.${level}`)}
                </option>
              ))}
            </select>
          </Labelled>
          <label className="flex items-center gap-2 text-sm">
            <input type="checkbox" checked={form.oversight} onChange={(e) => setForm({ ...form, oversight: e.target.checked })} />
            {t('aiManagement.humanOversight')}
          </label>
        </RegisterForm>
      )}
      {assessing && (
        <RegisterForm
          title={t('aiManagement.addAssessment')}
          editing={false}
          required={[assessment.category]}
          testId="ai-risk-form"
          onClose={() => setAssessing(null)}
          onSave={async () => (await saveAssessment()) && setAssessing(null)}
        >
          <Labelled label={fieldLabel(t('aiManagement.riskCategory'), true)}>
            <input value={assessment.category} onChange={(e) => setAssessment({ ...assessment, category: e.target.value })} placeholder={fieldLabel(t('aiManagement.riskCategory'), true)} className={inputClass} />
          </Labelled>
          <Labelled label={t('aiManagement.riskDescription')}>
            <textarea value={assessment.description} onChange={(e) => setAssessment({ ...assessment, description: e.target.value })} placeholder={t('aiManagement.riskDescription')} rows={2} className={inputClass} />
          </Labelled>
          <div className="grid grid-cols-2 gap-2">
            <Labelled label={`${t('aiManagement.probability')}${t('aiManagement.scale')}`}>
              <input type="number" min={1} max={5} value={assessment.probability} onChange={(e) => setAssessment({ ...assessment, probability: e.target.value })} className={inputClass} />
            </Labelled>
            <Labelled label={`${t('aiManagement.impact')}${t('aiManagement.scale')}`}>
              <input type="number" min={1} max={5} value={assessment.impact} onChange={(e) => setAssessment({ ...assessment, impact: e.target.value })} className={inputClass} />
            </Labelled>
          </div>
          <Labelled label={t('aiManagement.mitigation')}>
            <input value={assessment.mitigation} onChange={(e) => setAssessment({ ...assessment, mitigation: e.target.value })} placeholder={t('aiManagement.mitigation')} className={inputClass} />
          </Labelled>
        </RegisterForm>
      )}
      {editing && (
        <AiSystemEditDialog
          tenantId=""
          record={editing}
          onClose={() => setEditing(null)}
          onSaved={() => {
            setEditing(null);
            void list.reload();
          }}
        />
      )}
      {deciding && <DecisionDialog system={deciding} onClose={() => setDeciding(null)} onDone={() => warned(readDecisions(deciding.id))} />}
      {overriding && (
        <OverrideDialog
          decision={overriding}
          onClose={() => setOverriding(null)}
          onDone={() => (openId ? warned(readDecisions(openId)) : Promise.resolve())}
        />
      )}
    </div>
  );
}

/** "Entscheidung überschreiben": the reason is required. */
function OverrideDialog({ decision, onClose, onDone }: { decision: AiDecision; onClose: () => void; onDone: () => Promise<void> }) {
  const { t } = useTranslation();
  const [reason, setReason] = useState('');
  return (
    <ActionDialog
      title={t('aiManagement.overrideTitle')}
      testId="ai-override-form"
      actionLabel={t('aiManagement.override')}
      required={[reason]}
      onClose={onClose}
      onAction={() => runRegisterChange(() => overrideAiDecision(decision.id, reason.trim()), onDone, t('common.saved'))}
    >
      <Labelled label={fieldLabel(t('aiManagement.reason'), true)}>
        <textarea value={reason} onChange={(e) => setReason(e.target.value)} placeholder={fieldLabel(t('aiManagement.reason'), true)} rows={3} className={inputClass} />
      </Labelled>
    </ActionDialog>
  );
}

/** Why a person overrode the decision, where they did. */
function OverrideReason({ decision }: { decision: AiDecision }) {
  const { t } = useTranslation();
  if (!decision.was_overridden || !decision.override_reason) return null;
  return (
    <p className="mt-0.5 text-xs text-muted" data-testid="ai-override-reason">
      {t('aiManagement.overrideReasonShown', { reason: decision.override_reason })}
    </p>
  );
}

function Decisions({ names, onOverridden }: { names: Map<string, string>; onOverridden: () => Promise<void> }) {
  const { t, i18n } = useTranslation();
  const list = useRegisterList<AiDecision>('AiDecisions', () => getAiDecisions(null, TABLE_DECISIONS), null, warnReadFailure);
  const [overriding, setOverriding] = useState<AiDecision | null>(null);
  return (
    <div data-testid="ai-decisions">
      <RegisterFrame loading={list.loading} empty={list.items.length === 0} emptyText={t('aiManagement.noDecisions')}>
        <table className="w-full text-sm">
          <thead>
            <tr>
              <Th>{t('aiManagement.decisionType')}</Th>
              <Th>{t('aiManagement.system')}</Th>
              <Th>{t('aiManagement.confidence')}</Th>
              <Th>{t('aiManagement.output')}</Th>
              <Th>{t('aiManagement.status')}</Th>
              <Th>{t('aiManagement.date')}</Th>
              <Th />
            </tr>
          </thead>
          <VirtualTableBody>
            {list.items.map((d) => (
              <tr key={d.id} data-testid="ai-decision" className="border-t border-line">
                <Td>{d.decision_type}</Td>
                <Td>{names.get(d.ai_system_id) ?? d.ai_system_id.slice(0, 8)}</Td>
                <Td>{typeof d.confidence_score === 'number' ? <TintText {...toned(confidenceTone(d.confidence_score))}>{wholePercent(d.confidence_score)}</TintText> : '-'}</Td>
                <Td className="max-w-xs truncate">{d.output_summary || '-'}</Td>
                <Td>
                  {d.was_overridden ? <Tag {...toned('orange')}>{t('aiManagement.overridden')}</Tag> : <Tag {...toned('green')}>{t('aiManagement.accepted')}</Tag>}
                  <OverrideReason decision={d} />
                </Td>
                <Td>{formatRegisterDateTime(d.created_at, i18n.language)}</Td>
                <Td>
                  {!d.was_overridden && (
                    <button type="button" onClick={() => setOverriding(d)} className="text-xs text-accent hover:underline">
                      {t('aiManagement.override')}
                    </button>
                  )}
                </Td>
              </tr>
            ))}
          </VirtualTableBody>
        </table>
      </RegisterFrame>
      {overriding && (
        <OverrideDialog
          decision={overriding}
          onClose={() => setOverriding(null)}
          onDone={async () => {
            await Promise.all([list.reload(), onOverridden()]);
          }}
        />
      )}
    </div>
  );
}

function Governance() {
  const { t } = useTranslation();
  const [summary, setSummary] = useState<AiGovernanceSummary | null | undefined>(undefined);
  useEffect(() => {
    getAiGovernanceSummary()
      .then((s) => setSummary(s ?? null))
      .catch((failure: unknown) => {
        toast('warning', errorText(failure));
        setSummary(null);
      });
  }, []);
  if (summary === undefined) return <RegisterLoading />;
  if (summary === null) return <RegisterEmpty text={t('aiManagement.noData')} />;
  const cards = governanceCards(summary);
  return (
    <div data-testid="ai-governance">
      {cards.needsReview > 0 && (
        <div className="mb-3 flex items-center gap-2 rounded-lg border border-warning p-3 text-sm" data-testid="ai-review-banner">
          <AlertTriangle size={16} className="text-warning" aria-hidden="true" />
          {`${cards.needsReview} ${t('aiManagement.reviewDue')}`}
        </div>
      )}
      <div className="grid grid-cols-2 gap-3 lg:grid-cols-4">
        <Card label={t('aiManagement.totalSystems')} testId="ai-total-systems">
          {cards.totalSystems}
          <p className="text-xs font-normal text-muted">{`${cards.activeSystems} ${t('aiManagement.active')}`}</p>
        </Card>
        <Card label={t('aiManagement.highRisk')} testId="ai-high-risk">
          <TintText {...toned(countTone(cards.highRisk))}>{cards.highRisk}</TintText>
        </Card>
        <Card label={t('aiManagement.overrideRate')} testId="ai-override-rate">
          {cards.overrideRate}
          <p className="text-xs font-normal text-muted">{`${cards.totalDecisions} ${t('aiManagement.totalDecisions')}`}</p>
        </Card>
        <Card label={t('aiManagement.avgConfidence')} testId="ai-avg-confidence">
          {cards.averageConfidence === null ? '-' : <TintText {...toned(confidenceTone(cards.averageConfidence))}>{wholePercent(cards.averageConfidence)}</TintText>}
        </Card>
      </div>
    </div>
  );
}
