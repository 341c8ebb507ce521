import { useState, type FormEvent } from 'react';
import { useTranslation } from 'react-i18next';
import * as api from './api';
import { errorText } from '../i18n/user-error';

/** Digits only, at most `length` of them. */
export const onlyDigits = (raw: string, length: number) => raw.replace(/\D/g, '').slice(0, length);

/** Digits only, at most six. */
export const sixDigits = (raw: string) => onlyDigits(raw, 6);

/** The back end gives up on a pending unlock after too many wrong codes. */
export const isPendingUnlockGone = (text: string) => text.includes('too many wrong codes');

/** A code from the authenticator app (six digits) or one of the backup codes (eight). */
export type CodeKind = 'totp' | 'backup';

export const CODE_LENGTH: Record<CodeKind, number> = { totp: 6, backup: 8 };

const VERIFY: Record<CodeKind, (code: string) => Promise<boolean>> = {
  totp: api.verifyTotp,
  backup: api.verifyBackupCode,
};

/**
 * The second-factor check of a pending unlock: a wrong code empties the
 * field; `onFailure` may take over a failed command (answer true).
 */
export function useCodeCheck(onSuccess: () => void, onFailure?: (text: string) => boolean, kind: CodeKind = 'totp') {
  const { t } = useTranslation();
  const length = CODE_LENGTH[kind];
  const [code, setCodeRaw] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const setCode = (raw: string) => {
    setCodeRaw(onlyDigits(raw, length));
    setError(null);
  };
  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (code.length !== length || busy) return;
    setBusy(true);
    try {
      if ((await VERIFY[kind](code)) === true) {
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
  const reset = () => {
    setCodeRaw('');
    setError(null);
  };
  return { code, setCode, error, busy, submit, reset, ready: code.length === length && !busy };
}

export function CodeField({ code, setCode, className, label = 'TOTP Code', length = 6 }: {
  code: string; setCode: (raw: string) => void; className: string; label?: string; length?: number;
}) {
  return (
    <input
      autoFocus
      className={`${className} text-center tracking-[0.5em]`}
      aria-label={label}
      placeholder={'0'.repeat(length)}
      inputMode="numeric"
      autoComplete="one-time-code"
      value={code}
      onChange={(e) => setCode(e.target.value)}
    />
  );
}
