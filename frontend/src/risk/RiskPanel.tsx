import { memo, useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from 'react';
import { useTranslation } from 'react-i18next';
import { AlertTriangle, CheckCircle2, ChevronDown, ChevronRight, HardDrive, History, LayoutTemplate, Pencil, Plus, Shield, ShieldAlert, Trash2, X } from 'lucide-react';
import { ContextMenu, useContextMenu } from '../components/ContextMenu';
import { ComplianceOverview } from '../compliance/ComplianceOverview';
import { VirtualList, scrollParentOf } from '../components/record/virtual-list';
import { formatDate } from '../lib/times';
import type { AutoRisk, BackupSolution, RiskAssessment, UnprotectedInfra } from './api';
import { BackupEditDialog, RiskEditDialog, RiskHistoryDialog } from './RiskRecordDialogs';
import { BackupForm, LevelChip, RiskForm } from './RiskForms';
import type { RiskPanelState } from './useRiskPanel';
import {
  findingFacts,
  groupFindings,
  groupTemplates,
  integrityChip,
  isNoBackupFinding,
  levelOf,
  levelOfRecord,
  levelStyle,
  percentColour,
  percentText,
  scoreBarPercent,
  scoreColour,
  scoreText,
  severityWordKey,
  templateName,
  templateSeverity,
  type FindingGroup,
} from './risk-view';

// The tenant's risk picture between the workspace's header card and its
// tabs: collapsed one line with the score and the counts per level, expanded
// the bars, the automatic findings grouped by kind (each group's list drawn
// as a long list once opened), the items without a backup with the backup
// form, the backup solutions, and the manual risks with their form and the
// templates.

/** Opens the record behind a finding: its source type and id. */
export type RiskNavigate = (sourceType: string, sourceId: string) => void;

function GreyChip({ children }: { children: ReactNode }) {
  return <LevelChip level="none">{children}</LevelChip>;
}

function Bar({ percent, colour, testId }: { percent: number; colour: string; testId: string }) {
  return (
    <div className="h-2 flex-1 overflow-hidden rounded bg-sidebar">
      <div className="h-full rounded" data-testid={testId} style={{ width: `${percent}%`, backgroundColor: colour }} />
    </div>
  );
}

function Toggle({ open, onClick, children, testId }: { open: boolean; onClick: () => void; children: ReactNode; testId: string }) {
  return (
    <button type="button" onClick={onClick} aria-expanded={open} data-testid={testId} className="flex items-center gap-1 text-sm font-medium">
      {open ? <ChevronDown size={14} /> : <ChevronRight size={14} />}
      {children}
    </button>
  );
}

function DeleteCross({ onClick, disabled }: { onClick: () => void; disabled: boolean }) {
  const { t } = useTranslation();
  return (
    <button type="button" aria-label={t('common.delete')} title={t('common.delete')} disabled={disabled} onClick={onClick} className="ml-auto rounded p-0.5 text-muted hover:text-error disabled:opacity-50">
      <X size={14} />
    </button>
  );
}

function RowButton({ label, onClick, children }: { label: string; onClick: () => void; children: ReactNode }) {
  return (
    <button type="button" aria-label={label} title={label} onClick={onClick} className="rounded p-0.5 text-muted hover:text-fg">
      {children}
    </button>
  );
}

const COUNTS = [
  ['critical_count', 'red', 'risk.counts.critical'],
  ['high_count', 'orange', 'risk.counts.high'],
  ['medium_count', 'yellow', 'risk.counts.medium'],
  ['low_count', 'green', 'risk.counts.low'],
] as const;

const PANEL_FRAME = 'rounded-lg border border-line bg-surface';
const PANEL_LINE = 'flex w-full items-center gap-2 px-3 py-2 text-left';
/** The room of a first record below the workspace's tabs where none is drawn yet. */
const FIRST_RECORD_ROOM = 96;

/**
 * Whether the workspace's start stays on the first screen of what scrolls
 * (counted from its top, wherever it is scrolled to): the end of the first
 * record drawn in `records`, else the room of one below its top; without
 * `records`, the end of what follows the panel (the tabs).
 */
export function startStaysOnFirstScreen(panel: HTMLElement, records: HTMLElement | null): boolean {
  const scroller = scrollParentOf(panel);
  const whole = scroller === document.scrollingElement || scroller === document.documentElement;
  const top = whole ? 0 : scroller.getBoundingClientRect().top;
  const height = whole ? window.innerHeight : scroller.clientHeight;
  let end: number;
  if (records) {
    const first = records.querySelector('[data-entity-id], [data-index]');
    end = first ? first.getBoundingClientRect().bottom : records.getBoundingClientRect().top + FIRST_RECORD_ROOM;
  } else {
    end = (panel.nextElementSibling ?? panel).getBoundingClientRect().bottom;
  }
  return end - top + scroller.scrollTop <= height;
}

/**
 * While the panel is open by itself and untouched, it collapses as soon as
 * it would push the workspace's start (`records`) off the first screen: at
 * once when drawn, and when it grows (a part of it arriving later). A touch
 * inside it makes the opening the person's.
 */
function useOpeningRule(panel: RiskPanelState, frame: RefObject<HTMLElement | null>, records: RefObject<HTMLElement | null> | undefined) {
  const { opening, settleOpening } = panel;
  useLayoutEffect(() => {
    const el = frame.current;
    if (!opening || !el) return;
    const check = () => {
      if (!startStaysOnFirstScreen(el, records?.current ?? null)) settleOpening(false);
    };
    check();
    const touched = () => settleOpening(true);
    el.addEventListener('pointerdown', touched);
    el.addEventListener('keydown', touched);
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(check);
    observer?.observe(el);
    return () => {
      observer?.disconnect();
      el.removeEventListener('pointerdown', touched);
      el.removeEventListener('keydown', touched);
    };
  }, [opening, settleOpening, frame, records]);
}

interface RiskPanelProps {
  panel: RiskPanelState;
  onNavigate: RiskNavigate;
  /** The workspace's records below the tabs: the panel opens by itself only while their start stays on the first screen. */
  records?: RefObject<HTMLElement | null>;
}

/** Drawn again only when its state or its props change, not for a keystroke elsewhere in the workspace. */
export const RiskPanel = memo(function RiskPanel({ panel, onNavigate, records }: RiskPanelProps) {
  const { t, i18n } = useTranslation();
  const d = panel.dashboard;
  const open = panel.expanded;
  const [editingRisk, setEditingRisk] = useState<RiskAssessment | null>(null);
  const [historyOf, setHistoryOf] = useState<RiskAssessment | null>(null);
  const [editingBackup, setEditingBackup] = useState<BackupSolution | null>(null);
  const { menu, openMenu, closeMenu } = useContextMenu();
  const frame = useRef<HTMLElement | null>(null);
  useOpeningRule(panel, frame, records);
  // The collapsed line's room, kept while the first load runs, so the tabs
  // and cards below do not move down when the panel arrives.
  if (!d)
    return panel.awaiting ? (
      <div aria-hidden="true" data-testid="risk-panel-placeholder" className={`invisible ${PANEL_FRAME}`}>
        <div className={PANEL_LINE}>
          <span className="text-sm">&nbsp;</span>
        </div>
      </div>
    ) : null;
  const critical = d.critical_count > 0;
  const label = (key: string, fallback: string) => (i18n.exists(key) ? t(key) : fallback);
  const categoryLabel = (category: string) => label(`risk.categories.${category}`, category);

  const findingTitle = (group: Pick<FindingGroup, 'kind'>, risk: AutoRisk) => (group.kind ? t(`risk.findings.${group.kind}.title`) : risk.risk_name);
  const autoRiskRow = (risk: AutoRisk) => {
    const { colour } = levelStyle(risk.level);
    const noBackup = isNoBackupFinding(risk);
    const facts = findingFacts(risk);
    const onRow = () => (noBackup ? panel.openBackupForm(risk.source_id) : onNavigate(risk.source_type, risk.source_id));
    return (
      <div
        role="button"
        tabIndex={0}
        onClick={onRow}
        onKeyDown={(e) => {
          if (e.key === 'Enter' || e.key === ' ') {
            e.preventDefault();
            onRow();
          }
        }}
        data-auto-risk={risk.risk_name}
        data-source-id={risk.source_id}
        className="flex cursor-pointer items-center gap-2 rounded bg-bg px-2 py-1.5 hover:bg-sidebar"
        style={{ borderLeft: `3px solid ${colour}` }}
      >
        <AlertTriangle size={14} style={{ color: colour }} className="shrink-0" aria-hidden="true" />
        <div className="min-w-0 flex-1">
          <div className="text-sm font-semibold">{findingTitle(facts, risk)}</div>
          <div className="truncate text-xs text-muted">
            {facts.kind && facts.name !== null ? t(`risk.findings.${facts.kind}.detail`, { name: facts.name, count: facts.days }) : risk.description}
          </div>
        </div>
        {noBackup && (
          <button
            type="button"
            onClick={(e) => {
              e.stopPropagation();
              // The backup is named after the item it protects, not after the finding.
              const item = d.unprotected_infra.find((i) => i.id === risk.source_id);
              panel.openBackupForm(risk.source_id, t('risk.backup.namePrefix') + (item?.name ?? facts.name ?? risk.description.split(': ')[0]));
            }}
            className="shrink-0 rounded border border-line px-2 py-0.5 text-xs hover:bg-surface"
          >
            {t('risk.backup.setUp')}
          </button>
        )}
        <LevelChip level={risk.level} testId="severity-chip">{t(severityWordKey(risk.severity))}</LevelChip>
      </div>
    );
  };

  const number = new Intl.NumberFormat(i18n.language);
  const findingGroup = (group: FindingGroup) => {
    const first = group.risks[0];
    const count = group.risks.length;
    const groupOpen = !!panel.openGroups[group.key];
    const noun = t(`risk.findings.nouns.${i18n.exists(`risk.findings.nouns.${first.source_type}_other`) ? first.source_type : 'other'}`, { count });
    return (
      <div key={group.key} data-finding-group={group.key} className="space-y-1">
        <button
          type="button"
          aria-expanded={groupOpen}
          onClick={() => panel.toggleGroup(group.key)}
          className="flex w-full items-center gap-2 rounded bg-bg px-2 py-1.5 text-left text-sm hover:bg-sidebar"
          style={{ borderLeft: `3px solid ${levelStyle(first.level).colour}` }}
        >
          {groupOpen ? <ChevronDown size={14} /> : <ChevronRight size={14} />}
          <span className="font-semibold">{t('risk.findings.group', { title: findingTitle(group, first), number: number.format(count), noun })}</span>
          <LevelChip level={first.level} testId="severity-chip">{t(severityWordKey(first.severity))}</LevelChip>
        </button>
        {groupOpen && (
          <VirtualList
            items={group.risks}
            getKey={findingKey}
            render={autoRiskRow}
            className="space-y-1 pl-4"
            testId="risk-finding-list"
            estimateSize={44}
            gap={4}
          />
        )}
      </div>
    );
  };

  const backupForm = <BackupForm panel={panel} />;
  const unprotectedRow = (item: UnprotectedInfra) => (
    <div>
      <div data-unprotected={item.id} className="flex items-center gap-2 rounded bg-bg px-2 py-1.5 text-sm" style={{ borderLeft: '3px solid var(--color-error)' }}>
        <HardDrive size={14} className="shrink-0 text-muted" aria-hidden="true" />
        <span>{item.name}</span>
        {item.type && <span className="text-xs text-muted">({t(`infra.types.${item.type}`, { defaultValue: item.type })})</span>}
        <button
          type="button"
          onClick={() => panel.openBackupForm(item.id, t('risk.backup.namePrefix') + item.name)}
          className="ml-auto shrink-0 rounded border border-line px-2 py-0.5 text-xs hover:bg-surface"
        >
          {t('risk.backup.setUp')}
        </button>
      </div>
      {panel.backupFormOpen && panel.backupFor === item.id && backupForm}
    </div>
  );
  const unprotected = d.unprotected_infra;
  const formUnderRow = open.backups && unprotected.some((i) => i.id === panel.backupFor);

  const assessmentRow = (risk: RiskAssessment) => {
    const severity = typeof risk.severity === 'number' ? risk.severity : risk.probability * risk.impact;
    const level = levelOfRecord({ level: risk.level, severity });
    return (
      <div
        key={risk.id}
        data-risk={risk.id}
        className="flex flex-wrap items-center gap-2 rounded bg-bg px-2 py-1.5 text-sm"
        style={{ borderLeft: `3px solid ${levelStyle(level).colour}` }}
        onDoubleClick={() => setEditingRisk(risk)}
        onContextMenu={(e) =>
          openMenu(e, [
            { label: t('common.edit'), icon: <Pencil size={14} />, action: () => setEditingRisk(risk) },
            { label: t('riskRecords.history'), icon: <History size={14} />, action: () => setHistoryOf(risk) },
            { separator: true },
            { label: t('common.delete'), icon: <Trash2 size={14} />, danger: true, action: () => void panel.deleteRisk(risk.id) },
          ])
        }
      >
        <span className="text-xs text-muted">{categoryLabel(risk.category)}</span>
        <span className="font-semibold">{risk.risk_name}</span>
        <span className="text-xs text-muted">
          {risk.probability}x{risk.impact}
        </span>
        <LevelChip level={level} testId="severity-chip">{t(severityWordKey(severity))}</LevelChip>
        <GreyChip>{t(`risk.statuses.${risk.status}`, { defaultValue: risk.status })}</GreyChip>
        {risk.responsible && <span className="text-xs text-muted">{risk.responsible}</span>}
        <span className="ml-auto flex items-center gap-1">
          <RowButton label={t('common.edit')} onClick={() => setEditingRisk(risk)}>
            <Pencil size={14} />
          </RowButton>
          <RowButton label={t('riskRecords.history')} onClick={() => setHistoryOf(risk)}>
            <History size={14} />
          </RowButton>
          <DeleteCross disabled={panel.busy} onClick={() => void panel.deleteRisk(risk.id)} />
        </span>
      </div>
    );
  };

  const templateBox = panel.expanded.templates && panel.templates && (
    <div data-testid="risk-templates" className="space-y-2 rounded border border-line p-2">
      <div className="flex items-center justify-between text-sm font-medium">
        <span>{t('risk.templates.title')}</span>
        <button type="button" aria-label={t('common.close')} onClick={panel.toggleTemplates} className="rounded p-0.5 hover:bg-sidebar">
          <X size={14} />
        </button>
      </div>
      {groupTemplates(panel.templates).map((group) => (
        <div key={group.category} data-template-group={group.category}>
          <div className="mb-1 text-xs uppercase text-muted">{categoryLabel(group.category)}</div>
          <div className="flex flex-wrap gap-1">
            {group.templates.map((template) => {
              const name = templateName(template, i18n.language);
              const severity = templateSeverity(template);
              const { colour, tint } = levelStyle(levelOf(severity));
              return (
                <button
                  key={template.risk_name}
                  type="button"
                  disabled={panel.busy}
                  title={template.suggested_mitigation}
                  data-template={template.risk_name}
                  onClick={() => void panel.createFromTemplate(template)}
                  className="rounded border px-2 py-0.5 text-xs disabled:opacity-50"
                  style={{ borderColor: colour, color: colour, backgroundColor: tint }}
                >
                  {name} ({severity})
                </button>
              );
            })}
          </div>
        </div>
      ))}
    </div>
  );

  return (
    <section ref={frame} data-testid="risk-panel" className={PANEL_FRAME}>
      <button
        type="button"
        data-testid="risk-panel-toggle"
        aria-expanded={open.panel}
        onClick={() => panel.toggle('panel')}
        className={PANEL_LINE}
      >
        {open.panel ? <ChevronDown size={16} /> : <ChevronRight size={16} />}
        {critical ? (
          <ShieldAlert size={16} style={{ color: 'var(--color-error)' }} aria-hidden="true" />
        ) : (
          <Shield size={16} className="text-accent" aria-hidden="true" />
        )}
        <span className="text-sm font-medium">{t('risk.title')}</span>
        <span data-testid="risk-score-badge" className="rounded px-1.5 py-0.5 text-xs font-semibold text-white" style={{ backgroundColor: scoreColour(d.overall_score) }}>
          {scoreText(d.overall_score)} / 10
        </span>
        <span className="ml-auto flex items-center gap-1">
          {COUNTS.map(([member, level, key]) =>
            d[member] > 0 ? (
              <LevelChip key={member} level={level} testId={`risk-count-${level}`}>
                {d[member]} {t(key)}
              </LevelChip>
            ) : null,
          )}
          {critical && <span data-testid="risk-pulse" className="ml-1 h-2 w-2 animate-pulse rounded-full" style={{ backgroundColor: 'var(--color-error)' }} />}
        </span>
      </button>

      {open.panel && (
        <div className="space-y-3 border-t border-line px-3 py-3" data-testid="risk-panel-body">
          <div className="flex items-center gap-3 text-sm">
            <span className="w-36 shrink-0 text-muted">{t('risk.score')}</span>
            <Bar percent={scoreBarPercent(d.overall_score)} colour={scoreColour(d.overall_score)} testId="risk-score-bar" />
            <span className="w-12 text-right font-medium" style={{ color: scoreColour(d.overall_score) }}>{scoreText(d.overall_score)}</span>
          </div>
          <div className="flex items-center gap-3 text-sm">
            <span className="w-36 shrink-0 text-muted">{t('risk.coverage')}</span>
            <Bar percent={Math.min(Math.max(d.backup_coverage_percent, 0), 100)} colour={percentColour(d.backup_coverage_percent)} testId="risk-coverage-bar" />
            <span className="w-12 text-right font-medium" style={{ color: percentColour(d.backup_coverage_percent) }}>{percentText(d.backup_coverage_percent)}</span>
          </div>

          <div className="space-y-1">
            <Toggle open={open.auto} onClick={() => panel.toggle('auto')} testId="risk-auto-toggle">
              {t('risk.autoRisks')} ({d.auto_risks.length})
            </Toggle>
            {open.auto &&
              (d.auto_risks.length === 0 ? (
                <p className="flex items-center gap-1 text-sm text-muted">
                  <CheckCircle2 size={14} style={{ color: 'var(--color-success)' }} aria-hidden="true" /> {t('risk.noAutoRisks')}
                </p>
              ) : (
                <div className="space-y-1" data-testid="risk-auto-list">{groupFindings(d.auto_risks).map(findingGroup)}</div>
              ))}
          </div>

          {unprotected.length > 0 && !open.backups && (
            <button type="button" data-testid="risk-unprotected-link" onClick={() => panel.expand('backups')} className="text-sm" style={{ color: 'var(--color-error)' }}>
              {unprotected.length} {t('risk.backup.without')}
            </button>
          )}
          {unprotected.length > 0 && open.backups && (
            <div className="space-y-1" data-testid="risk-unprotected">
              <Toggle open onClick={() => panel.toggle('backups')} testId="risk-unprotected-toggle">
                {t('risk.backup.without')} ({unprotected.length})
              </Toggle>
              <VirtualList items={unprotected} getKey={itemKey} render={unprotectedRow} className="space-y-1" estimateSize={36} gap={4} />
            </div>
          )}
          {panel.backupFormOpen && !formUnderRow && backupForm}

          {panel.backups.length > 0 && (
            <div className="space-y-1" data-testid="backup-list">
              <div className="text-sm font-medium">
                {t('risk.backup.title')} ({panel.backups.length})
              </div>
              {panel.backups.map((b) => {
                const integrity = b.integrity_check_status ? integrityChip(b.integrity_check_status) : null;
                return (
                  <div key={b.id} data-backup={b.id} className="flex flex-wrap items-center gap-2 rounded bg-bg px-2 py-1.5 text-sm">
                    <BackupShield overdue={b.is_overdue} />
                    <span className="font-semibold">{b.name}</span>
                    <span className="text-muted">{label(`risk.backup.types.${b.type}`, b.type)}</span>
                    {b.schedule && <span className="text-muted">| {label(`risk.backup.schedules.${b.schedule}`, b.schedule)}</span>}
                    {b.provider && <span className="text-muted">| {b.provider}</span>}
                    {integrity && <LevelChip level={integrity.level} testId="integrity-chip">{label(integrity.key, b.integrity_check_status ?? '')}</LevelChip>}
                    {b.is_overdue && <LevelChip level="orange" testId="overdue-chip">{t('risk.backup.overdue')}</LevelChip>}
                    {b.last_restore_verification_date && (
                      <span className="text-xs text-muted">
                        | {t('risk.backup.lastRestore')}: {formatDate(b.last_restore_verification_date)}
                      </span>
                    )}
                    {typeof b.restore_time_achieved_minutes === 'number' && (
                      <span className="text-xs text-muted" title={t('risk.backup.restoreTime')}>
                        | {b.restore_time_achieved_minutes} min
                      </span>
                    )}
                    <span className="ml-auto flex items-center gap-1">
                      <RowButton label={t('common.edit')} onClick={() => setEditingBackup(b)}>
                        <Pencil size={14} />
                      </RowButton>
                      <DeleteCross disabled={panel.busy} onClick={() => void panel.deleteBackup(b.id)} />
                    </span>
                  </div>
                );
              })}
            </div>
          )}

          <div className="space-y-1">
            <div className="flex items-center gap-2">
              <Toggle open={open.manual} onClick={() => panel.toggle('manual')} testId="risk-manual-toggle">
                {t('risk.manualRisks')} ({panel.assessments.length})
              </Toggle>
              <button type="button" aria-label={t('risk.add')} title={t('risk.add')} onClick={panel.openRiskForm} className="rounded p-0.5 text-muted hover:bg-sidebar hover:text-fg">
                <Plus size={14} />
              </button>
              <button
                type="button"
                aria-label={t('risk.templates.toggle')}
                title={t('risk.templates.toggle')}
                aria-pressed={open.templates}
                onClick={panel.toggleTemplates}
                className="rounded p-0.5 text-muted hover:bg-sidebar hover:text-fg"
              >
                <LayoutTemplate size={14} />
              </button>
            </div>
            {open.manual && (
              <div className="space-y-1" data-testid="risk-manual-list">
                {templateBox}
                {panel.assessments.length === 0 && !panel.riskFormOpen && <p className="text-sm text-muted">{t('risk.noManualRisks')}</p>}
                {panel.assessments.map(assessmentRow)}
                {panel.riskFormOpen && <RiskForm panel={panel} />}
              </div>
            )}
          </div>
          <ComplianceOverview />
        </div>
      )}
      {menu && <ContextMenu {...menu} onClose={closeMenu} />}
      {editingRisk && <RiskEditDialog tenantId={panel.tenantId} record={editingRisk} onClose={() => setEditingRisk(null)} onSaved={() => { setEditingRisk(null); panel.reload(); }} />}
      {historyOf && <RiskHistoryDialog risk={historyOf} onClose={() => setHistoryOf(null)} onRestored={panel.reload} />}
      {editingBackup && (
        <BackupEditDialog tenantId={panel.tenantId} record={editingBackup} onClose={() => setEditingBackup(null)} onSaved={() => { setEditingBackup(null); panel.reload(); }} />
      )}
    </section>
  );
});

const findingKey = (risk: AutoRisk) => `${risk.source_type}:${risk.source_id}`;
const itemKey = (item: UnprotectedInfra) => item.id;

function BackupShield({ overdue }: { overdue: boolean }) {
  return <Shield size={14} className="shrink-0" style={{ color: overdue ? 'var(--color-warning)' : 'var(--color-success)' }} aria-hidden="true" data-overdue={overdue} />;
}
