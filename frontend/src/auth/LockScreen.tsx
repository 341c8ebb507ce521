import { Suspense, lazy, useState, type FormEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { KeyRound, Shield } from 'lucide-react';
import { useAuthStore } from '../lib/auth-store';
import * as api from './api';
import { log } from '../lib/logger';
import { errorText } from '../i18n/user-error';
import { APP_VERSION } from '../version';
import { LanguageSwitch } from './LanguageSwitch';
import { isPasswordAccepted, usePasswordStrength } from './PasswordStrength';
import { NewPasswordFields } from './NewPasswordFields';
import { PasswordField } from '../components/PasswordField';
import { CODE_LENGTH, CodeField, isPendingUnlockGone, useCodeCheck, type CodeKind } from './code-check';
import { findRecoveryKey, isAcceptedRecoveryLength, normaliseRecoveryInput, recoveryDocument, saveRecoveryDocument } from './recovery-key';
import { RecoveryKeyText } from './RecoveryKeyText';
import { BiometricUnlock, HardwareTokenUnlock, PhoneUnlock, useUnlockPaths } from './UnlockPaths';
import { openFileDialog, readTextFile } from '../lib/host-files';
import { isCommandAvailable } from '../lib/invoke';

// An encrypted export opens without the vault; its dialog and texts load when asked for.
const OpenExportDialog = lazy(() => import('../export/OpenExportDialog').then((m) => ({ default: m.OpenExportDialog })));

const input = 'w-full rounded border bg-surface px-3 py-2 text-fg outline-none focus:border-accent';
const primary = 'w-full rounded bg-accent px-4 py-2 text-white hover:bg-accent-hover disabled:opacity-50';

export { sixDigits } from './code-check';

/**
 * The second factor of a pending unlock: the authenticator app's six digits,
 * or, when the app is not at hand, one of the eight-digit backup codes.
 */
export function TotpForm({ onSuccess, onAbandoned }: { onSuccess: () => void; onAbandoned?: (text: string) => void }) {
  const { t } = useTranslation();
  const [kind, setKind] = useState<CodeKind>('totp');
  const { code, setCode, error, busy, submit, reset, ready } = useCodeCheck(
    onSuccess,
    (text) => {
      if (!onAbandoned || !isPendingUnlockGone(text)) return false;
      onAbandoned(text);
      return true;
    },
    kind,
  );
  const switchTo = (next: CodeKind) => {
    reset();
    setKind(next);
  };
  return (
    <form onSubmit={submit} className="flex w-full flex-col items-center gap-3" data-testid="totp-form" data-kind={kind}>
      <Shield size={32} className="text-accent" />
      <h2 className="text-lg font-semibold">{t('auth.totpTitle')}</h2>
      <CodeField
        key={kind}
        code={code}
        setCode={setCode}
        className={input}
        length={CODE_LENGTH[kind]}
        label={kind === 'totp' ? 'TOTP Code' : t('auth.backupCode')}
      />
      {error && (
        <p className="text-sm text-error" role="alert">
          {error}
        </p>
      )}
      <button type="submit" className={primary} disabled={!ready}>
        {busy ? '...' : t('common.confirm')}
      </button>
      <p className="text-xs text-muted">{kind === 'totp' ? t('auth.totpHint') : t('auth.backupCodeHint')}</p>
      <button type="button" className="text-xs text-muted underline hover:text-fg" onClick={() => switchTo(kind === 'totp' ? 'backup' : 'totp')}>
        {kind === 'totp' ? t('auth.useBackupCode') : t('auth.useTotp')}
      </button>
    </form>
  );
}

type RecoveryStage = 'hidden' | 'key' | 'newPassword' | 'newKey';

function RecoveryUnlock({ onOpened }: { onOpened: () => void }) {
  const { t } = useTranslation();
  const [stage, setStageRaw] = useState<RecoveryStage>('hidden');
  const setStage = (next: RecoveryStage) => {
    setStageRaw(next);
    if (next === 'newPassword') onOpened();
  };
  const [key, setKey] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [password, setPassword] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [resetDone, setResetDone] = useState(false);
  const [newKey, setNewKey] = useState('');
  const [copied, setCopied] = useState(false);
  const [saved, setSaved] = useState(false);
  const strength = usePasswordStrength(password);

  const submitKey = async (e: FormEvent) => {
    e.preventDefault();
    if (!isAcceptedRecoveryLength(key)) {
      setError(t('auth.recoveryInvalid'));
      return;
    }
    await unlockWith(key);
  };

  const unlockWith = async (formatted: string) => {
    setBusy(true);
    setError(null);
    try {
      await api.unlockWithRecovery(formatted);
      setStage('newPassword');
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  };

  const chooseFile = async () => {
    setError(null);
    try {
      const path = await openFileDialog({ filters: [{ name: 'Recovery Key', extensions: ['html', 'txt'] }] });
      if (path === null) return;
      const found = findRecoveryKey(await readTextFile(path));
      if (!found) {
        setError(t('auth.recoveryFileInvalid'));
        return;
      }
      setKey(found);
      await unlockWith(found);
    } catch (failure) {
      setError(errorText(failure));
    }
  };

  const submitPassword = async (e: FormEvent) => {
    e.preventDefault();
    if (!isPasswordAccepted(strength, password, confirmation) || busy) return;
    setBusy(true);
    setError(null);
    try {
      if (!resetDone) {
        await api.resetMasterPasswordAfterRecovery(password);
        setResetDone(true);
      }
      const answer = await api.generateRecoveryKey(password);
      setNewKey(answer.key);
      setStage('newKey');
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  };

  const finish = () => {
    setKey('');
    setPassword('');
    setConfirmation('');
    setNewKey('');
    useAuthStore.getState().markUnlocked();
  };

  if (stage === 'hidden')
    return (
      <button type="button" className="mt-4 text-sm text-muted hover:text-fg" onClick={() => setStage('key')}>
        {t('auth.useRecoveryKey')}
      </button>
    );

  if (stage === 'key')
    return (
      <form onSubmit={submitKey} className="mt-4 flex w-full flex-col gap-2" data-testid="recovery-form">
        <input
          autoFocus
          className={`${input} text-center font-mono`}
          aria-label="Recovery Key"
          placeholder="XXXX-XXXX-XXXX-XXXX-XXXX-XXXX"
          value={key}
          onChange={(e) => setKey(normaliseRecoveryInput(e.target.value))}
        />
        {error && (
          <p className="text-sm text-error" role="alert">
            {error}
          </p>
        )}
        <div className="flex gap-2">
          <button
            type="button"
            className="flex-1 rounded border px-3 py-2"
            onClick={() => {
              setStage('hidden');
              setKey('');
              setError(null);
            }}
          >
            {t('common.back')}
          </button>
          <button type="submit" className="flex-1 rounded bg-accent px-3 py-2 text-white" disabled={busy}>
            {busy ? '...' : t('auth.unlock')}
          </button>
        </div>
        <div className="flex items-center gap-2 text-xs text-muted">
          <span className="h-px flex-1 bg-line" />
          {t('auth.recoveryOr')}
          <span className="h-px flex-1 bg-line" />
        </div>
        <button type="button" className="rounded border px-3 py-2 text-sm" disabled={busy} onClick={() => void chooseFile()}>
          {t('auth.recoveryFileSelect')}
        </button>
      </form>
    );

  if (stage === 'newPassword')
    return (
      <form onSubmit={submitPassword} className="mt-4 flex w-full flex-col gap-2" data-testid="recovery-reset">
        <h2 className="font-semibold">{t('auth.recoveryResetTitle')}</h2>
        <p className="text-sm text-muted">{t('auth.recoveryResetInfo')}</p>
        <NewPasswordFields
          password={password}
          setPassword={setPassword}
          confirmation={confirmation}
          setConfirmation={setConfirmation}
          strength={strength}
          labels={{ password: t('auth.recoveryNewPassword'), confirmation: t('auth.recoveryConfirmPassword') }}
          mismatch={t('auth.recoveryResetMismatch')}
          disabled={resetDone}
          inputClass={input}
        />
        {error && (
          <p className="text-sm text-error" role="alert">
            {error}
          </p>
        )}
        <button type="submit" className={primary} disabled={!isPasswordAccepted(strength, password, confirmation) || busy}>
          {busy ? '...' : t('auth.recoveryResetSubmit')}
        </button>
      </form>
    );

  return (
    <div className="mt-4 flex w-full flex-col gap-2" data-testid="recovery-new-key">
      <h2 className="flex items-center gap-2 font-semibold">
        <KeyRound size={18} /> {t('auth.recoveryNewKeyTitle')}
      </h2>
      <p className="text-sm text-muted">{t('auth.recoveryNewKeyInfo')}</p>
      <div className="flex flex-col items-center gap-2 rounded border bg-surface p-2">
        <RecoveryKeyText value={newKey} className="block w-full text-center font-bold" />
        <button
          type="button"
          className="text-sm text-accent"
          onClick={() =>
            void navigator.clipboard.writeText(newKey).then(() => {
              setCopied(true);
              setTimeout(() => setCopied(false), 2000);
            }, (e) => log.warn('copy recovery key', e))
          }
        >
          {copied ? t('onboarding.recovery.copied') : t('onboarding.recovery.copy')}
        </button>
      </div>
      <button
        type="button"
        className="rounded border px-3 py-2"
        onClick={async () => {
          const doc = recoveryDocument(newKey, 'recovery');
          if (await saveRecoveryDocument(doc)) setSaved(true);
        }}
      >
        {saved ? t('auth.recoveryNewKeySaved') : t('auth.recoveryNewKeySave')}
      </button>
      {!saved && <p className="text-sm text-warning">{t('auth.recoveryNewKeyWarn')}</p>}
      <button type="button" className={primary} disabled={!saved} onClick={finish}>
        {t('auth.recoveryDone')}
      </button>
    </div>
  );
}

/** The screen of a locked vault in local mode. */
export function LockScreen() {
  const { t } = useTranslation();
  const unlock = useAuthStore((s) => s.unlock);
  const error = useAuthStore((s) => s.error);
  const clearError = useAuthStore((s) => s.clearError);
  const complete2fa = useAuthStore((s) => s.complete2fa);
  const [mode, setMode] = useState<'password' | '2fa'>('password');
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  // The reason the back end dropped a pending unlock, shown instead of the wrong-password text.
  const [abandoned, setAbandoned] = useState<string | null>(null);
  const paths = useUnlockPaths();
  // Once the recovery key has opened the vault, only the new password and key are asked for.
  const [recovered, setRecovered] = useState(false);
  const [openingExport, setOpeningExport] = useState(false);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (!password || busy) return;
    setBusy(true);
    setAbandoned(null);
    try {
      const needs2fa = await unlock(password);
      if (needs2fa) setMode('2fa');
    } catch {
      setPassword('');
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="relative flex min-h-screen items-center justify-center bg-bg p-4 text-fg" data-screen="lock" data-mode={mode}>
      <LanguageSwitch className="absolute right-4 top-4" />
      <div className="flex w-full max-w-[384px] flex-col items-center gap-4">
        <img src="/brisel-logo.png" alt="BRISEL" width={80} height={80} />
        <div className="text-2xl uppercase tracking-[0.3em] text-accent">BRISEL</div>
        {recovered ? null : mode === 'password' ? (
          <form onSubmit={submit} className="flex w-full flex-col gap-3" data-testid="password-form">
            <PasswordField
              autoFocus
              className={`${input} text-center`}
              label={t('auth.masterPassword')}
              value={password}
              onChange={(text) => {
                setPassword(text);
                setAbandoned(null);
                clearError();
              }}
            />
            {(error || abandoned) && (
              <p className="text-center text-sm text-error" role="alert">
                {abandoned ?? t('auth.wrongPassword')}
              </p>
            )}
            <button type="submit" className={primary} disabled={busy || !password}>
              {busy ? '...' : t('auth.unlock')}
            </button>
          </form>
        ) : (
          <TotpForm
            onSuccess={complete2fa}
            onAbandoned={(text) => {
              useAuthStore.setState({ error: text, needs2fa: false });
              setAbandoned(text);
              setPassword('');
              setMode('password');
            }}
          />
        )}
        {mode === 'password' && !recovered && (
          <div className="flex w-full flex-col gap-3">
            {paths.token && <HardwareTokenUnlock />}
            {paths.biometricCredential && <BiometricUnlock credentialId={paths.biometricCredential} border={!paths.token} />}
            {paths.phoneDevice && (
              <PhoneUnlock deviceId={paths.phoneDevice} border={!paths.token && !paths.biometricCredential} />
            )}
          </div>
        )}
        <RecoveryUnlock onOpened={() => setRecovered(true)} />
        {mode === 'password' && !recovered && isCommandAvailable('decrypt_export_file') && (
          <button type="button" className="text-xs text-muted hover:text-fg" onClick={() => setOpeningExport(true)}>
            {t('auth.openExport')}
          </button>
        )}
        {openingExport && (
          <Suspense fallback={null}>
            <OpenExportDialog onClose={() => setOpeningExport(false)} />
          </Suspense>
        )}
        <p className="text-[10px] opacity-50">v{APP_VERSION}</p>
      </div>
    </div>
  );
}
