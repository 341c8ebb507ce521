import { useEffect, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import * as timeApi from '../time/api';
import { refetchMatches } from '../lib/refetch';
import { isCommandAvailable } from '../lib/invoke';
import { log } from '../lib/logger';
import { useTenantStore } from '../lib/tenant-store';
import { toast } from '../lib/toast';
import { useFocusStore } from '../lib/focus-store';
import { isViewKey, type ViewKey } from '../lib/views';

// What changes the main screen's view from elsewhere: a tenant chosen
// anywhere, a record or a ticket to bring into focus, and the page's events
// (a view asked for by name, a reload, a conflict, the sync's notices).

/** `showView` is told the view that a choice or a request elsewhere opens. */
export function useViewRequests(showView: (key: ViewKey) => void) {
  const { t } = useTranslation();
  const selectedId = useTenantStore((s) => s.selectedId);
  const pendingFocus = useFocusStore((s) => s.pendingFocus);
  const pendingTicketId = useFocusStore((s) => s.pendingTicketId);
  const latestShow = useRef(showView);
  latestShow.current = showView;

  // Choosing a tenant anywhere opens its workspace, with a reminder of a
  // timer that still runs (only on the choice, not when the texts change).
  const textsRef = useRef(t);
  textsRef.current = t;
  useEffect(() => {
    if (!selectedId) return;
    latestShow.current('tenant');
    if (!isCommandAvailable('get_timer_status')) return;
    timeApi.getTimerStatus().then(
      (status) => {
        if (status?.is_running === true) toast('info', textsRef.current('timer.stillRunning'));
      },
      (e) => log.warn('timer status', e),
    );
  }, [selectedId]);

  useEffect(() => {
    if (!pendingFocus) return;
    useTenantStore.getState().selectTenant(pendingFocus.tenantId);
    latestShow.current('tenant');
  }, [pendingFocus]);

  useEffect(() => {
    if (!pendingTicketId) return;
    useTenantStore.getState().selectTenant(null);
    latestShow.current('tickets');
  }, [pendingTicketId]);

  useEffect(() => {
    const onNavigate = (e: Event) => {
      const detail = (e as CustomEvent).detail as { view?: unknown; ticketId?: unknown } | undefined;
      if (typeof detail?.ticketId === 'string' && detail.ticketId) {
        useFocusStore.getState().openTicket(detail.ticketId);
      } else if (isViewKey(detail?.view)) {
        useTenantStore.getState().selectTenant(null);
        latestShow.current(detail.view);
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

  return selectedId;
}
