import { useCallback, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Send } from 'lucide-react';
import { useConnectionStore } from '../lib/connection-store';
import { pageClock } from '../lib/page-clock';
import { OFFLINE_QUEUE_EVENT } from '../lib/server-stops';

// Server mode's waiting writes in the footer: once the toast of a queued
// write is gone, this says that changes still wait, until they are sent;
// "Jetzt senden" replays them at once. The queue's module loads in server
// mode only.

const offlineSync = () => import('../server/offline-sync');

/** How often the number is read again besides the queue's own notices. */
export const PENDING_REFRESH_MS = 30_000;

export function PendingChanges() {
  const { t } = useTranslation();
  const serverMode = useConnectionStore((s) => s.mode === 'server');
  const [count, setCount] = useState(0);
  const [sending, setSending] = useState(false);

  const read = useCallback(async () => {
    try {
      setCount(await (await offlineSync()).getPendingCount());
    } catch {
      // the number stays as last read
    }
  }, []);

  useEffect(() => {
    if (!serverMode) {
      setCount(0);
      return;
    }
    void read();
    const onChange = () => void read();
    window.addEventListener(OFFLINE_QUEUE_EVENT, onChange);
    let timer: unknown = null;
    const tick = () => {
      void read();
      timer = pageClock.set(tick, PENDING_REFRESH_MS);
    };
    timer = pageClock.set(tick, PENDING_REFRESH_MS);
    return () => {
      window.removeEventListener(OFFLINE_QUEUE_EVENT, onChange);
      if (timer !== null) pageClock.clear(timer);
    };
  }, [serverMode, read]);

  const sendNow = async () => {
    setSending(true);
    try {
      await (await offlineSync()).syncPendingOperations();
    } catch {
      // what is still waiting is read next
    } finally {
      setSending(false);
      void read();
    }
  };

  if (!serverMode || count === 0) return null;
  return (
    <div className="flex shrink-0 items-center gap-2 px-3 text-xs" data-testid="pending-changes" role="status">
      <span className="text-warning">{t('offline.waiting', { count })}</span>
      <button
        type="button"
        onClick={() => void sendNow()}
        disabled={sending}
        className="flex items-center gap-1 rounded border border-line px-2 py-0.5 hover:bg-sidebar disabled:opacity-50"
      >
        <Send size={12} aria-hidden="true" />
        {t('offline.sendNow')}
      </button>
    </div>
  );
}
