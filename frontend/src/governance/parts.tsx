import { ChevronDown, ChevronRight, Pencil, Trash2 } from 'lucide-react';
import { useState, type ChangeEvent, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { Field, RegisterDeleteConfirm, fieldLabel, inputClass, runRegisterChange } from '../components/record';
import type { ToastType } from '../lib/toast';
import type { RegisterInput } from './api';
import { TONES, type Mode, type Tone } from './rules';

// What the six governance registers draw alike: the form's state with the
// record it edits, the delete question, badges, row symbols and fields
// with their label above them.

type FieldEvent = ChangeEvent<HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement>;

export interface EditorRules<T extends { id: string }, F> {
  presets: F;
  /** The form filled from a record. */
  form: (record: T) => F;
  /** The input of a create or an update. */
  input: (form: F, mode: Mode, record?: T) => RegisterInput;
  create: (input: RegisterInput) => Promise<unknown>;
  update: (id: string, input: RegisterInput) => Promise<unknown>;
  remove: (id: string) => Promise<unknown>;
  reload: () => Promise<void>;
  /** The type of a failed change's toast. */
  failureType?: ToastType;
  /** Told the id of a deleted record (a register collapses its row). */
  onDeleted?: (id: string) => void;
}

/** The add/edit form and the delete question of a register. */
export function useRegisterEditor<T extends { id: string }, F>(rules: EditorRules<T, F>) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const [editing, setEditing] = useState<T | null>(null);
  const [form, setForm] = useState<F>(rules.presets);
  const [deleting, setDeleting] = useState<T | null>(null);
  const failureType = rules.failureType ?? 'warning';

  const openNew = () => {
    setEditing(null);
    setForm(rules.presets);
    setOpen(true);
  };
  const openEdit = (record: T) => {
    setEditing(record);
    setForm(rules.form(record));
    setOpen(true);
  };
  const close = () => {
    setOpen(false);
    setEditing(null);
    setForm(rules.presets);
  };
  const set = (key: keyof F) => (e: FieldEvent) => {
    const target = e.target as HTMLInputElement;
    const value = target.type === 'checkbox' ? target.checked : target.value;
    setForm((f) => ({ ...f, [key]: value }));
  };
  const save = async () => {
    const record = editing;
    const ok = await runRegisterChange(
      () =>
        record
          ? rules.update(record.id, rules.input(form, 'update', record))
          : rules.create(rules.input(form, 'create')),
      rules.reload,
      t('common.saved'),
      failureType,
    );
    if (ok) close();
    return ok;
  };
  const confirmDelete = async () => {
    const record = deleting;
    if (!record) return;
    const ok = await runRegisterChange(() => rules.remove(record.id), rules.reload, t('common.saved'), failureType);
    setDeleting(null);
    if (ok) rules.onDeleted?.(record.id);
  };
  const deleteQuestion = deleting ? (
    <RegisterDeleteConfirm onConfirm={() => void confirmDelete()} onCancel={() => setDeleting(null)} />
  ) : null;

  return { open, editing, form, setForm, set, openNew, openEdit, close, save, askDelete: setDeleting, deleteQuestion };
}

export function Badge({ tone, children, testId }: { tone: Tone; children: ReactNode; testId?: string }) {
  const colour = TONES[tone];
  return (
    <span
      className="inline-block rounded px-2 py-0.5 text-xs font-medium"
      style={{ color: colour, background: `color-mix(in srgb, ${colour} 15%, transparent)` }}
      data-testid={testId}
    >
      {children}
    </span>
  );
}

/** The edit and delete symbols of a row. */
export function RowActions({ onEdit, onDelete }: { onEdit: () => void; onDelete: () => void }) {
  const { t } = useTranslation();
  return (
    <span className="inline-flex gap-1">
      <button type="button" onClick={onEdit} title={t('common.edit')} aria-label={t('common.edit')} className="rounded p-1 text-muted hover:bg-sidebar">
        <Pencil size={16} aria-hidden="true" />
      </button>
      <button type="button" onClick={onDelete} title={t('common.delete')} aria-label={t('common.delete')} className="rounded p-1 text-error hover:bg-sidebar">
        <Trash2 size={16} aria-hidden="true" />
      </button>
    </span>
  );
}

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

/** An input with its label above it, which is its placeholder too (" *" when required). */
export function TextInput({
  label,
  required = false,
  value,
  onChange,
  type = 'text',
  ...rest
}: {
  label: string;
  required?: boolean;
  value: string;
  onChange: (e: FieldEvent) => void;
  type?: string;
  min?: number;
  max?: number;
  step?: number;
}) {
  const text = fieldLabel(label, required);
  return (
    <Field label={text}>
      <input type={type} className={inputClass} placeholder={text} aria-label={text} value={value} onChange={onChange} {...rest} />
    </Field>
  );
}

export function TextArea({ label, value, onChange, mono = false, placeholder }: {
  label: string;
  value: string;
  onChange: (e: FieldEvent) => void;
  mono?: boolean;
  placeholder?: string;
}) {
  return (
    <Field label={label}>
      <textarea
        className={`${inputClass} ${mono ? 'font-mono' : ''}`}
        rows={3}
        placeholder={placeholder ?? label}
        aria-label={label}
        value={value}
        onChange={onChange}
      />
    </Field>
  );
}

/** A choice of values with their labels. */
export function Choice({ label, value, onChange, options }: {
  label: string;
  value: string;
  onChange: (e: FieldEvent) => void;
  options: readonly (readonly [string, string])[];
}) {
  return (
    <Field label={label}>
      <select className={inputClass} aria-label={label} value={value} onChange={onChange}>
        {options.map(([v, text]) => (
          <option key={v} value={v}>
            {text}
          </option>
        ))}
      </select>
    </Field>
  );
}

export const cellClass = 'px-2 py-2 align-top';
