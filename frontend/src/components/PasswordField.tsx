import { useState, type Ref } from 'react';
import { useTranslation } from 'react-i18next';
import { Eye, EyeOff } from 'lucide-react';
import { onEnterKey } from '../lib/keys';

/**
 * A password input whose label is also its placeholder (unless another
 * placeholder, or none, is given); `onChange` is told the text,
 * `autoComplete` says which password the browser may offer. With `toggle` an
 * eye inside the field shows and hides the text; `shown` and `onShownChange`
 * let one eye decide for several fields (a new password and its repetition).
 */
export function PasswordField({
  label,
  value,
  onChange,
  className,
  autoComplete,
  autoFocus = false,
  onEnter,
  placeholder,
  disabled = false,
  toggle = false,
  shown,
  onShownChange,
  ref,
  tabIndex,
}: {
  label: string;
  value: string;
  onChange: (value: string) => void;
  className: string;
  autoComplete?: string;
  autoFocus?: boolean;
  /** Also answers the Enter key, where the field stands in no form. */
  onEnter?: () => void;
  /** The placeholder when it is not the label; null for none. */
  placeholder?: string | null;
  disabled?: boolean;
  /** Draws the show/hide eye. */
  toggle?: boolean;
  /** Whether the text is shown, where the caller holds it. */
  shown?: boolean;
  onShownChange?: (shown: boolean) => void;
  ref?: Ref<HTMLInputElement>;
  tabIndex?: number;
}) {
  const { t } = useTranslation();
  const [ownShown, setOwnShown] = useState(false);
  const visible = shown ?? ownShown;
  const input = (
    <input
      ref={ref}
      autoFocus={autoFocus}
      type={visible ? 'text' : 'password'}
      className={toggle ? `${className} pr-10` : className}
      aria-label={label}
      placeholder={placeholder === null ? undefined : (placeholder ?? label)}
      autoComplete={autoComplete}
      disabled={disabled}
      tabIndex={tabIndex}
      value={value}
      onChange={(e) => onChange(e.target.value)}
      onKeyDown={onEnter && onEnterKey(onEnter)}
    />
  );
  if (!toggle) return input;
  const flip = () => (onShownChange ?? setOwnShown)(!visible);
  return (
    <div className="relative w-full">
      {input}
      <button
        type="button"
        className="absolute right-2 top-1/2 -translate-y-1/2 text-muted hover:text-fg"
        aria-label={visible ? t('common.hide') : t('common.show')}
        onClick={flip}
      >
        {visible ? <EyeOff size={16} /> : <Eye size={16} />}
      </button>
    </div>
  );
}
