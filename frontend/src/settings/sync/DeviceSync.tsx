import { useCallback, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Loader2, Wifi } from 'lucide-react';
import { errorText } from '../../i18n/user-error';
import { log } from '../../lib/logger';
import { toast } from '../../lib/toast';
import * as api from '../api';
import type { SyncPreview, SyncStatus } from '../api';
import { SecurityBox, inputClass, primaryButton } from '../security/ui';

/** The preview's lines: incoming, outgoing, then the conflicts. */
export function previewLines(preview: SyncPreview, conflict: string): string[] {
  return [
    ...preview.incoming.map((c) => `← ${c.entity_name} (${c.action})`),
    ...preview.outgoing.map((c) => `→ ${c.entity_name} (${c.action})`),
    ...preview.conflicts.map((c) => `${c.entity_name} (${conflict})`),
  ];
}

/** Pairs this installation with another one on the local network. */
export function DeviceSync() {
  const { t } = useTranslation();
  const [status, setStatus] = useState<SyncStatus | null>(null);
  const [address, setAddress] = useState('');
  const [preview, setPreview] = useState<SyncPreview | null>(null);
  const [busy, setBusy] = useState(false);
  const [syncing, setSyncing] = useState(false);

  const load = useCallback(async () => {
    try {
      setStatus(await api.getSyncStatus());
    } catch (e) {
      log.warn('sync-status', 'Sync-Status konnte nicht geladen werden', e);
    }
  }, []);
  useEffect(() => {
    void load();
  }, [load]);

  const running = status?.is_server_running ?? false;

  const toggleServer = async () => {
    try {
      if (running) {
        await api.stopSyncServer();
        toast('info', t('settings.sync.serverStopped'));
      } else {
        await api.startSyncServer();
        toast('success', t('settings.sync.serverStarted'));
      }
    } catch (failure) {
      toast('error', errorText(failure));
    }
    await load();
  };

  const connect = async () => {
    const ip = address.trim();
    if (!ip || busy) return;
    setBusy(true);
    try {
      setPreview(await api.connectToDevice(ip));
      toast('success', t('settings.sync.connected'));
    } catch (failure) {
      toast('error', errorText(failure));
    } finally {
      setBusy(false);
    }
  };

  // The address field's content at the moment of the click, as the user sees it.
  const runSync = async () => {
    if (syncing) return;
    setSyncing(true);
    try {
      toast('success', await api.executeSync(address.trim()));
      setPreview(null);
    } catch (failure) {
      toast('error', t('settings.sync.failed', { message: errorText(failure) }));
    } finally {
      setSyncing(false);
    }
  };

  const lines = preview ? previewLines(preview, t('settings.sync.conflict')) : [];

  return (
    <SecurityBox title={t('settings.sync.title')} testId="device-sync">
      <div className="flex flex-col gap-3">
        <div className="flex items-center justify-between">
          <span className="text-sm font-medium">{t('settings.sync.server')}</span>
          <button
            type="button"
            data-testid="sync-server-toggle"
            aria-pressed={running}
            onClick={() => void toggleServer()}
            className={`rounded-full px-4 py-1 text-sm font-medium ${running ? 'bg-accent text-white' : 'border border-line text-muted'}`}
          >
            {running ? t('settings.sync.on') : t('settings.sync.off')}
          </button>
        </div>
        {running && status?.local_ip && (
          <div className="rounded border border-line px-3 py-2 text-sm" data-testid="sync-reachable">
            <p>
              {t('settings.sync.reachable')}{' '}
              <span className="font-mono">{`${status.local_ip}:${status.port}`}</span>
            </p>
            <p className="text-xs text-muted">{t('settings.sync.waiting')}</p>
          </div>
        )}
        <div className="flex flex-col gap-2">
          <p className="text-sm font-medium">{t('settings.sync.connectTitle')}</p>
          <div className="flex gap-2">
            <input
              className={inputClass}
              aria-label={t('settings.sync.addressPlaceholder')}
              placeholder={t('settings.sync.addressPlaceholder')}
              value={address}
              onChange={(e) => setAddress(e.target.value)}
            />
            <button type="button" className={primaryButton} disabled={busy || !address.trim()} onClick={() => void connect()}>
              {busy ? '...' : t('settings.sync.connect')}
            </button>
          </div>
        </div>
        {preview && (
          <div className="rounded border border-line px-3 py-2" data-testid="sync-preview">
            <p className="mb-1 text-sm font-medium">{t('settings.sync.previewTitle')}</p>
            {lines.length === 0 ? (
              <p className="text-sm text-muted">{t('settings.sync.inSync')}</p>
            ) : (
              <>
                <ul className="mb-2 flex flex-col gap-0.5 text-sm">
                  {lines.map((line, i) => (
                    <li key={i}>{line}</li>
                  ))}
                </ul>
                <button type="button" className={primaryButton} disabled={syncing} onClick={() => void runSync()}>
                  {syncing ? <Loader2 size={16} className="animate-spin" aria-hidden="true" /> : <Wifi size={16} aria-hidden="true" />}
                  {t('settings.sync.syncNow')}
                </button>
              </>
            )}
          </div>
        )}
        <p className="text-xs text-muted" data-testid="sync-footer">
          {t('settings.sync.footer')}
        </p>
      </div>
    </SecurityBox>
  );
}
