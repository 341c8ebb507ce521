import { useCallback, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ShieldCheck } from 'lucide-react';
import { Modal } from '../../components/Modal';
import { VirtualChildren, inputClass, toastSaved } from '../../components/record';
import * as backups from '../../backup/api';
import type { BackupEntry } from '../../backup/api';
import { errorText } from '../../i18n/user-error';
import { useAuthStore } from '../../lib/auth-store';
import { formatDateTimeIn } from '../../lib/times';
import { toast } from '../../lib/toast';
import { SecurityBox, primaryButton, secondaryButton } from '../security/ui';
import { reasonKey, restoreMayRetry, sizeText } from './rules';
import { DialogButtons } from '../../components/DialogButtons';
import { PasswordField } from '../../components/PasswordField';

const whenOf = (b: BackupEntry, language: string) => (b.created_at ? formatDateTimeIn(language, b.created_at) : b.file_name);

export function BackupsSection() {
  const { t, i18n } = useTranslation();
  const [list, setList] = useState<BackupEntry[]>([]);
  const [creating, setCreating] = useState(false);
  const [restoring, setRestoring] = useState<BackupEntry | null>(null);

  const load = useCallback(async () => {
    try {
      setList(await backups.listBackups());
    } catch (failure) {
      toast('error', errorText(failure));
    }
  }, []);
  useEffect(() => {
    void load();
  }, [load]);

  const create = async () => {
    setCreating(true);
    try {
      toastSaved(await backups.createBackup('manual'), t('settings.system.backupCreated'));
      void load();
    } catch (failure) {
      toast('error', errorText(failure));
    } finally {
      setCreating(false);
    }
  };

  return (
    <SecurityBox title={t('settings.system.backups')} testId="system-backups">
      <button type="button" className={`${primaryButton} w-full`} disabled={creating} onClick={() => void create()}>
        {t('settings.system.createBackup')}
      </button>
      {list.length === 0 ? (
        <p className="mt-2 text-sm text-muted">{t('settings.system.noBackups')}</p>
      ) : (
        <VirtualChildren estimateSize={56}>
          <ul className="mt-2 flex max-h-[40rem] flex-col gap-1 overflow-y-auto" data-testid="backup-list">
            {list.map((b) => (
              <li key={b.file_name} className="flex items-center justify-between gap-2 rounded border border-line px-3 py-1.5" data-backup={b.file_name}>
                <div className="min-w-0">
                  <p className="text-sm">
                    <span>{whenOf(b, i18n.language)}</span>
                    <span className="text-muted">{` ${t(reasonKey(b.reason))} · ${sizeText(b.size_bytes)}`}</span>
                  </p>
                  <p className="flex items-center gap-1 text-xs text-muted">
                    {b.verified && <ShieldCheck size={12} className="text-success" aria-hidden="true" />}
                    {b.verified ? t('settings.system.verified') : t('settings.system.unverified')}
                    {b.app_version ? ` · v${b.app_version}` : ''}
                  </p>
                </div>
                <button type="button" className={secondaryButton} onClick={() => setRestoring(b)}>
                  {t('settings.system.restore')}
                </button>
              </li>
            ))}
          </ul>
        </VirtualChildren>
      )}
      {restoring && <RestoreDialog backup={restoring} onClose={() => setRestoring(null)} />}
    </SecurityBox>
  );
}

function RestoreDialog({ backup, onClose }: { backup: BackupEntry; onClose: () => void }) {
  const { t, i18n } = useTranslation();
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const run = async () => {
    if (!password || busy) return;
    setBusy(true);
    setError(null);
    try {
      await backups.restoreBackup(backup.file_name, password, false);
      onClose();
      // Locking clears every toast, so the notice follows it.
      await useAuthStore.getState().lock();
      toast('success', t('settings.system.restored'));
    } catch (failure) {
      const text = errorText(failure);
      setError(text);
      setBusy(false);
      // Past the password check the live database may already be replaced: only a refused password keeps it open.
      if (!restoreMayRetry(text)) {
        onClose();
        await useAuthStore.getState().lock();
        toast('error', text);
      }
    }
  };

  return (
    <Modal onClose={() => !busy && onClose()} closeOnBackdrop={!busy} ariaLabel={t('settings.system.restoreTitle')}>
      <div className="flex flex-col gap-3 p-5" data-testid="restore-dialog">
        <h2 className="text-base font-semibold">{t('settings.system.restoreTitle')}</h2>
        <p className="text-sm text-muted">{`${whenOf(backup, i18n.language)} · ${sizeText(backup.size_bytes)}`}</p>
        <p className="rounded border border-error p-2 text-sm text-error">{t('settings.system.restoreWarning')}</p>
        <PasswordField
          label={t('settings.system.restorePassword')}
          value={password}
          onChange={setPassword}
          className={inputClass}
          autoComplete="current-password"
          autoFocus
          onEnter={() => void run()}
        />
        {error && (
          <p role="alert" className="text-sm text-error">
            {error}
          </p>
        )}
        <DialogButtons
          onCancel={onClose}
          onConfirm={() => void run()}
          confirmLabel={busy ? '…' : t('settings.system.restoreNow')}
          disabled={busy || !password}
          cancelDisabled={busy}
          danger
        />
      </div>
    </Modal>
  );
}
