import { useCallback, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Loader2, Smartphone, Trash2 } from 'lucide-react';
import { log } from '../../lib/logger';
import { toast } from '../../lib/toast';
import * as api from '../api';
import type { PairedPhone, PhonePairing as Pairing } from '../api';
import { CodeInput } from '../CodeInput';
import { useInlineText } from '../inline-text';
import { QrCanvas } from '../QrCanvas';
import { SecretWithCopy, SecurityBox, failureToast, inputClass, primaryButton, secondaryButton } from '../security/ui';
import { formatDate } from '../../lib/times';
import { onEnterKey } from '../../lib/keys';
import { PasswordField } from '../../components/PasswordField';

const TEXT = {
  de: {
    pairedOn: 'Verbunden am',
    remove: 'Entfernen',
    connect: 'Smartphone verbinden',
    none: 'Noch kein Smartphone verbunden. Verbinde ein Gerät mit einer beliebigen Authenticator-App.',
    nameHint: 'Gib dem Smartphone einen Namen, z.B. das Modell oder den Besitzer.',
    namePlaceholder: 'Name des Smartphones (z.B. iPhone Max)',
    passwordHint: 'Master-Passwort zur Verknüpfung eingeben.',
    password: 'Master-Passwort',
    scan: 'Scanne diesen Code mit deiner Authenticator-App',
    apps: 'Google Authenticator, Authy, Microsoft Authenticator, etc.',
    manual: 'Oder manuell eingeben:',
    copy: 'Kopieren',
    scanned: 'Code gescannt',
    enterCode: 'Gib den 6-stelligen Code aus deiner Authenticator-App ein:',
    code: 'Code',
    cancel: 'Abbrechen',
    back: 'Zurück',
    next: 'Weiter',
    confirm: 'Bestätigen',
  },
  en: {
    pairedOn: 'Paired on',
    remove: 'Remove',
    connect: 'Pair smartphone',
    none: 'No smartphone paired yet. Pair a device with any authenticator app.',
    nameHint: 'Give the smartphone a name, for example its model or its owner.',
    namePlaceholder: 'Name of the smartphone (e.g. iPhone Max)',
    passwordHint: 'Enter the master password to link it.',
    password: 'Master password',
    scan: 'Scan this code with your authenticator app',
    apps: 'Google Authenticator, Authy, Microsoft Authenticator, etc.',
    manual: 'Or enter it manually:',
    copy: 'Copy',
    scanned: 'Code scanned',
    enterCode: 'Enter the 6-digit code from your authenticator app:',
    code: 'Code',
    cancel: 'Cancel',
    back: 'Back',
    next: 'Next',
    confirm: 'Confirm',
  },
};

type Step = 'list' | 'name' | 'password' | 'qr' | 'verify';

/** The local date of a stored time in the page's language; the stored text itself when it is none. */
export function localDate(stored: string, language: string): string {
  return formatDate(stored, language);
}

/** Pairing smartphones as unlock devices: list, name, password, QR code, first code. */
export function PhonePairing() {
  const { t, i18n } = useTranslation();
  const x = useInlineText(TEXT);
  const [phones, setPhones] = useState<PairedPhone[]>([]);
  const [step, setStep] = useState<Step>('list');
  const [name, setName] = useState('');
  const [password, setPassword] = useState('');
  const [pairing, setPairing] = useState<Pairing | null>(null);
  const [code, setCode] = useState('');
  const [qrFailed, setQrFailed] = useState(false);
  const [busy, setBusy] = useState(false);

  const load = useCallback(async () => {
    try {
      setPhones(await api.getPairedPhones());
    } catch (e) {
      log.warn('paired phones', e);
      setPhones([]);
    }
  }, []);
  useEffect(() => {
    void load();
  }, [load]);


  const reset = () => {
    setStep('list');
    setName('');
    setPassword('');
    setPairing(null);
    setCode('');
    setQrFailed(false);
  };

  const toPassword = () => {
    if (name.trim()) setStep('password');
  };

  const create = async () => {
    if (!password || busy) return;
    setBusy(true);
    try {
      setPairing(await api.createPhonePairing(name.trim(), password));
      setQrFailed(false);
      setStep('qr');
    } catch (failure) {
      failureToast(failure);
    } finally {
      setBusy(false);
    }
  };

  const confirm = async () => {
    if (!pairing || code.length !== 6 || busy) return;
    setBusy(true);
    try {
      await api.confirmPhonePairing(pairing.device_id, code);
      toast('success', t('phone.paired'));
      reset();
      void load();
    } catch (failure) {
      failureToast(failure);
      setCode('');
    } finally {
      setBusy(false);
    }
  };

  const remove = async (id: string) => {
    try {
      await api.removePairedPhone(id);
      toast('info', t('phone.removed'));
      void load();
    } catch (failure) {
      failureToast(failure);
    }
  };

  return (
    <SecurityBox title={t('phone.title')} testId="phone-pairing">
      {step === 'list' && (
        <div className="flex flex-col gap-2">
          {phones.length === 0 ? (
            <p className="text-sm text-muted">{x.none}</p>
          ) : (
            <ul className="flex flex-col gap-1" data-testid="paired-phones">
              {phones.map((p) => (
                <li key={p.id} className="flex items-center justify-between rounded border border-line px-3 py-2">
                  <div>
                    <p className="text-sm font-medium">{p.name}</p>
                    <p className="text-xs text-muted">
                      {x.pairedOn}: {localDate(p.paired_at, i18n.language)}
                    </p>
                  </div>
                  <button
                    type="button"
                    className="text-muted hover:text-error"
                    aria-label={`${x.remove}: ${p.name}`}
                    onClick={() => void remove(p.id)}
                  >
                    <Trash2 size={16} aria-hidden="true" />
                  </button>
                </li>
              ))}
            </ul>
          )}
          <button type="button" className={primaryButton} onClick={() => setStep('name')}>
            <Smartphone size={16} aria-hidden="true" /> {x.connect}
          </button>
        </div>
      )}
      {step === 'name' && (
        <div className="flex flex-col gap-2">
          <p className="text-sm text-muted">{x.nameHint}</p>
          <input
            autoFocus
            className={inputClass}
            aria-label={x.namePlaceholder}
            placeholder={x.namePlaceholder}
            value={name}
            onChange={(e) => setName(e.target.value)}
            onKeyDown={onEnterKey(toPassword)}
          />
          <div className="flex gap-2">
            <button type="button" className={secondaryButton} onClick={reset}>
              {x.cancel}
            </button>
            <button type="button" className={primaryButton} disabled={!name.trim()} onClick={toPassword}>
              {x.next}
            </button>
          </div>
        </div>
      )}
      {step === 'password' && (
        <div className="flex flex-col gap-2">
          <p className="text-sm text-muted">{x.passwordHint}</p>
          <PasswordField
            label={x.password}
            value={password}
            onChange={setPassword}
            className={inputClass}
            autoComplete="current-password"
            autoFocus
            onEnter={() => void create()}
          />
          <div className="flex gap-2">
            <button
              type="button"
              className={secondaryButton}
              onClick={() => {
                setPassword('');
                setStep('name');
              }}
            >
              {x.back}
            </button>
            <button type="button" className={primaryButton} disabled={busy || !password} onClick={() => void create()}>
              {busy && <Loader2 size={16} className="animate-spin" aria-hidden="true" />}
              {x.next}
            </button>
          </div>
        </div>
      )}
      {step === 'qr' && pairing && (
        <div className="flex flex-col items-center gap-2 text-center">
          <p className="text-sm font-medium">{x.scan}</p>
          <p className="text-xs text-muted">{x.apps}</p>
          {qrFailed ? (
            <p className="text-sm text-error">{t('qrCode.failed')}</p>
          ) : (
            <QrCanvas text={pairing.otpauth_url} label={t('qrCode.label')} onFailure={() => setQrFailed(true)} />
          )}
          <p className="text-sm">{x.manual}</p>
          <SecretWithCopy
            secret={pairing.secret_base32}
            copyLabel={x.copy}
            copiedText={t('settings.copied')}
            testId="phone-secret"
          />
          <div className="flex gap-2">
            <button type="button" className={secondaryButton} onClick={reset}>
              {x.cancel}
            </button>
            <button type="button" className={primaryButton} onClick={() => setStep('verify')}>
              {x.scanned}
            </button>
          </div>
        </div>
      )}
      {step === 'verify' && pairing && (
        <div className="flex flex-col items-center gap-2">
          <p className="text-sm">{x.enterCode}</p>
          <CodeInput code={code} setCode={setCode} label={x.code} onEnter={() => void confirm()} />
          <div className="flex gap-2">
            <button type="button" className={secondaryButton} onClick={() => setStep('qr')}>
              {x.back}
            </button>
            <button type="button" className={primaryButton} disabled={code.length !== 6 || busy} onClick={() => void confirm()}>
              {x.confirm}
            </button>
          </div>
        </div>
      )}
    </SecurityBox>
  );
}
