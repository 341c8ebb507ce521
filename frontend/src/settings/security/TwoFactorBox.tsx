import { useCallback, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ShieldCheck } from 'lucide-react';
import { ConfirmDialog } from '../../components/ConfirmDialog';
import * as authApi from '../../auth/api';
import { log } from '../../lib/logger';
import { toast } from '../../lib/toast';
import * as api from '../api';
import type { BackupCodesStatus, TotpSetup, TwoFactorMethod } from '../api';
import { BackupCodesDialog } from './BackupCodesDialog';
import { TotpSetupDialog } from './TotpSetupDialog';
import { TwoFactorMethods } from './TwoFactorMethods';
import { SecurityBox, failureToast, primaryButton, secondaryButton } from './ui';

/** The status line's text key and values for the backup codes. */
export function backupStatusLine(status: BackupCodesStatus | null): [string, Record<string, number>?] {
  if (!status?.exists) return ['twoFactor.noBackupCodes'];
  if (status.remaining > 0) return ['twoFactor.backupCodesLeft', { remaining: status.remaining, total: status.total }];
  return ['twoFactor.backupCodesUsedUp'];
}

export function TwoFactorBox() {
  const { t } = useTranslation();
  const [active, setActive] = useState(false);
  const [status, setStatus] = useState<BackupCodesStatus | null>(null);
  const [methods, setMethods] = useState<TwoFactorMethod[]>([]);
  const [setup, setSetup] = useState<TotpSetup | null>(null);
  const [codes, setCodes] = useState<string[] | null>(null);
  const [asking, setAsking] = useState(false);
  const [busy, setBusy] = useState(false);

  const load = useCallback(async () => {
    const [isActive, codesStatus, configured] = await Promise.all([
      authApi.hasActive2fa().catch((e: unknown) => {
        log.warn('2FA status', e);
        return false;
      }),
      api.getBackupCodesStatus().catch((e: unknown) => {
        log.warn('backup codes status', e);
        return null;
      }),
      api.get2faMethods().catch((e: unknown) => {
        log.warn('2FA methods', e);
        return [];
      }),
    ]);
    setActive(isActive === true);
    setStatus(codesStatus);
    setMethods(Array.isArray(configured) ? configured : []);
  }, []);

  useEffect(() => {
    void load();
  }, [load]);

  const begin = async () => {
    setBusy(true);
    try {
      setSetup(await api.setupTotp());
    } catch (failure) {
      failureToast(failure);
    } finally {
      setBusy(false);
    }
  };

  const regenerate = async () => {
    try {
      const fresh = await api.regenerateBackupCodes();
      toast('success', t('twoFactor.regenerated'));
      setCodes(fresh);
    } catch (failure) {
      failureToast(failure);
    } finally {
      setAsking(false);
      void load();
    }
  };

  const [lineKey, lineValues] = backupStatusLine(status);

  return (
    <SecurityBox title={t('twoFactor.title')} testId="two-factor-box">
      {active ? (
        <div className="flex flex-col gap-2">
          <p className="flex items-center gap-2 text-sm text-accent">
            <ShieldCheck size={16} aria-hidden="true" /> {t('twoFactor.active')}
          </p>
          <div className="flex items-center justify-between gap-2">
            <span className="text-sm text-muted" data-testid="backup-status">
              {t(lineKey, lineValues)}
            </span>
            <button type="button" className={secondaryButton} onClick={() => setAsking(true)}>
              {t('twoFactor.regenerate')}
            </button>
          </div>
        </div>
      ) : (
        <button type="button" className={primaryButton} disabled={busy} onClick={() => void begin()}>
          {t('twoFactor.setup')}
        </button>
      )}
      <TwoFactorMethods methods={methods} onChanged={() => void load()} />
      {setup && (
        <TotpSetupDialog
          setup={setup}
          onCancel={() => setSetup(null)}
          onConfirmed={(backupCodes) => {
            setSetup(null);
            if (backupCodes.length > 0) setCodes(backupCodes);
            void load();
          }}
        />
      )}
      {codes && <BackupCodesDialog codes={codes} onClose={() => setCodes(null)} />}
      {asking && (
        <ConfirmDialog
          title={t('twoFactor.regenerateTitle')}
          message={t('twoFactor.regenerateMessage')}
          confirmLabel={t('twoFactor.regenerate')}
          danger
          onConfirm={() => void regenerate()}
          onCancel={() => setAsking(false)}
        />
      )}
    </SecurityBox>
  );
}
