import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { checkPasswordStrength, type PasswordStrength } from '../lib/command-api';

const EMPTY: PasswordStrength = { score: 0, label: '', meets_minimum: false };

/** The strength of a password, asked on every change; answers applied as they arrive. */
export function usePasswordStrength(password: string): PasswordStrength {
  const [strength, setStrength] = useState<PasswordStrength>(EMPTY);
  useEffect(() => {
    if (!password) {
      setStrength(EMPTY);
      return;
    }
    let current = true;
    void checkPasswordStrength(password).then((s) => {
      if (current) setStrength(s);
    });
    return () => {
      current = false;
    };
  }, [password]);
  return password ? strength : EMPTY;
}

function colourOf(score: number): string {
  if (score > 75) return 'bg-success text-success';
  if (score > 50) return 'bg-accent text-accent';
  if (score > 25) return 'bg-warning text-warning';
  return 'bg-error text-error';
}

const LABEL_KEYS: Record<string, string> = {
  weak: 'auth.strengthWeak',
  medium: 'auth.strengthMedium',
  strong: 'auth.strengthStrong',
  veryStrong: 'auth.strengthVeryStrong',
};

export function StrengthDisplay({ password, strength }: { password: string; strength: PasswordStrength }) {
  const { t } = useTranslation();
  if (!password) return null;
  const colour = colourOf(strength.score);
  const label = LABEL_KEYS[strength.label] ? t(LABEL_KEYS[strength.label]) : strength.label;
  return (
    <div className="flex items-center gap-2" data-testid="strength">
      <div className="flex flex-1 gap-1">
        {[1, 2, 3, 4].map((n) => (
          <div
            key={n}
            className={`h-1 flex-1 rounded ${strength.score >= 25 * n ? colour.split(' ')[0] : 'bg-line'}`}
          />
        ))}
      </div>
      <span className={`text-xs ${colour.split(' ')[1]}`} data-testid="strength-label">
        {label}
      </span>
    </div>
  );
}

/** Accepted only when the minimum is met and the confirmation equals it exactly. */
export function isPasswordAccepted(strength: PasswordStrength, password: string, confirmation: string): boolean {
  return strength.meets_minimum && password.length > 0 && password === confirmation;
}
