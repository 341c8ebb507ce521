import { useEffect, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import * as backupApi from '../backup/api';
import * as integrationsApi from '../integrations/api';
import * as timeApi from '../time/api';
import { isServerModeActive } from '../lib/connection-store';
import { isCommandAvailable } from '../lib/invoke';
import { log } from '../lib/logger';
import { toast } from '../lib/toast';
import { errorText } from '../i18n/user-error';

const VAULT_CLOSED = 'E_AUTH: database not open';

// What the main screen does in the background while it is shown: the checks
// made once each time it appears, and the questions before the page is left
// with work that would be lost.

/** The day's automatic backup and the RMM jobs that are due, each checked once each time the layout appears. */
export function useLayoutChecks() {
  const { t } = useTranslation();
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
        // Locking while the copy runs stops it and leaves nothing counted:
        // the next unlock backs up again, so there is nothing to tell.
        if (errorText(e) === VAULT_CLOSED) return;
        toast('error', `${t('backup.failed')}: ${errorText(e)}`);
      },
    );
  }, [t]);

  // The RMM jobs never interrupt the user, so a failure is only logged.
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
}

/** Leaving or reloading the page asks first while `pending()` holds. */
function useAskBeforeLeaving(pending: () => boolean) {
  const latest = useRef(pending);
  latest.current = pending;
  useEffect(() => {
    const onBeforeUnload = (e: BeforeUnloadEvent) => {
      if (!latest.current()) return;
      e.preventDefault();
      e.returnValue = '';
    };
    window.addEventListener('beforeunload', onBeforeUnload);
    return () => window.removeEventListener('beforeunload', onBeforeUnload);
  }, []);
}

/** Leaving or reloading the page while a timer runs asks first. */
export function useTimerGuard() {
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
    return () => window.clearInterval(handle);
  }, []);
  useAskBeforeLeaving(() => timerRunning.current);
}

/**
 * Server mode: other users' changes over the live channel reload the views
 * that show them; writes still waiting to be sent make leaving ask first.
 */
export function useServerLiveChannel() {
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
    return () => {
      stopped = true;
      unsubscribe?.();
      window.clearInterval(handle);
    };
  }, []);
  useAskBeforeLeaving(() => pendingWrites.current > 0);
}
