import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import '../i18n/view-texts';
import * as backupApi from '../backup/api';
import { useTenantStore } from '../lib/tenant-store';
import { ToastSlot, toast } from '../lib/toast';
import { errorText } from '../i18n/user-error';
import { TenantCreateDialog } from '../tenants/TenantDialogs';
import { UpdateDialog } from '../updater/UpdateDialog';
import { useUpdateNotice } from '../updater/useUpdateNotice';
import { useIdleLock } from './useIdleLock';
import { useKeyboardShortcuts } from './useKeyboardShortcuts';
import { useBadges } from './useBadges';
import { MobileNavigation } from './ViewToolbar';
import type { ViewKey } from '../lib/views';
import { FooterTimers } from './TimerWidget';
import { PendingChanges } from './PendingChanges';
import { toastSaved } from '../components/record';
import { useImportEngine } from '../import/useImportEngine';
import { requestSettingsTarget } from '../settings/open-target';
import { MainHeader } from './MainHeader';
import { Sidebar } from './Sidebar';
import { ViewSwitch, type SettingsStart } from './ViewSwitch';
import { useLayoutChecks, useServerLiveChannel, useTimerGuard } from './useLayoutChecks';
import { useViewRequests } from './useViewRequests';

export { SIDEBAR_MAX, SIDEBAR_MIN, clampSidebar } from './Sidebar';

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

/** The main screen of an open vault: header, sidebar, one view, footer. */
export function MainLayout() {
  const { t } = useTranslation();
  const [view, setView] = useState<ViewKey>('empty');
  const [creating, setCreating] = useState(false);
  const searchRef = useRef<HTMLInputElement>(null);
  const mainRef = useRef<HTMLElement>(null);
  const badges = useBadges();

  const [settingsStart, setSettingsStart] = useState<SettingsStart>(null);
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
  useLayoutChecks();
  const selectedId = useViewRequests(setView);
  useTimerGuard();
  useServerLiveChannel();

  return (
    <div className="flex h-screen flex-col bg-bg text-fg" data-screen="main" data-view={view}>
      <MainHeader searchRef={searchRef} onHome={() => navigate('empty')} onNew={() => setCreating(true)} onUpdate={update.info ? update.openDialog : null} />
      <div className="flex min-h-0 flex-1">
        <Sidebar view={view} badges={badges} navigate={navigate} />
        {/* The toasts take a row of their own below the view, so they cover none of its buttons; it
            spans the view's column only, so the sidebar keeps its height and its toolbar its place. */}
        <div className="flex min-w-0 flex-1 flex-col">
          <main ref={mainRef} className="min-h-0 min-w-0 flex-1 overflow-y-auto pb-12 md:pb-0">
            <ViewSwitch view={view} selectedId={selectedId} settingsStart={settingsStart} navigate={navigate} importEngine={importEngine} onImportDone={finishImport} />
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
