import { sixDigits } from '../auth/code-check';
import { onEnterKey } from '../lib/keys';

/** The six-digit code field: at most six characters, of which only digits stay. */
export function CodeInput({ code, setCode, label, onEnter }: {
  code: string; setCode: (code: string) => void; label: string; onEnter?: () => void;
}) {
  return (
    <input
      autoFocus
      className="w-40 rounded border border-line bg-surface px-3 py-2 text-center font-mono text-lg tracking-[0.4em] outline-none focus:border-accent"
      aria-label={label}
      placeholder="000000"
      inputMode="numeric"
      autoComplete="one-time-code"
      maxLength={6}
      value={code}
      onChange={(e) => setCode(sixDigits(e.target.value))}
      onKeyDown={onEnter && onEnterKey(onEnter)}
    />
  );
}
