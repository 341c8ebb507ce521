import { useState, type FormEvent } from 'react';
import { useTranslation } from 'react-i18next';
import * as api from '../lib/command-api';
import { errorText } from '../i18n/user-error';

/** Digits only, at most six. */
export const sixDigits = (raw: string) => raw.replace(/\D/g, '').slice(0, 6);

/**
 * The six-digit second-factor check of a pending unlock: a wrong code empties
 * the field; `onFailure` may take over a failed command (answer true).
 */
export function useCodeCheck(onSuccess: () => void, onFailure?: (text: string) => boolean) {
  const { t } = useTranslation();
  const [code, setCodeRaw] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const setCode = (raw: string) => {
    setCodeRaw(sixDigits(raw));
    setError(null);
  };
  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (code.length !== 6 || busy) return;
    setBusy(true);
    try {
      if (await api.verifyTotp(code)) {
        onSuccess();
        return;
      }
      setError(t('auth.totpInvalid'));
      setCodeRaw('');
    } catch (failure) {
      if (onFailure?.(errorText(failure))) return;
      setError(t('auth.totpFailed'));
      setCodeRaw('');
    } finally {
      setBusy(false);
    }
  };
  return { code, setCode, error, busy, submit, ready: code.length === 6 && !busy };
}

export function CodeField({ code, setCode, className }: { code: string; setCode: (raw: string) => void; className: string }) {
  return (
    <input
      autoFocus
      className={`${className} text-center tracking-[0.5em]`}
      aria-label="TOTP Code"
      placeholder="000000"
      inputMode="numeric"
      value={code}
      onChange={(e) => setCode(e.target.value)}
    />
  );
}
