import { Suspense, lazy, useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import '../i18n/view-texts';
import { Plus } from 'lucide-react';
import * as backupApi from '../backup/api';
import * as integrationsApi from '../integrations/api';
import * as settingsApi from '../settings/api';
import * as timeApi from '../time/api';
import { isCommandAvailable, isServerModeActive } from '../lib/invoke';
import { refetchMatches } from '../attachments/attachment-panel';
import { log } from '../lib/logger';
import { useTenantStore } from '../lib/tenant-store';
import { ToastSlot, toast } from '../lib/toast';
import { errorText } from '../i18n/user-error';
import { Dashboard } from '../dashboard/Dashboard';
import { GlobalSearch } from '../search/GlobalSearch';
import { TenantList } from '../tenants/TenantList';
import { TenantCreateDialog } from '../tenants/TenantDialogs';
import { VaultSwitcher } from '../vaults/VaultSwitcher';
import { UpdateDialog } from '../updater/UpdateDialog';
import { useUpdateNotice } from '../updater/useUpdateNotice';
import { APP_VERSION } from '../version';
import { useFocusStore } from './focus-store';
import { useIdleLock } from './useIdleLock';
import { useKeyboardShortcuts } from './useKeyboardShortcuts';
import { useBadges } from './useBadges';
import { MobileNavigation, ViewToolbar } from './ViewToolbar';
import { VIEW_TITLES, isViewKey, type ViewKey } from './views';
import { FooterTimers } from './TimerWidget';
import { PendingChanges } from './PendingChanges';
import { toastSaved } from '../components/record';
import { useImportEngine } from '../import/useImportEngine';
import { requestSettingsTarget } from '../settings/open-target';

const TenantView = lazy(() => import('../workspace/TenantView'));
const TicketsView = lazy(() => import('../tickets/TicketsView'));
const CalendarView = lazy(() => import('../calendar/CalendarView'));
const InsightsView = lazy(() => import('../insights/InsightsView'));
const TrashView = lazy(() => import('../trash/TrashView'));
const ActivityFeed = lazy(() => import('../activity/ActivityFeed'));
const Handbook = lazy(() => import('../handbook/Handbook'));

// A record's section in its tenant's workspace: the calendar opens the
// section, an insight its record for editing.
const openSection = (tenantId: string, section: string) =>
  useFocusStore.getState().focusEntity({ tenantId, section, action: 'highlight' });
const openRecord = (tenantId: string, section: string, entityId?: string) =>
  useFocusStore.getState().focusEntity({ tenantId, section, entityId, action: 'edit' });

export const SIDEBAR_MIN = 180;
export const SIDEBAR_MAX = 500;
export const clampSidebar = (width: number) => Math.min(SIDEBAR_MAX, Math.max(SIDEBAR_MIN, Math.round(width)));

function useSidebarWidth() {
  const [width, setWidth] = useState(260);
  const [dragging, setDragging] = useState(false);
  useEffect(() => {
    settingsApi.getSetting('sidebar_width').then(
      (value) => {
        const parsed = value ? parseInt(value, 10) : NaN;
        if (!Number.isNaN(parsed)) setWidth(clampSidebar(parsed));
      },
      (e) => log.warn('load sidebar width', e),
    );
  }, []);

  const startDrag = (e: React.MouseEvent) => {
    e.preventDefault();
    const startX = e.clientX;
    const startWidth = width;
    let last = startWidth;
    setDragging(true);
    document.body.style.cursor = 'col-resize';
    document.body.style.userSelect = 'none';
    const move = (ev: MouseEvent) => {
      last = clampSidebar(startWidth + ev.clientX - startX);
      setWidth(last);
    };
    const up = () => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
      document.body.style.cursor = '';
      document.body.style.userSelect = '';
      setDragging(false);
      settingsApi.setSetting('sidebar_width', String(last)).catch((err) => log.warn('save sidebar width', err));
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
  };
  return { width, dragging, startDrag };
}

// Views with a module of their own, loaded the first time they are shown.
const MIGRATION_MARK = 'brisel_open_migration';

/** The sign-in screen's request to open the migration, taken once. */
function takeMigrationMark(): boolean {
  try {
    if (sessionStorage.getItem(MIGRATION_MARK) !== 'true') return false;
    sessionStorage.removeItem(MIGRATION_MARK);
    return true;
  } catch {
    return false;
  }
}

const SettingsView = lazy(() => import('../settings/SettingsView').then((m) => ({ default: m.SettingsView })));
const ImportWizard = lazy(() => import('../import/ImportWizard').then((m) => ({ default: m.ImportWizard })));

function ViewLoading() {
  const { t } = useTranslation();
  return <p className="p-6 text-sm text-muted">{t('common.loading')}</p>;
}

function ViewPlaceholder({ view }: { view: ViewKey }) {
  const { t } = useTranslation();
  const tenant = useTenantStore((s) => s.tenants.find((x) => x.id === s.selectedId));
  const title = view === 'tenant' ? (tenant?.name ?? '') : t(VIEW_TITLES[view]);
  return (
    <div className="p-6" data-view={view}>
      <h1 className="text-xl font-semibold">{title}</h1>
    </div>
  );
}

/** The main screen of an open vault: header, sidebar, one view, footer. */
export function MainLayout() {
  const { t } = useTranslation();
  const [view, setView] = useState<ViewKey>('empty');
  const [creating, setCreating] = useState(false);
  const { width, dragging, startDrag } = useSidebarWidth();
  const searchRef = useRef<HTMLInputElement>(null);
  const mainRef = useRef<HTMLElement>(null);
  const selectedId = useTenantStore((s) => s.selectedId);
  const pendingFocus = useFocusStore((s) => s.pendingFocus);
  const pendingTicketId = useFocusStore((s) => s.pendingTicketId);
  const badges = useBadges();

  // Where the settings open: their first tab, or the server tab when the sign-in's migration offer led here.
  const [settingsStart, setSettingsStart] = useState<{ initialSection: 'system'; initialTab: 'server' } | null>(null);
  const navigate = useCallback((key: ViewKey) => {
    if (key !== 'tenant') useTenantStore.getState().selectTenant(null);
    if (key !== 'settings') setSettingsStart(null);
    setView(key);
  }, []);

  useEffect(() => {
    if (!takeMigrationMark()) return;
    requestSettingsTarget('migration');
    setSettingsStart({ initialSection: 'system', initialTab: 'server' });
    setView('settings');
  }, []);

  const update = useUpdateNotice();

  // One import engine for the screen's life, so a running import survives
  // leaving its view; finishing resets it.
  const importEngine = useImportEngine();
  const { reset: resetImport } = importEngine;
  const finishImport = useCallback(() => {
    resetImport();
    void useTenantStore.getState().fetchTenants();
    navigate('empty');
  }, [resetImport, navigate]);

  useIdleLock(15);
  useKeyboardShortcuts({
    onSearch: () => searchRef.current?.focus(),
    onNew: () => setCreating(true),
    onBackup: () =>
      void backupApi.createBackup('manual').then(
        (answer) => toastSaved(answer, t('backup.created')),
        (e) => toast('error', `${t('backup.failed')}: ${errorText(e)}`),
      ),
    onImport: () => navigate('import'),
    onSettings: () => navigate('settings'),
  });

  useEffect(() => {
    void useTenantStore.getState().fetchTenants();
  }, []);

  // The day's automatic backup, checked once each time the layout appears.
  const autoBackupChecked = useRef(false);
  useEffect(() => {
    if (autoBackupChecked.current || !isCommandAvailable('check_auto_backup')) return;
    autoBackupChecked.current = true;
    backupApi.checkAutoBackup().then(
      (made) => {
        if (made === true) toast('success', t('backup.autoCreated'));
      },
      (e) => {
        log.warn('auto backup check', e);
        toast('error', `${t('backup.failed')}: ${errorText(e)}`);
      },
    );
  }, [t]);

  // The RMM jobs that are due, run once each time the layout appears; they
  // never interrupt the user, so a failure is only logged.
  const rmmChecked = useRef(false);
  useEffect(() => {
    if (rmmChecked.current || !isCommandAvailable('rmm_run_due_syncs')) return;
    rmmChecked.current = true;
    integrationsApi.rmmRunDueSyncs().then(
      (results) => {
        const count = (Array.isArray(results) ? results : []).reduce(
          (sum, r) => sum + (Number(r?.created) || 0) + (Number(r?.updated) || 0),
          0,
        );
        if (count > 0) toast('info', t('rmm.autoSynced', { count }));
      },
      (e) => log.warn('rmm auto sync', e),
    );
  }, [t]);

  // Choosing a tenant anywhere opens its workspace, with a reminder of a
  // timer that still runs (only on the choice, not when the texts change).
  const textsRef = useRef(t);
  textsRef.current = t;
  useEffect(() => {
    if (!selectedId) return;
    setView('tenant');
    if (!isCommandAvailable('get_timer_status')) return;
    timeApi.getTimerStatus().then(
      (status) => {
        if (status?.is_running === true) toast('info', textsRef.current('timer.stillRunning'));
      },
      (e) => log.warn('timer status', e),
    );
  }, [selectedId]);

  // Leaving or reloading the page while a timer runs asks first.
  const timerRunning = useRef(false);
  useEffect(() => {
    if (!isCommandAvailable('get_timer_status')) return;
    const check = () =>
      timeApi.getTimerStatus().then(
        (status) => {
          timerRunning.current = status?.is_running === true;
        },
        (e) => log.warn('check timer status', e),
      );
    void check();
    const handle = window.setInterval(() => void check(), 10_000);
    const onBeforeUnload = (e: BeforeUnloadEvent) => {
      if (!timerRunning.current) return;
      e.preventDefault();
      e.returnValue = '';
    };
    window.addEventListener('beforeunload', onBeforeUnload);
    return () => {
      window.clearInterval(handle);
      window.removeEventListener('beforeunload', onBeforeUnload);
    };
  }, []);

  // Server mode: other users' changes over the live channel reload the views
  // that show them; writes still waiting to be sent make leaving ask first.
  const pendingWrites = useRef(0);
  useEffect(() => {
    if (!isServerModeActive()) return;
    let stopped = false;
    let unsubscribe: (() => void) | null = null;
    let handle: number | undefined;
    void Promise.all([import('../server/ws-client'), import('../server/offline-sync')]).then(([ws, offline]) => {
      if (stopped) return;
      unsubscribe = ws.onWsEvent((message) => {
        const type = message.entity_type;
        if (typeof type !== 'string' || !type) return;
        window.dispatchEvent(new CustomEvent('brisel:refetch', { detail: { entities: [type] } }));
      });
      const count = () =>
        offline.getPendingCount().then(
          (n) => {
            pendingWrites.current = n;
          },
          (e) => log.warn('Sync', 'pending count failed', e),
        );
      void count();
      handle = window.setInterval(() => void count(), 15_000);
    });
    const onBeforeUnload = (e: BeforeUnloadEvent) => {
      if (pendingWrites.current <= 0) return;
      e.preventDefault();
      e.returnValue = '';
    };
    window.addEventListener('beforeunload', onBeforeUnload);
    return () => {
      stopped = true;
      unsubscribe?.();
      window.clearInterval(handle);
      window.removeEventListener('beforeunload', onBeforeUnload);
    };
  }, []);

  useEffect(() => {
    if (!pendingFocus) return;
    useTenantStore.getState().selectTenant(pendingFocus.tenantId);
    setView('tenant');
  }, [pendingFocus]);

  useEffect(() => {
    if (!pendingTicketId) return;
    useTenantStore.getState().selectTenant(null);
    setView('tickets');
  }, [pendingTicketId]);

  useEffect(() => {
    const onNavigate = (e: Event) => {
      const detail = (e as CustomEvent).detail as { view?: unknown; ticketId?: unknown } | undefined;
      if (typeof detail?.ticketId === 'string' && detail.ticketId) {
        useFocusStore.getState().openTicket(detail.ticketId);
      } else if (isViewKey(detail?.view)) {
        useTenantStore.getState().selectTenant(null);
        setView(detail.view);
      }
    };
    const onRefetch = (e: Event) => {
      const entities = ((e as CustomEvent).detail as { entities?: unknown } | undefined)?.entities;
      if (refetchMatches(entities, ['tenant'])) void useTenantStore.getState().fetchTenants();
    };
    const onConflict = () => {
      toast('error', t('errors.conflict'));
      window.dispatchEvent(new CustomEvent('brisel:refetch'));
    };
    const onDrift = () => toast('info', t('server.driftDetected'));
    const onOfflineFailed = (e: Event) => {
      const command = ((e as CustomEvent).detail as { command?: unknown } | undefined)?.command;
      toast('error', t('server.offlineOpFailed', { command: typeof command === 'string' ? command : '?' }));
    };
    const pairs: [string, (e: Event) => void][] = [
      ['brisel:navigate', onNavigate],
      ['brisel:refetch', onRefetch],
      ['brisel:conflict', onConflict],
      ['brisel:sync-drift', onDrift],
      ['brisel:offline-failed', onOfflineFailed],
    ];
    for (const [name, fn] of pairs) window.addEventListener(name, fn);
    return () => {
      for (const [name, fn] of pairs) window.removeEventListener(name, fn);
    };
  }, [t]);

  const shown: ViewKey = view === 'tenant' && !selectedId ? 'empty' : view;

  return (
    <div className="flex h-screen flex-col bg-bg text-fg" data-screen="main" data-view={view}>
      <header className="flex items-center gap-3 border-b px-4 py-2">
        <button type="button" className="shrink-0 rounded" aria-label={t('dashboard.title')} title={t('dashboard.title')} onClick={() => navigate('empty')} data-testid="header-logo">
          <img src="/brisel-logo.png" alt="BRISEL" width={32} height={32} />
        </button>
        <span className="uppercase tracking-[0.3em] text-accent">BRISEL</span>
        <span className="text-xs text-muted">v{APP_VERSION}</span>
        {update.info && (
          <button
            type="button"
            onClick={update.openDialog}
            className="animate-pulse rounded-full bg-accent px-2 py-0.5 text-xs text-white"
            data-testid="update-badge"
          >
            {t('common.update')}
          </button>
        )}
        <GlobalSearch inputRef={searchRef} />
        <button
          type="button"
          className="flex items-center gap-1 rounded bg-accent px-3 py-1 text-sm text-white hover:bg-accent-hover"
          onClick={() => setCreating(true)}
        >
          <Plus size={16} /> {t('common.new')}
        </button>
      </header>
      <div className="flex min-h-0 flex-1">
        <aside className="hidden flex-col bg-sidebar md:flex" style={{ width }} data-testid="sidebar" data-width={width}>
          <VaultSwitcher />
          <div className="min-h-0 flex-1 overflow-y-auto">
            <TenantList />
          </div>
          <ViewToolbar view={view} badges={badges} navigate={navigate} />
        </aside>
        <div
          role="separator"
          aria-orientation="vertical"
          data-testid="sidebar-handle"
          onMouseDown={startDrag}
          className={`hidden w-1 cursor-col-resize hover:bg-accent md:block ${dragging ? 'bg-accent' : ''}`}
        />
        {/* The toasts take a row of their own below the view, so they cover none of its buttons; it
            spans the view's column only, so the sidebar keeps its height and its toolbar its place. */}
        <div className="flex min-w-0 flex-1 flex-col">
          <main ref={mainRef} className="min-h-0 min-w-0 flex-1 overflow-y-auto pb-12 md:pb-0">
            <Suspense fallback={<ViewLoading />}>
              {shown === 'tenant' && selectedId ? (
                // A fresh workspace per tenant: nothing of one survives into another.
                <TenantView key={selectedId} tenantId={selectedId} />
              ) : shown === 'tickets' ? (
                <TicketsView />
              ) : shown === 'calendar' ? (
                <CalendarView onNavigate={openSection} />
              ) : shown === 'insights' ? (
                <InsightsView onNavigate={openRecord} />
              ) : shown === 'trash' ? (
                <TrashView />
              ) : shown === 'activity' ? (
                <ActivityFeed />
              ) : shown === 'handbook' ? (
                <Handbook />
              ) : shown === 'settings' ? (
                <SettingsView {...settingsStart} />
              ) : shown === 'empty' ? (
                <Dashboard onNavigate={navigate} onSelectTenant={(id) => useTenantStore.getState().selectTenant(id)} />
              ) : shown === 'import' ? (
                <ImportWizard engine={importEngine} onDone={finishImport} />
              ) : (
                <ViewPlaceholder view={shown} />
              )}
            </Suspense>
          </main>
          <ToastSlot scroller={mainRef} className="flex shrink-0 justify-end border-t border-line px-4 py-2 empty:hidden" />
        </div>
      </div>
      <footer className="flex h-7 items-center border-t">
        <div className="min-w-0 flex-1">
          <FooterTimers />
        </div>
        <PendingChanges />
      </footer>
      <MobileNavigation view={view} navigate={navigate} openTickets={badges.tickets} />
      {creating && (
        <TenantCreateDialog
          onClose={() => setCreating(false)}
          onCreated={() => {
            setCreating(false);
            void useTenantStore.getState().fetchTenants();
          }}
        />
      )}
      {update.open && update.info && (
        <UpdateDialog
          info={update.info}
          downloading={update.downloading}
          onDownload={() => void update.download()}
          onClose={update.closeDialog}
        />
      )}
    </div>
  );
}
