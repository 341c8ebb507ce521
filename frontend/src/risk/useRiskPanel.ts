import { useCallback, useEffect, useMemo, useRef, useState, type Dispatch, type SetStateAction } from 'react';
import { useTranslation } from 'react-i18next';
import { userErrorMessage } from '../i18n/user-error';
import { isCommandAvailable } from '../lib/invoke';
import { log } from '../lib/logger';
import { toast } from '../lib/toast';
import { toastSaved } from '../components/record';
import * as api from './api';
import { keepPanelChoice, panelChoice } from './panel-choice';
import {
  BACKUP_FORM_START,
  RISK_FORM_START,
  assessmentsOf,
  backupsOf,
  backupInput,
  dashboardOf,
  riskInput,
  templateInput,
  templatesOf,
  type BackupForm,
  type RiskForm,
} from './risk-view';

// The risk panel's state and its commands. The workspace frame holds it, so
// the expanded parts and the typed form values live as long as the workspace
// does, also while the frame redraws its sections after a reload. The state
// is one object that changes only when something in it does, so the panel
// (memoised) is not drawn again for a keystroke elsewhere in the workspace.

export type RiskPart = 'panel' | 'auto' | 'backups' | 'manual' | 'templates';

const NOTHING_OPEN: Record<RiskPart, boolean> = { panel: false, auto: false, backups: false, manual: false, templates: false };

export interface RiskPanelState {
  tenantId: string;
  /** The dashboard to show: none until the panel's first load succeeded. */
  dashboard: api.RiskDashboard | null;
  /** The panel is shown and its first load still runs: the panel keeps its room meanwhile. */
  awaiting: boolean;
  assessments: api.RiskAssessment[];
  backups: api.BackupSolution[];
  /** Null until loaded. */
  templates: api.RiskTemplate[] | null;
  expanded: Record<RiskPart, boolean>;
  /** The person opens or collapses a part; the panel's own open state is kept as their choice for the tenant. */
  toggle: (part: RiskPart) => void;
  expand: (part: RiskPart) => void;
  /** The finding groups (by their key) whose lists are open. */
  openGroups: Record<string, boolean>;
  toggleGroup: (key: string) => void;
  /**
   * The panel opened by itself for a critical finding, with no choice of the
   * person's for the tenant: the drawn panel tells through `settleOpening`
   * whether the section tabs stay on the first screen, and collapses to its
   * line when they would not.
   */
  opening: boolean;
  settleOpening: (tabsStayOnScreen: boolean) => void;

  backupForm: BackupForm;
  setBackupForm: Dispatch<SetStateAction<BackupForm>>;
  backupFormOpen: boolean;
  /** The item the backup form was opened for. */
  backupFor: string | null;
  /** Opens the backup form for an item, with a name when given, and expands the backup list. */
  openBackupForm: (itemId: string | null, name?: string) => void;
  closeBackupForm: () => void;
  saveBackup: () => Promise<void>;
  deleteBackup: (id: string) => Promise<void>;

  riskForm: RiskForm;
  setRiskForm: Dispatch<SetStateAction<RiskForm>>;
  riskFormOpen: boolean;
  openRiskForm: () => void;
  closeRiskForm: () => void;
  saveRisk: () => Promise<void>;
  deleteRisk: (id: string) => Promise<void>;
  /** Shows or hides the templates, loading them the first time. */
  toggleTemplates: () => void;
  createFromTemplate: (template: api.RiskTemplate) => Promise<void>;

  /** Loads the lists again, after a change made outside the panel's own forms (an edit, a restored version). */
  reload: () => void;
  /** A create or delete is running. */
  busy: boolean;
}

/**
 * Loads the dashboard, the assessments and the backup solutions together the
 * first time the panel is shown (`shown`) for a tenant, and again after every
 * change it makes. The dashboard is the frame's (`dashboard`): each one the
 * panel loads goes to `onDashboard`, and one the frame loads itself shows in
 * the panel too, so that the panel and the sections show one picture.
 */
export function useRiskPanel(
  tenantId: string,
  shown: boolean,
  dashboard: api.RiskDashboard | null,
  onDashboard: (dashboard: api.RiskDashboard) => void,
): RiskPanelState {
  const { t, i18n } = useTranslation();
  const [loaded, setLoaded] = useState(false);
  const [failed, setFailed] = useState(false);
  const [assessments, setAssessments] = useState<api.RiskAssessment[]>([]);
  const [backups, setBackups] = useState<api.BackupSolution[]>([]);
  const [templates, setTemplates] = useState<api.RiskTemplate[] | null>(null);
  const [expanded, setExpanded] = useState(NOTHING_OPEN);
  const [openGroups, setOpenGroups] = useState<Record<string, boolean>>({});
  const [opening, setOpening] = useState(false);
  const [backupForm, setBackupForm] = useState(BACKUP_FORM_START);
  const [backupFormOpen, setBackupFormOpen] = useState(false);
  const [backupFor, setBackupFor] = useState<string | null>(null);
  const [riskForm, setRiskForm] = useState(RISK_FORM_START);
  const [riskFormOpen, setRiskFormOpen] = useState(false);
  const [busy, setBusy] = useState(false);

  // The parts as last drawn, for the handlers that decide from them.
  const shownParts = useRef(expanded);
  shownParts.current = expanded;
  const report = useRef(onDashboard);
  report.current = onDashboard;
  // Only the newest load may set the lists: an older answer arriving late is dropped.
  const generation = useRef(0);
  const loadingTemplates = useRef(false);
  // The tenant whose first load has run or is running; until one succeeds,
  // the panel tries again each time it is shown.
  const loadedFor = useRef<string | null>(null);
  const succeededFor = useRef<string | null>(null);

  const load = useCallback(async () => {
    const mine = ++generation.current;
    try {
      const [d, a, b] = await Promise.all([api.getRiskDashboard(tenantId), api.getRiskAssessments(tenantId), api.getBackupSolutions(tenantId)]);
      const next = dashboardOf(d);
      if (!next) throw new Error(`no risk dashboard in the answer: ${JSON.stringify(d)}`);
      if (mine !== generation.current) return;
      succeededFor.current = tenantId;
      setLoaded(true);
      setAssessments(assessmentsOf(a));
      setBackups(backupsOf(b));
      report.current(next);
      const chosen = panelChoice(tenantId);
      const critical = next.critical_count > 0;
      if (chosen !== null) {
        setExpanded((e) => (e.panel === chosen && (!critical || e.auto) ? e : { ...e, panel: chosen, auto: e.auto || critical }));
      } else if (critical) {
        // Opened by itself only while that leaves the tabs on the first screen: the drawn panel measures it.
        if (!shownParts.current.panel) setOpening(true);
        setExpanded((e) => (e.panel && e.auto ? e : { ...e, panel: true, auto: true }));
      }
    } catch (failure) {
      log.warn('risk-dashboard', failure);
      if (mine === generation.current) setFailed(true);
      if (succeededFor.current !== tenantId) loadedFor.current = null;
    }
  }, [tenantId]);

  useEffect(() => {
    if (!shown || loadedFor.current === tenantId) return;
    loadedFor.current = tenantId;
    void load();
  }, [shown, tenantId, load]);

  const toggle = useCallback(
    (part: RiskPart) => {
      if (part === 'panel') {
        setOpening(false);
        keepPanelChoice(tenantId, !shownParts.current.panel);
      }
      setExpanded((e) => ({ ...e, [part]: !e[part] }));
    },
    [tenantId],
  );
  const expand = useCallback((part: RiskPart) => setExpanded((e) => ({ ...e, [part]: true })), []);
  const toggleGroup = useCallback((key: string) => setOpenGroups((g) => ({ ...g, [key]: !g[key] })), []);
  const settleOpening = useCallback((tabsStayOnScreen: boolean) => {
    setOpening(false);
    if (!tabsStayOnScreen) setExpanded((e) => ({ ...e, panel: false }));
  }, []);

  const shownDashboard = useMemo(() => (loaded ? dashboardOf(dashboard) : null), [loaded, dashboard]);
  const awaiting = shown && !loaded && !failed && isCommandAvailable('get_risk_dashboard');

  return useMemo((): RiskPanelState => {
    /** Runs a create or delete: on success its toast and a new load; on failure the user text in an error toast. */
    const change = async (run: () => Promise<unknown>, type: 'success' | 'info', message: string): Promise<boolean> => {
      setBusy(true);
      let answer: unknown;
      try {
        answer = await run();
      } catch (failure) {
        toast('error', userErrorMessage(failure));
        return false;
      } finally {
        setBusy(false);
      }
      toastSaved(answer, message, type);
      void load();
      return true;
    };

    const openBackupForm = (itemId: string | null, name?: string) => {
      setBackupFor(itemId);
      if (name !== undefined) setBackupForm((f) => ({ ...f, name }));
      setBackupFormOpen(true);
      expand('backups');
    };

    const saveBackup = async () => {
      if (!backupForm.name.trim()) return;
      const ok = await change(() => api.createBackupSolution(backupInput(backupForm, tenantId, backupFor)), 'success', t('risk.backup.created'));
      if (!ok) return;
      setBackupFormOpen(false);
      setBackupForm(BACKUP_FORM_START);
      setBackupFor(null);
    };

    const saveRisk = async () => {
      if (!riskForm.risk_name.trim()) return;
      const ok = await change(() => api.createRiskAssessment(riskInput(riskForm, tenantId)), 'success', t('risk.created'));
      if (!ok) return;
      setRiskFormOpen(false);
      setRiskForm(RISK_FORM_START);
    };

    const toggleTemplates = () => {
      setExpanded((e) => ({ ...e, templates: !e.templates, manual: true }));
      if (templates !== null || loadingTemplates.current) return;
      loadingTemplates.current = true;
      api
        .getRiskTemplates()
        .then(
          (list) => setTemplates(templatesOf(list)),
          (failure) => log.warn('risk-templates', failure),
        )
        .finally(() => {
          loadingTemplates.current = false;
        });
    };

    return {
      tenantId,
      dashboard: shownDashboard,
      awaiting,
      assessments,
      backups,
      templates,
      expanded,
      toggle,
      expand,
      openGroups,
      toggleGroup,
      opening,
      settleOpening,
      backupForm,
      setBackupForm,
      backupFormOpen,
      backupFor,
      openBackupForm,
      closeBackupForm: () => setBackupFormOpen(false),
      saveBackup,
      deleteBackup: async (id) => {
        await change(() => api.deleteBackupSolution(id), 'info', t('risk.backup.deleted'));
      },
      riskForm,
      setRiskForm,
      riskFormOpen,
      openRiskForm: () => {
        setRiskFormOpen(true);
        expand('manual');
      },
      closeRiskForm: () => setRiskFormOpen(false),
      saveRisk,
      deleteRisk: async (id) => {
        await change(() => api.deleteRiskAssessment(id), 'info', t('risk.deleted'));
      },
      toggleTemplates,
      createFromTemplate: async (template) => {
        await change(() => api.createRiskAssessment(templateInput(template, tenantId, i18n.language)), 'success', t('risk.created'));
      },
      reload: () => void load(),
      busy,
    };
  }, [
    tenantId, t, i18n.language, load, shownDashboard, awaiting, assessments, backups, templates, expanded, toggle, expand,
    openGroups, toggleGroup, opening, settleOpening, backupForm, backupFormOpen, backupFor, riskForm, riskFormOpen, busy,
  ]);
}
