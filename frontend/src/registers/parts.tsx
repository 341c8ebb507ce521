import type { LucideIcon } from 'lucide-react';
import type { InputHTMLAttributes } from 'react';
import { useTranslation } from 'react-i18next';
import { Field, fieldLabel, inputClass } from '../components/record';
import { useTenantStore } from '../lib/tenant-store';
import { shownText, toneColour, type Shown, type ValueEntry } from './values';

// The tags take the view's lookup function: a long list draws hundreds of
// them, and a hook of the text library in each would subscribe each one.
type Translate = (key: string) => string;

// The pieces the three registers draw with: the coloured tag and text of a
// listed value, the form's inputs (each with its label above it), the
// choices of a value list (in a form with their label above them), the
// tenant choice and the row symbols.

const tint = (colour: string, percent: number) => `color-mix(in srgb, ${colour} ${percent}%, transparent)`;

/** A tag: tinted in the value's colour, or plain for values without one. */
export function ValueTag({ t, shown, testId }: { t: Translate; shown: Shown; testId?: string }) {
  const colour = toneColour(shown);
  return (
    <span
      className={`inline-block whitespace-nowrap rounded px-1.5 py-0.5 text-xs font-medium ${colour ? '' : 'border border-line bg-sidebar'}`}
      style={colour ? { color: colour, backgroundColor: tint(colour, 15) } : undefined}
      data-tone={shown.tone ?? 'tag'}
      data-testid={testId}
    >
      {shownText(t, shown)}
    </span>
  );
}

/** A value as coloured text. */
export function ValueText({ t, shown, testId }: { t: Translate; shown: Shown; testId?: string }) {
  return (
    <span className="text-xs font-medium" style={{ color: toneColour(shown) }} data-tone={shown.tone ?? 'tag'} data-testid={testId}>
      {shownText(t, shown)}
    </span>
  );
}

type InputProps = Omit<InputHTMLAttributes<HTMLInputElement>, 'onChange' | 'value' | 'placeholder'>;

/**
 * A text field with its label above it, which is its placeholder too unless
 * `hint` gives another; " *" marks a required one.
 */
export function TextInput({
  label,
  value,
  onChange,
  required = false,
  mono = false,
  hint,
  ...rest
}: { label: string; value: string; onChange: (v: string) => void; required?: boolean; mono?: boolean; hint?: string } & InputProps) {
  const shown = fieldLabel(label, required);
  return (
    <Field label={shown}>
      <input
        {...rest}
        aria-label={shown}
        placeholder={hint ?? shown}
        value={value}
        onChange={(e) => onChange(e.target.value)}
        className={mono ? `${inputClass} font-mono` : inputClass}
      />
    </Field>
  );
}

export function TextArea({ label, value, onChange, rows }: { label: string; value: string; onChange: (v: string) => void; rows: number }) {
  return (
    <Field label={label}>
      <textarea aria-label={label} placeholder={label} rows={rows} value={value} onChange={(e) => onChange(e.target.value)} className={inputClass} />
    </Field>
  );
}

/** A date field with its label above it (a date field shows no placeholder). */
export function DateInput({ label, value, onChange }: { label: string; value: string; onChange: (v: string) => void }) {
  return (
    <Field label={label}>
      <input type="date" aria-label={label} value={value} onChange={(e) => onChange(e.target.value)} className={inputClass} />
    </Field>
  );
}

/**
 * A choice of a value list; `first` is an entry before the list (a filter's
 * "all", an empty choice).
 */
export function Choice({
  label,
  value,
  onChange,
  entries,
  first,
  className,
}: {
  label: string;
  value: string;
  onChange: (v: string) => void;
  entries: readonly ValueEntry[];
  first?: { value: string; text: string };
  className?: string;
}) {
  const { t } = useTranslation();
  const select = (
    <select aria-label={label} value={value} onChange={(e) => onChange(e.target.value)} className={className ?? inputClass}>
      {first && <option value={first.value}>{first.text}</option>}
      {entries.map((e) => (
        <option key={e.value} value={e.value}>
          {t(e.label)}
        </option>
      ))}
    </select>
  );
  // A filter (given its own class) stands in the filter row without a label.
  return className ? select : <Field label={label}>{select}</Field>;
}

/**
 * The tenant of a new record where the view has none (the settings): a
 * required choice of the tenants' names.
 */
export function TenantChoice({ value, onChange }: { value: string; onChange: (id: string) => void }) {
  const { t } = useTranslation();
  const tenants = useTenantStore((s) => s.tenants);
  const label = fieldLabel(t('register.tenant'), true);
  return (
    <Field label={label}>
      <select aria-label={label} value={value} onChange={(e) => onChange(e.target.value)} className={inputClass} data-testid="register-tenant">
        <option value="">{t('register.chooseTenant')}</option>
        {tenants.map((tenant) => (
          <option key={tenant.id} value={tenant.id}>
            {tenant.name}
          </option>
        ))}
      </select>
    </Field>
  );
}

/** A row's symbol button; its label is also its tooltip. */
export function RowAction({
  icon: Icon,
  label,
  onClick,
  disabled = false,
  className = 'text-muted hover:text-fg',
}: {
  icon: LucideIcon;
  label: string;
  onClick: () => void;
  disabled?: boolean;
  className?: string;
}) {
  return (
    <button type="button" aria-label={label} title={label} onClick={onClick} disabled={disabled} className={`rounded p-1 hover:bg-sidebar disabled:opacity-50 ${className}`}>
      <Icon size={16} aria-hidden />
    </button>
  );
}

/** The heading's action button with a symbol. */
export const filterClass = 'rounded border border-line bg-surface px-2 py-1.5 text-sm';
