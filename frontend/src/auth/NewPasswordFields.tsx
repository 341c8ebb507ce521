import { useState } from 'react';
import { PasswordField } from '../components/PasswordField';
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
  // One eye shows or hides both.
  const [show, setShow] = useState(false);
  return (
    <>
      <PasswordField
        autoFocus
        toggle
        shown={show}
        onShownChange={setShow}
        className={inputClass}
        disabled={disabled}
        label={labels.password}
        value={password}
        onChange={setPassword}
      />
      <StrengthDisplay password={password} strength={strength} />
      <PasswordField shown={show} className={inputClass} disabled={disabled} label={labels.confirmation} value={confirmation} onChange={setConfirmation} />
      {confirmation && confirmation !== password && <p className="text-sm text-error">{mismatch}</p>}
    </>
  );
}
