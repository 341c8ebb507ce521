import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Eye, EyeOff } from 'lucide-react';
import type { PasswordStrength } from './api';
import { StrengthDisplay } from './PasswordStrength';

/** A new password with the show/hide eye, its strength and its repetition. */
export function NewPasswordFields({ password, setPassword, confirmation, setConfirmation, strength, labels, mismatch, disabled = false, inputClass }: {
  password: string;
  setPassword: (v: string) => void;
  confirmation: string;
  setConfirmation: (v: string) => void;
  strength: PasswordStrength;
  labels: { password: string; confirmation: string };
  mismatch: string;
  disabled?: boolean;
  inputClass: string;
}) {
  const { t } = useTranslation();
  const [show, setShow] = useState(false);
  return (
    <>
      <div className="relative">
        <input
          autoFocus
          type={show ? 'text' : 'password'}
          className={inputClass}
          disabled={disabled}
          placeholder={labels.password}
          aria-label={labels.password}
          value={password}
          onChange={(e) => setPassword(e.target.value)}
        />
        <button
          type="button"
          className="absolute right-2 top-2 text-muted"
          aria-label={show ? t('auth.hide') : t('auth.show')}
          onClick={() => setShow(!show)}
        >
          {show ? <EyeOff size={18} /> : <Eye size={18} />}
        </button>
      </div>
      <StrengthDisplay password={password} strength={strength} />
      <input
        type={show ? 'text' : 'password'}
        className={inputClass}
        disabled={disabled}
        placeholder={labels.confirmation}
        aria-label={labels.confirmation}
        value={confirmation}
        onChange={(e) => setConfirmation(e.target.value)}
      />
      {confirmation && confirmation !== password && <p className="text-sm text-error">{mismatch}</p>}
    </>
  );
}
