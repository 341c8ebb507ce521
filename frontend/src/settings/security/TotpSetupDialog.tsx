import { useId, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Modal } from '../../components/Modal';
import { toast } from '../../lib/toast';
import * as api from '../api';
import type { TotpSetup } from '../api';
import { CodeInput } from '../CodeInput';
import { QrCanvas } from '../QrCanvas';
import { SecretWithCopy, failureToast, primaryButton, secondaryButton } from './ui';

/** The authenticator set-up: QR code and secret, then the first code. */
export function TotpSetupDialog({ setup, onCancel, onConfirmed }: {
  setup: TotpSetup;
  onCancel: () => void;
  onConfirmed: (backupCodes: string[]) => void;
}) {
  const { t } = useTranslation();
  const titleId = useId();
  const [code, setCode] = useState('');
  const [qrFailed, setQrFailed] = useState(false);
  const [busy, setBusy] = useState(false);

  const confirm = async () => {
    if (code.length !== 6 || busy) return;
    setBusy(true);
    try {
      const answer = await api.confirmTotpSetup(setup.id, code);
      if (!answer.verified) {
        toast('error', t('twoFactor.invalidCode'));
        setCode('');
        return;
      }
      toast('success', t('twoFactor.enabled'));
      onConfirmed(Array.isArray(answer.backup_codes) ? answer.backup_codes : []);
    } catch (failure) {
      failureToast(failure);
    } finally {
      setBusy(false);
    }
  };

  return (
    <Modal onClose={onCancel} labelledBy={titleId} panelClassName="w-full max-w-md p-5">
      <div className="flex flex-col items-center gap-3 text-center" data-testid="totp-setup-dialog">
        <h2 id={titleId} className="text-base font-semibold">
          {t('twoFactor.setupTitle')}
        </h2>
        <p className="text-sm text-muted">{t('twoFactor.scanHint')}</p>
        {qrFailed ? (
          <p className="text-sm text-error">{t('qrCode.failed')}</p>
        ) : (
          <QrCanvas text={setup.otpauth_url} label={t('qrCode.label')} onFailure={() => setQrFailed(true)} />
        )}
        <p className="text-sm">{t('twoFactor.manualEntry')}</p>
        <SecretWithCopy
          secret={setup.secret}
          copyLabel={t('twoFactor.copySecret')}
          copiedText={t('settings.copied')}
          testId="totp-secret"
        />
        <p className="text-sm">{t('twoFactor.enterCode')}</p>
        <CodeInput code={code} setCode={setCode} label={t('twoFactor.code')} onEnter={() => void confirm()} />
        <div className="flex gap-2">
          <button type="button" className={secondaryButton} onClick={onCancel}>
            {t('common.cancel')}
          </button>
          <button type="button" className={primaryButton} disabled={code.length !== 6 || busy} onClick={() => void confirm()}>
            {t('common.confirm')}
          </button>
        </div>
      </div>
    </Modal>
  );
}
