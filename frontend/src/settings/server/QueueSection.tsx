import { useCallback, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { RefreshCw, Trash2, Wifi } from 'lucide-react';
import { ConfirmDialog } from '../../components/ConfirmDialog';
import { useConnectionStore } from '../../lib/connection-store';
import { pageClock } from '../../lib/page-clock';
import type { QueuedOperation } from '../../server/offline-sync';
import { secondaryButton } from '../security/ui';

export const STATUS_REFRESH_MS = 30_000;

const offlineSync = () => import('../../server/offline-sync');
const wsClient = () => import('../../server/ws-client');

interface QueueState {
  online: boolean;
  pending: number;
  /** Conflicts first, then the failed ones. */
  stuck: QueuedOperation[];
  liveChannel: boolean;
}

/** The connection status and the offline queue of server mode, read on showing and every 30 seconds. */
export function QueueSection() {
  const { t } = useTranslation();
  const mode = useConnectionStore((s) => s.mode);
  const serverUrl = useConnectionStore((s) => s.serverUrl);
  const signedIn = useConnectionStore((s) => !!s.accessToken);
  const [queue, setQueue] = useState<QueueState>({ online: false, pending: 0, stuck: [], liveChannel: false });
  const [syncing, setSyncing] = useState(false);
  const [confirming, setConfirming] = useState(false);

  const refresh = useCallback(async () => {
    if (!useConnectionStore.getState().isServerMode()) return;
    const sync = await offlineSync();
    const online = await sync.checkOnline();
    const pending = await sync.getPendingCount();
    const [failed, conflicts] = await Promise.all([sync.getFailedOperations(), sync.getConflictOperations()]);
    const liveChannel = (await wsClient()).isWsConnected();
    setQueue({ online, pending, stuck: [...conflicts, ...failed], liveChannel });
  }, []);

  const refreshQuietly = useCallback(() => {
    refresh().catch(() => undefined); // the numbers stay as last read
  }, [refresh]);

  useEffect(() => {
    if (!useConnectionStore.getState().isServerMode()) return;
    let timer: unknown = null;
    let stopped = false;
    const tick = () => {
      refreshQuietly();
      if (!stopped) timer = pageClock.set(tick, STATUS_REFRESH_MS);
    };
    tick();
    // The live channel's answer to its sign-in shows the wireless symbol without waiting for the next round.
    let unsubscribe: (() => void) | null = null;
    void wsClient().then((ws) => {
      if (!stopped) unsubscribe = ws.onWsEvent((message) => message.type === 'auth_ok' && refreshQuietly());
    });
    return () => {
      stopped = true;
      if (timer !== null) pageClock.clear(timer);
      unsubscribe?.();
    };
  }, [mode, serverUrl, refreshQuietly]);

  const act = async (action: (sync: Awaited<ReturnType<typeof offlineSync>>) => Promise<unknown>) => {
    try {
      await action(await offlineSync());
    } catch {
      // queue actions report nothing themselves: the numbers read next tell
    }
    refreshQuietly();
  };

  const syncNow = async () => {
    setSyncing(true);
    try {
      await act((sync) => sync.syncPendingOperations());
    } finally {
      setSyncing(false);
    }
  };

  const discardAll = async () => {
    try {
      await (await offlineSync()).clearPendingOperations();
      setQueue((q) => ({ ...q, pending: 0, stuck: [] }));
    } finally {
      setConfirming(false);
    }
  };

  const status = !signedIn ? 'disconnected' : queue.online ? 'connected' : 'offline';
  const dot = { connected: 'bg-success', offline: 'bg-warning', disconnected: 'bg-error' }[status];
  const statusText = {
    connected: t('settings.server.statusConnected'),
    offline: t('settings.server.statusOffline'),
    disconnected: t('settings.server.statusDisconnected'),
  }[status];

  return (
    <section className="flex flex-col gap-3 rounded-lg border border-line bg-surface p-4" data-testid="server-queue">
      <p className="flex items-center gap-2 text-sm" data-testid="server-status" data-status={status}>
        <span className={`inline-block h-2.5 w-2.5 rounded-full ${dot}`} aria-hidden="true" />
        <span>
          {t('settings.server.status')}: {statusText}
        </span>
        {queue.liveChannel && <Wifi size={14} className="text-success" aria-label={t('settings.server.liveChannel')} role="img" data-testid="live-channel" />}
      </p>
      {queue.pending > 0 && (
        <div className="flex flex-col gap-2" data-testid="server-pending">
          <p className="text-sm font-medium">
            {t('settings.server.pending')}: <span data-testid="pending-count">{queue.pending}</span>
          </p>
          <p className="text-xs text-muted">{t('settings.server.pendingHint')}</p>
          <div className="flex flex-wrap gap-2">
            <button type="button" className={secondaryButton} disabled={syncing || !queue.online} onClick={() => void syncNow()}>
              <RefreshCw size={14} className={syncing ? 'animate-spin' : ''} aria-hidden="true" />
              {t('settings.server.syncNow')}
            </button>
            <button type="button" className={`${secondaryButton} text-error`} onClick={() => setConfirming(true)}>
              <Trash2 size={14} aria-hidden="true" />
              {t('settings.server.discardPending')}
            </button>
          </div>
        </div>
      )}
      {queue.stuck.length > 0 && (
        <div className="flex flex-col gap-2" data-testid="server-stuck">
          <p className="text-sm font-medium">
            {t('settings.server.stuck')}: <span data-testid="stuck-count">{queue.stuck.length}</span>
          </p>
          <p className="text-xs text-muted">{t('settings.server.stuckHint')}</p>
          <ul className="flex flex-col gap-1">
            {queue.stuck.map((op) => (
              <li key={op.id} className="flex flex-wrap items-center gap-2 rounded border border-line px-3 py-2 text-sm" data-stuck={op.status}>
                <span
                  className={`rounded px-1.5 py-0.5 text-xs ${op.status === 'conflict' ? 'bg-warning/20 text-warning' : 'bg-error/20 text-error'}`}
                >
                  {op.status === 'conflict' ? t('settings.server.conflict') : t('settings.server.failed')}
                </span>
                <span className="font-mono text-xs">{op.command}</span>
                <span className="text-xs text-muted">{new Date(op.timestamp).toLocaleString()}</span>
                <span className="ml-auto flex gap-2">
                  <button type="button" className="text-xs text-accent hover:underline" onClick={() => void act((s) => s.retryOperation(op.id))}>
                    {t('settings.server.retry')}
                  </button>
                  <button type="button" className="text-xs text-error hover:underline" onClick={() => void act((s) => s.discardOperation(op.id))}>
                    {t('settings.server.discard')}
                  </button>
                </span>
              </li>
            ))}
          </ul>
        </div>
      )}
      {confirming && (
        <ConfirmDialog
          danger
          title={t('settings.server.discardTitle')}
          message={t('settings.server.discardMessage', { count: queue.pending + queue.stuck.length })}
          confirmLabel={t('settings.server.discardPending')}
          onConfirm={() => void discardAll()}
          onCancel={() => setConfirming(false)}
        />
      )}
    </section>
  );
}
