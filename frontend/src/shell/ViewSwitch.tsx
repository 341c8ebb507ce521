import { Suspense, lazy } from 'react';
import { useTranslation } from 'react-i18next';
import { Dashboard } from '../dashboard/Dashboard';
import type { ImportEngine } from '../import/useImportEngine';
import { useTenantStore } from '../lib/tenant-store';
import { useFocusStore } from '../lib/focus-store';
import { VIEW_TITLES, type ViewKey } from '../lib/views';

// The one view the main screen shows. Views with a module of their own are
// loaded the first time they are shown.

const TenantView = lazy(() => import('../workspace/TenantView'));
const TicketsView = lazy(() => import('../tickets/TicketsView'));
const CalendarView = lazy(() => import('../calendar/CalendarView'));
const InsightsView = lazy(() => import('../insights/InsightsView'));
const TrashView = lazy(() => import('../trash/TrashView'));
const ActivityFeed = lazy(() => import('../activity/ActivityFeed'));
const Handbook = lazy(() => import('../handbook/Handbook'));
const SettingsView = lazy(() => import('../settings/SettingsView').then((m) => ({ default: m.SettingsView })));
const ImportWizard = lazy(() => import('../import/ImportWizard').then((m) => ({ default: m.ImportWizard })));

// A record's section in its tenant's workspace: the calendar opens the
// section, an insight its record for editing.
const openSection = (tenantId: string, section: string) =>
  useFocusStore.getState().focusEntity({ tenantId, section, action: 'highlight' });
const openRecord = (tenantId: string, section: string, entityId?: string) =>
  useFocusStore.getState().focusEntity({ tenantId, section, entityId, action: 'edit' });

/** Where the settings open: their first tab unless given (the server tab, when the sign-in's migration offer led here). */
export type SettingsStart = { initialSection: 'system'; initialTab: 'server' } | null;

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

export interface ViewSwitchProps {
  /** The chosen view; the workspace only while a tenant is selected. */
  view: ViewKey;
  selectedId: string | null;
  settingsStart: SettingsStart;
  navigate: (key: ViewKey) => void;
  importEngine: ImportEngine;
  onImportDone: () => void;
}

export function ViewSwitch({ view, selectedId, settingsStart, navigate, importEngine, onImportDone }: ViewSwitchProps) {
  const shown: ViewKey = view === 'tenant' && !selectedId ? 'empty' : view;
  return (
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
        <ImportWizard engine={importEngine} onDone={onImportDone} />
      ) : (
        <ViewPlaceholder view={shown} />
      )}
    </Suspense>
  );
}
