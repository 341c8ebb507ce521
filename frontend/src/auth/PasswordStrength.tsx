import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { checkPasswordStrength, type PasswordStrength } from './api';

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

// The four bands of the score, as the back end names them: 0-25 "schwach",
// 26-50 "mittel", 51-75 "stark", 76-100 "sehr stark". Bars, colour and label
// all follow the band, so "sehr stark" always fills four bars.
export function strengthBars(score: number): number {
  if (score <= 25) return 1;
  if (score <= 50) return 2;
  if (score <= 75) return 3;
  return 4;
}

const COLOURS = ['bg-error text-error', 'bg-warning text-warning', 'bg-accent text-accent', 'bg-success text-success'];

const LABEL_KEYS: Record<string, string> = {
  schwach: 'auth.strengthWeak',
  mittel: 'auth.strengthMedium',
  stark: 'auth.strengthStrong',
  'sehr stark': 'auth.strengthVeryStrong',
  weak: 'auth.strengthWeak',
  medium: 'auth.strengthMedium',
  strong: 'auth.strengthStrong',
  veryStrong: 'auth.strengthVeryStrong',
};

export function StrengthDisplay({ password, strength }: { password: string; strength: PasswordStrength }) {
  const { t } = useTranslation();
  if (!password) return null;
  const bars = strengthBars(strength.score);
  const [fill, text] = COLOURS[bars - 1].split(' ');
  const label = LABEL_KEYS[strength.label] ? t(LABEL_KEYS[strength.label]) : strength.label;
  return (
    <div className="flex items-center gap-2" data-testid="strength" data-bars={bars}>
      <div className="flex flex-1 gap-1">
        {[1, 2, 3, 4].map((n) => (
          <div key={n} data-filled={n <= bars} className={`h-1 flex-1 rounded ${n <= bars ? fill : 'bg-line'}`} />
        ))}
      </div>
      <span className={`text-xs ${text}`} data-testid="strength-label">
        {label}
      </span>
    </div>
  );
}

/** Accepted only when the minimum is met and the confirmation equals it exactly. */
export function isPasswordAccepted(strength: PasswordStrength, password: string, confirmation: string): boolean {
  return strength.meets_minimum && password.length > 0 && password === confirmation;
}
