import { ChevronDown, ChevronRight, Pencil, RefreshCw, Trash2, type LucideIcon } from 'lucide-react';
import { useId, useState, type InputHTMLAttributes, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { useTenantStore } from '../../lib/tenant-store';
import { toast } from '../../lib/toast';
import { DialogButtons } from '../DialogButtons';
import { Modal } from '../Modal';
import { Field, inputClass } from './RecordDialog';
import { RegisterDeleteConfirm, buttonClass, errorText, fieldLabel, hasText } from './register-view';

// What the register views draw inside the frame of register-view: the form's
// fields (each with its label above it, each told the new value), a row's
// symbols and its expansion, tinted tags and texts, the sub-tab row, summary
// cards and table cells, and the dialog of an action that is no "Speichern".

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

/** A text area with its label above it, which is its placeholder too unless `placeholder` gives another. */
export function TextArea({ label, value, onChange, rows = 3, mono = false, placeholder }: {
  label: string;
  value: string;
  onChange: (v: string) => void;
  rows?: number;
  mono?: boolean;
  placeholder?: string;
}) {
  return (
    <Field label={label}>
      <textarea
        aria-label={label}
        placeholder={placeholder ?? label}
        rows={rows}
        value={value}
        onChange={(e) => onChange(e.target.value)}
        className={mono ? `${inputClass} font-mono` : inputClass}
      />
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
 * A choice of values with their texts; `first` is an entry before them (a
 * filter's "all", an empty choice). A filter, given its own class, stands in
 * the filter row without a label.
 */
export function Choice({
  label,
  value,
  onChange,
  options,
  first,
  className,
}: {
  label: string;
  value: string;
  onChange: (v: string) => void;
  options: readonly (readonly [string, string])[];
  first?: { value: string; text: string };
  className?: string;
}) {
  const select = (
    <select aria-label={label} value={value} onChange={(e) => onChange(e.target.value)} className={className ?? inputClass}>
      {first && <option value={first.value}>{first.text}</option>}
      {options.map(([v, text]) => (
        <option key={v} value={v}>
          {text}
        </option>
      ))}
    </select>
  );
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

/** A field of a dense form, its label small above it. */
export function Labelled({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label className="block text-sm">
      <span className="mb-1 block text-xs text-muted">{label}</span>
      {children}
    </label>
  );
}

/** The class of a filter beside a register's search field. */
export const filterClass = 'rounded border border-line bg-surface px-2 py-1.5 text-sm';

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

/** The edit and delete symbols of a row. */
export function RowActions({ onEdit, onDelete }: { onEdit: () => void; onDelete: () => void }) {
  const { t } = useTranslation();
  return (
    <span className="inline-flex gap-1">
      <RowAction icon={Pencil} label={t('common.edit')} onClick={onEdit} className="text-muted" />
      <RowAction icon={Trash2} label={t('common.delete')} onClick={onDelete} className="text-error" />
    </span>
  );
}

/** The delete symbol of a row, which asks "Diesen Eintrag wirklich löschen?" first. */
export function DeleteButton({ onDelete }: { onDelete: () => Promise<unknown> }) {
  const { t } = useTranslation();
  const [asking, setAsking] = useState(false);
  return (
    <>
      <button
        type="button"
        title={t('common.delete')}
        aria-label={t('common.delete')}
        onClick={(e) => {
          e.stopPropagation();
          setAsking(true);
        }}
        className="rounded p-1 text-muted hover:text-error"
      >
        <Trash2 size={16} aria-hidden="true" />
      </button>
      {asking && (
        // Inside a clickable card: the question's clicks must not reach the card.
        <span onClick={(e) => e.stopPropagation()} onKeyDown={(e) => e.stopPropagation()}>
          <RegisterDeleteConfirm onCancel={() => setAsking(false)} onConfirm={() => void onDelete().finally(() => setAsking(false))} />
        </span>
      )}
    </>
  );
}

export const cellClass = 'px-2 py-2 align-top';

export function ExpandToggle({ open, onToggle, label }: { open: boolean; onToggle: () => void; label: string }) {
  return (
    <button type="button" onClick={onToggle} aria-expanded={open} aria-label={label} className="rounded p-1 text-muted hover:bg-sidebar" data-testid="register-expand">
      {open ? <ChevronDown size={16} aria-hidden="true" /> : <ChevronRight size={16} aria-hidden="true" />}
    </button>
  );
}

/** A register row whose first cell holds the expand symbol; while open, a row across the table below it shows `detail`. */
export function ExpandableRow({ open, onToggle, label, colSpan, detail, children }: {
  open: boolean;
  onToggle: () => void;
  label: string;
  colSpan: number;
  detail: ReactNode;
  children: ReactNode;
}) {
  return (
    <>
      <tr className="border-b border-line" data-testid="register-row">
        <td className={cellClass}>
          <ExpandToggle open={open} onToggle={onToggle} label={label} />
        </td>
        {children}
      </tr>
      {open && (
        <tr>
          <td colSpan={colSpan}>{detail}</td>
        </tr>
      )}
    </>
  );
}

export function Th({ children }: { children?: ReactNode }) {
  return <th className="px-2 py-1.5 text-left text-xs font-medium text-muted">{children}</th>;
}

export function Td({ children, className = '' }: { children?: ReactNode; className?: string }) {
  return <td className={`px-2 py-1.5 ${className}`}>{children}</td>;
}

const tint = (colour: string) => `color-mix(in srgb, ${colour} 15%, transparent)`;

/**
 * A tag tinted in `colour`, or plain without one; `tone` names the colour
 * for tests and styles. `nowrap` keeps a tag of several words on one line.
 */
export function Tag({ colour, tone, testId, nowrap = false, children }: {
  colour?: string;
  tone?: string;
  testId?: string;
  nowrap?: boolean;
  children: ReactNode;
}) {
  return (
    <span
      className={`inline-block rounded px-1.5 py-0.5 text-xs font-medium ${nowrap ? 'whitespace-nowrap' : ''} ${colour ? '' : 'border border-line bg-sidebar'}`}
      style={colour ? { color: colour, background: tint(colour) } : undefined}
      data-tone={tone}
      data-testid={testId}
    >
      {children}
    </span>
  );
}

/** A text in `colour`; `tone` names the colour for tests and styles. */
export function TintText({ colour, tone, testId, className, children }: {
  colour: string | undefined;
  tone?: string;
  testId?: string;
  className?: string;
  children: ReactNode;
}) {
  return (
    <span data-tone={tone} className={className} style={{ color: colour }} data-testid={testId}>
      {children}
    </span>
  );
}

/** A summary card: a small label over a large value. */
export function Card({ label, children, testId }: { label: string; children: ReactNode; testId?: string }) {
  return (
    <div className="rounded-lg border border-line bg-surface p-4" data-testid={testId}>
      <p className="text-xs text-muted">{label}</p>
      <div className="mt-1 text-2xl font-semibold">{children}</div>
    </div>
  );
}

export function SubTabs<K extends string>({ tabs, active, onChoose }: { tabs: Array<[K, string]>; active: K; onChoose: (key: K) => void }) {
  return (
    <div role="tablist" className="mb-4 flex gap-1 border-b border-line">
      {tabs.map(([key, label]) => (
        <button
          key={key}
          type="button"
          role="tab"
          aria-selected={key === active}
          data-subtab={key}
          onClick={() => onChoose(key)}
          className={`-mb-px border-b-2 px-3 py-1.5 text-sm ${key === active ? 'border-accent text-fg' : 'border-transparent text-muted hover:text-fg'}`}
        >
          {label}
        </button>
      ))}
    </div>
  );
}

/**
 * A header button that runs a check: its symbol spins and it is disabled
 * while `run` runs; a failure is shown as a warning toast.
 */
export function RunButton({ label, run }: { label: string; run: () => Promise<void> }) {
  const [running, setRunning] = useState(false);
  const start = async () => {
    setRunning(true);
    try {
      await run();
    } catch (failure) {
      toast('warning', errorText(failure));
    } finally {
      setRunning(false);
    }
  };
  return (
    <button type="button" onClick={() => void start()} disabled={running} className={buttonClass}>
      <RefreshCw size={16} className={running ? 'animate-spin' : ''} aria-hidden="true" />
      {label}
    </button>
  );
}

export interface ActionDialogProps {
  title: string;
  testId: string;
  /** The action button's label (the dialog's own verb in place of "Speichern"). */
  actionLabel: string;
  /** The required fields' values: the action waits until each holds more than blanks. */
  required?: readonly string[];
  /** The action button in the error colour: the step cannot be undone. */
  danger?: boolean;
  onClose: () => void;
  /** Answers whether it succeeded: only then the dialog closes. */
  onAction: () => Promise<boolean>;
  children: ReactNode;
}

/**
 * A dialog whose button names its action ("Beheben", "Überschreiben",
 * "Genehmigen") where it is no "Speichern" form; disabled while it runs.
 */
export function ActionDialog({ title, testId, actionLabel, required = [], danger = false, onClose, onAction, children }: ActionDialogProps) {
  const titleId = useId();
  const [running, setRunning] = useState(false);
  const ready = required.every(hasText);
  const run = async () => {
    setRunning(true);
    const done = await onAction();
    setRunning(false);
    if (done) onClose();
  };
  return (
    <Modal onClose={onClose} labelledBy={titleId} panelClassName="dialog-content w-full max-w-lg">
      <form
        data-testid={testId}
        className="space-y-3 p-5"
        onSubmit={(e) => {
          e.preventDefault();
          if (ready && !running) void run();
        }}
      >
        <h2 id={titleId} className="text-lg font-semibold">
          {title}
        </h2>
        {children}
        <DialogButtons className="pt-2" onCancel={onClose} confirmLabel={actionLabel} disabled={!ready || running} danger={danger} />
      </form>
    </Modal>
  );
}
