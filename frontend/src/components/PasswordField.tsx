import { onEnterKey } from '../lib/keys';

/**
 * A password input whose label is also its placeholder; `onChange` is told
 * the text, `autoComplete` says which password the browser may offer.
 */
export function PasswordField({
  label,
  value,
  onChange,
  className,
  autoComplete,
  autoFocus = false,
  onEnter,
}: {
  label: string;
  value: string;
  onChange: (value: string) => void;
  className: string;
  autoComplete?: string;
  autoFocus?: boolean;
  /** Also answers the Enter key, where the field stands in no form. */
  onEnter?: () => void;
}) {
  return (
    <input
      autoFocus={autoFocus}
      type="password"
      className={className}
      aria-label={label}
      placeholder={label}
      autoComplete={autoComplete}
      value={value}
      onChange={(e) => onChange(e.target.value)}
      onKeyDown={onEnter && onEnterKey(onEnter)}
    />
  );
}
