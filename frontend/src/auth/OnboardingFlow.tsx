import { useEffect, useState, type FormEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { AlertTriangle, KeyRound } from 'lucide-react';
import { useAuthStore } from '../lib/auth-store';
import * as api from './api';
import * as backupApi from '../backup/api';
import * as tenantsApi from '../tenants/api';
import { log } from '../lib/logger';
import { errorText } from '../i18n/user-error';
import { LanguageSwitch } from './LanguageSwitch';
import { keepUnsavedLanguage } from '../i18n/language';
import { isPasswordAccepted, usePasswordStrength } from './PasswordStrength';
import { NewPasswordFields } from './NewPasswordFields';
import { recoveryDocument, saveRecoveryDocument } from './recovery-key';
import { RecoveryKeyText } from './RecoveryKeyText';

const input = 'w-full rounded border bg-surface px-3 py-2 text-fg outline-none focus:border-accent';
const primary = 'w-full rounded bg-accent px-4 py-2 text-white hover:bg-accent-hover disabled:opacity-50';

function Progress({ step }: { step: number }) {
  return (
    <div className="mb-6 flex items-center gap-3">
      <div className="flex flex-1 gap-1" data-testid="progress" data-step={step}>
        {[1, 2, 3, 4].map((n) => (
          <div key={n} className={`h-1 flex-1 rounded ${n <= step ? 'bg-accent' : 'bg-line'}`} />
        ))}
      </div>
      <LanguageSwitch />
    </div>
  );
}

function BackLink({ onClick }: { onClick: () => void }) {
  const { t } = useTranslation();
  return (
    <button type="button" onClick={onClick} className="mb-4 text-sm text-muted hover:text-fg">
      ← {t('common.back')}
    </button>
  );
}

function PasswordStep({ onBack, onDone }: { onBack: () => void; onDone: (password: string) => void }) {
  const { t } = useTranslation();
  const setup = useAuthStore((s) => s.setupMasterPassword);
  const error = useAuthStore((s) => s.error);
  const [password, setPassword] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [busy, setBusy] = useState(false);
  const strength = usePasswordStrength(password);
  const accepted = isPasswordAccepted(strength, password, confirmation);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (!accepted || busy) return;
    setBusy(true);
    try {
      await setup(password);
      onDone(password);
    } catch {
      // the store holds the error text shown below
    } finally {
      setBusy(false);
    }
  };

  return (
    <form onSubmit={submit} className="flex flex-col gap-3">
      <BackLink onClick={onBack} />
      <h2 className="text-xl font-semibold">{t('onboarding.password.title')}</h2>
      <p className="text-sm text-muted">{t('auth.minimumHint')}</p>
      <NewPasswordFields
        password={password}
        setPassword={setPassword}
        confirmation={confirmation}
        setConfirmation={setConfirmation}
        strength={strength}
        labels={{ password: t('onboarding.password.placeholder'), confirmation: t('onboarding.password.repeat') }}
        mismatch={t('onboarding.password.mismatch')}
        inputClass={input}
      />
      <p className="flex items-center gap-2 text-sm text-warning">
        <AlertTriangle size={16} /> {t('onboarding.password.warning')}
      </p>
      {error && (
        <p className="text-sm text-error" role="alert">
          {error}
        </p>
      )}
      <button type="submit" className={primary} disabled={!accepted || busy}>
        {busy ? '...' : t('common.next')}
      </button>
    </form>
  );
}

function RecoveryStep({ password, onBack, onDone }: { password: string | null; onBack: () => void; onDone: () => void }) {
  const { t } = useTranslation();
  const [key, setKey] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const [downloaded, setDownloaded] = useState(false);
  const [confirmed, setConfirmed] = useState(false);

  useEffect(() => {
    if (!password) return;
    let current = true;
    api.generateRecoveryKey(password).then(
      (answer) => current && setKey(answer.key),
      (e) => {
        log.error('recovery-key', e);
        if (current) setFailure(errorText(e));
      },
    );
    return () => {
      current = false;
    };
  }, [password]);

  const copy = async () => {
    if (!key) return;
    try {
      await navigator.clipboard.writeText(key);
      setCopied(true);
      setTimeout(() => setCopied(false), 2000);
    } catch (e) {
      log.warn('copy recovery key', e);
    }
  };

  const download = async () => {
    if (!key) return;
    const doc = recoveryDocument(key, 'first-run');
    if (await saveRecoveryDocument(doc)) setDownloaded(true);
  };

  return (
    <div className="flex flex-col gap-3">
      <BackLink onClick={onBack} />
      <h2 className="flex items-center gap-2 text-xl font-semibold">
        <KeyRound size={20} /> {t('onboarding.recovery.title')}
      </h2>
      <p className="text-sm text-muted">{t('onboarding.recovery.description')}</p>
      {!password ? (
        <p className="text-sm text-error">{t('onboarding.recovery.noPassword')}</p>
      ) : failure ? (
        <p className="rounded bg-error/10 p-3 text-sm text-error" role="alert">
          {failure}
        </p>
      ) : !key ? (
        <p className="text-sm text-muted">{t('common.loading')}</p>
      ) : (
        <>
          {/* The whole key on one line (a 448 px column holds 29 characters at
              this size), the copy button below it. */}
          <div className="flex flex-col items-center gap-2 rounded border bg-surface p-3">
            <RecoveryKeyText value={key} className="block w-full text-center text-base font-semibold tracking-wider" />
            <button type="button" className="text-sm text-accent" onClick={copy}>
              {copied ? t('onboarding.recovery.copied') : t('onboarding.recovery.copy')}
            </button>
          </div>
          <button type="button" className="rounded border px-4 py-2" onClick={download}>
            {downloaded ? t('onboarding.recovery.downloaded') : t('onboarding.recovery.download')}
          </button>
          <button
            type="button"
            className="rounded border px-4 py-2"
            onClick={() => {
              window.print();
              setDownloaded(true);
            }}
          >
            {t('onboarding.recovery.printPdf')}
          </button>
        </>
      )}
      {key && !downloaded && <p className="text-sm text-warning">{t('onboarding.recovery.downloadFirst')}</p>}
      {key && downloaded && (
        <label className="flex items-center gap-2 text-sm">
          <input type="checkbox" checked={confirmed} onChange={(e) => setConfirmed(e.target.checked)} />
          {t('onboarding.recovery.confirmed')}
        </label>
      )}
      <button type="button" className={primary} disabled={!key || !downloaded || !confirmed} onClick={onDone}>
        {t('common.next')}
      </button>
    </div>
  );
}

function FirstDataStep({ onFinish }: { onFinish: () => void }) {
  const { t } = useTranslation();
  const [busy, setBusy] = useState(false);
  const run = async (work: () => Promise<unknown>) => {
    setBusy(true);
    try {
      await work();
    } catch (e) {
      log.warn('onboarding first data', e);
    }
    onFinish();
  };
  const choice = 'w-full rounded border bg-surface px-4 py-3 text-left hover:border-accent disabled:opacity-50';
  return (
    <div className="flex flex-col gap-3">
      <h2 className="text-xl font-semibold">{t('onboarding.start.title')}</h2>
      <button type="button" className={choice} disabled={busy} onClick={() => void run(async () => {})}>
        <div className="font-medium">{t('onboarding.start.import')}</div>
        <div className="text-sm text-muted">{t('onboarding.start.importHint')}</div>
      </button>
      <button
        type="button"
        className={choice}
        disabled={busy}
        onClick={() => void run(() => tenantsApi.createTenant({ name: t('onboarding.start.firstTenantName'), color: '#6B8F71' }))}
      >
        <div className="font-medium">{t('onboarding.start.firstTenant')}</div>
      </button>
      <button
        type="button"
        className={choice}
        disabled={busy}
        onClick={() =>
          // Only the records whose commands exist today: the demo tenant itself,
          // named in the language of the first run.
          void run(() =>
            tenantsApi.createTenant({
              name: t('onboarding.start.demoName'),
              color: '#5B8BA5',
              contact_name: t('onboarding.start.demoContact'),
              contact_email: t('onboarding.start.demoEmail'),
              contact_phone: '0221 12345678',
              notes: t('onboarding.start.demoNotes'),
            }),
          )
        }
      >
        <div className="font-medium">{t('onboarding.start.demo')}</div>
        <div className="text-sm text-muted">{t('onboarding.start.demoHint')}</div>
      </button>
    </div>
  );
}

/** The first run: welcome, master password, recovery key, first data. */
export function OnboardingFlow() {
  const { t, i18n } = useTranslation();
  const completeOnboarding = useAuthStore((s) => s.completeOnboarding);
  const [step, setStepRaw] = useState(1);
  const [password, setPassword] = useState<string | null>(null);
  const setStep = (n: number) => setStepRaw(Math.min(4, Math.max(1, n)));

  const finish = () => {
    // The vault made here keeps the language the first run was shown in
    // (the settings' load after the first run stores it).
    keepUnsavedLanguage(i18n.language === 'en' ? 'en' : 'de');
    // The first backup of the new vault; the user does not wait for it.
    backupApi.createBackup('onboarding_complete').catch((e) =>
      log.warn('onboarding-backup', 'Backup nach Onboarding fehlgeschlagen', e),
    );
    setPassword(null);
    completeOnboarding();
  };

  return (
    <div className="flex min-h-screen items-center justify-center bg-bg p-4 text-fg" data-screen="first-run">
      <div className="w-full max-w-[448px]" data-step={step}>
        <Progress step={step} />
        {step === 1 && (
          <div className="flex flex-col items-center gap-4 text-center">
            <img src="/brisel-logo.png" alt="BRISEL" width={96} height={96} />
            <h1 className="text-2xl font-semibold">{t('onboarding.welcome.title')}</h1>
            <p className="text-muted">{t('onboarding.welcome.description')}</p>
            <button type="button" autoFocus className={primary} onClick={() => setStep(2)}>
              {t('onboarding.welcome.start')}
            </button>
          </div>
        )}
        {step === 2 && (
          <PasswordStep
            onBack={() => setStep(1)}
            onDone={(p) => {
              setPassword(p);
              setStep(3);
            }}
          />
        )}
        {step === 3 && <RecoveryStep password={password} onBack={() => setStep(2)} onDone={() => setStep(4)} />}
        {step === 4 && <FirstDataStep onFinish={finish} />}
      </div>
    </div>
  );
}
