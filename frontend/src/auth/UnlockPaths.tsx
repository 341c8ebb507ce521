import { useEffect, useRef, useState, type FormEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { Fingerprint, KeyRound, Smartphone } from 'lucide-react';
import { useAuthStore } from '../lib/auth-store';
import * as api from './api';
import { log } from '../lib/logger';
import { errorText } from '../i18n/user-error';
import { CodeField, sixDigits } from './code-check';
import { PasswordField } from '../components/PasswordField';

// The lock screen's unlock paths besides the master password. Each one opens
// the vault by itself when its command succeeds, without a second factor.

const input = 'w-full rounded border bg-surface px-3 py-2 text-fg outline-none focus:border-accent';
const pathButton = 'flex w-full items-center justify-center gap-2 rounded border px-4 py-2 text-sm hover:border-accent disabled:opacity-50';

/** What a hardware token types: at least 33 characters of its own alphabet. */
export function tokenOtp(typed: string): string | null {
  const otp = typed.trim().toLowerCase();
  return /^[cbdefghijklnrtuv]{33,}$/.test(otp) ? otp : null;
}

/** Characters a token types in full; the capture bar is full there. */
export const TOKEN_FULL = 44;

function PathError({ text }: { text: string | null }) {
  if (!text) return null;
  return (
    <p className="text-center text-sm text-error" role="alert">
      {text}
    </p>
  );
}

/** A hardware token that types a one-time password like a keyboard. */
export function HardwareTokenUnlock() {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const [typed, setTyped] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const ref = useRef<HTMLInputElement>(null);
  const focusSoon = () => setTimeout(() => ref.current?.focus(), 100);

  const close = () => {
    setOpen(false);
    setTyped('');
    setError(null);
  };

  const submit = async () => {
    if (busy) return;
    const otp = tokenOtp(typed);
    if (!otp) {
      setError(t('security.yubikeyInvalidOtp'));
      setTyped('');
      ref.current?.focus();
      return;
    }
    setBusy(true);
    try {
      await api.yubikeyUnlock(otp);
      useAuthStore.getState().markUnlocked();
    } catch (failure) {
      setError(errorText(failure));
      setTyped('');
      focusSoon();
    } finally {
      setBusy(false);
    }
  };

  if (!open)
    return (
      <div className="w-full" data-testid="token-unlock">
        <button
          type="button"
          className={pathButton}
          onClick={() => {
            setOpen(true);
            setTyped('');
            setError(null);
            focusSoon();
          }}
        >
          <KeyRound size={16} /> {t('security.yubikeyUnlock')}
        </button>
      </div>
    );

  return (
    <div className="flex w-full flex-col items-center gap-2" data-testid="token-unlock">
      <KeyRound size={28} className={`text-accent ${!typed && !busy ? 'animate-pulse' : ''}`} />
      <p className="text-sm">{busy ? t('security.yubikeyProcessing') : t('security.yubikeyTouchPrompt')}</p>
      <div className="h-1 w-full overflow-hidden rounded bg-line">
        <div className="h-full bg-accent" style={{ width: `${Math.min(1, typed.length / TOKEN_FULL) * 100}%` }} />
      </div>
      <PasswordField
        ref={ref}
        className="sr-only"
        tabIndex={-1}
        autoComplete="off"
        label={t('security.yubikeyTouchPrompt')}
        placeholder={null}
        value={typed}
        onChange={setTyped}
        onEnter={() => void submit()}
      />
      <button type="button" className="w-full rounded border border-dashed px-3 py-2 text-sm text-muted" onClick={() => ref.current?.focus()}>
        {typed ? '●'.repeat(Math.min(typed.length, 20)) : t('security.yubikeyClickHere')}
      </button>
      <PathError text={error} />
      <button type="button" className="text-sm text-muted hover:text-fg" onClick={close}>
        {t('common.cancel')}
      </button>
    </div>
  );
}

/** URL-safe Base64, with or without padding, as bytes. */
export function base64UrlBytes(text: string): Uint8Array<ArrayBuffer> {
  let b64 = text.replace(/-/g, '+').replace(/_/g, '/');
  while (b64.length % 4) b64 += '=';
  return Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
}

/** The platform authenticator confirms the user; the back end then opens the vault. */
export function BiometricUnlock({ credentialId, border }: { credentialId: string; border: boolean }) {
  const { t } = useTranslation();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const run = async () => {
    setBusy(true);
    setError(null);
    try {
      const assertion = await navigator.credentials.get({
        publicKey: {
          challenge: crypto.getRandomValues(new Uint8Array(32)),
          rpId: window.location.hostname,
          allowCredentials: [{ type: 'public-key', id: base64UrlBytes(credentialId) }],
          userVerification: 'required',
          timeout: 60_000,
        },
      });
      if (!assertion) {
        setError(t('security.biometricCancelled'));
        return;
      }
      await api.biometricUnlock(credentialId);
      useAuthStore.getState().markUnlocked();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className={`flex w-full flex-col gap-2 ${border ? 'border-t pt-3' : ''}`} data-testid="biometric-unlock">
      <button type="button" className={pathButton} disabled={busy} onClick={() => void run()}>
        <Fingerprint size={16} /> {busy ? '...' : t('security.biometricUnlock')}
      </button>
      <PathError text={error} />
    </div>
  );
}

/** A six-digit code from the paired phone's authenticator app. */
export function PhoneUnlock({ deviceId, border }: { deviceId: string; border: boolean }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const [code, setCode] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const close = () => {
    setOpen(false);
    setCode('');
    setError(null);
  };

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (code.length !== 6 || busy) return;
    setBusy(true);
    setError(null);
    try {
      await api.verifyUnlockResponse(deviceId, code);
      useAuthStore.getState().markUnlocked();
    } catch (failure) {
      setError(errorText(failure));
      setCode('');
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className={`flex w-full flex-col gap-2 ${border ? 'border-t pt-3' : ''}`} data-testid="phone-unlock">
      {!open ? (
        <button type="button" className={pathButton} onClick={() => setOpen(true)}>
          <Smartphone size={16} /> {t('security.phoneUnlock')}
        </button>
      ) : (
        <form onSubmit={submit} className="flex flex-col gap-2">
          <p className="text-center text-sm text-muted">{t('security.phoneOtpHint')}</p>
          <CodeField
            code={code}
            setCode={(raw) => {
              setCode(sixDigits(raw));
              setError(null);
            }}
            className={input}
            label={t('security.phoneCode')}
          />
          <PathError text={error} />
          <div className="flex gap-2">
            <button type="button" className="flex-1 rounded border px-3 py-2" onClick={close}>
              {t('common.cancel')}
            </button>
            <button type="submit" className="flex-1 rounded bg-accent px-3 py-2 text-white disabled:opacity-50" disabled={code.length !== 6 || busy}>
              {busy ? '...' : t('auth.unlock')}
            </button>
          </div>
        </form>
      )}
    </div>
  );
}

export interface UnlockPathAvailability {
  token: boolean;
  biometricCredential: string | null;
  phoneDevice: string | null;
}

const NOTHING: UnlockPathAvailability = { token: false, biometricCredential: null, phoneDevice: null };

const present = (value: unknown): string | null => (typeof value === 'string' && value ? value : null);

/**
 * Which paths the lock screen offers, asked once in parallel. A failed
 * question leaves its path hidden; biometric unlock also stays hidden where
 * the back end says the platform has no such service. Only questions that
 * vault.json answers are asked: whether a second factor is active lives in
 * the locked database, and the code is asked for after the password anyway.
 */
export function useUnlockPaths(): UnlockPathAvailability {
  const [paths, setPaths] = useState<UnlockPathAvailability>(NOTHING);
  useEffect(() => {
    let current = true;
    const update = (part: Partial<UnlockPathAvailability>) => {
      if (current) setPaths((p) => ({ ...p, ...part }));
    };
    api.getYubikeyConfig().then(
      (c) => update({ token: c?.enabled === true }),
      (e) => log.warn('YubiKey-Config', e),
    );
    Promise.all([api.checkBiometricAvailable(), api.getBiometricConfig()]).then(
      ([available, c]) => update({ biometricCredential: available === true && c?.enabled === true ? present(c.credential_id) : null }),
      (e) => log.warn('Biometric-Config', e),
    );
    api.getPhoneUnlockConfig().then(
      (c) => update({ phoneDevice: c?.enabled === true ? present(c.device_id) : null }),
      (e) => log.warn('Phone-Config', e),
    );
    return () => {
      current = false;
    };
  }, []);
  return paths;
}
