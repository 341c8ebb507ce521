import { useRef, useState, type ChangeEvent, type FormEvent, type InputHTMLAttributes, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { userErrorMessage } from '../../i18n/user-error';
import { toast } from '../../lib/toast';
import { toastSaved } from './register-view';
import { Modal } from '../Modal';
import { DialogButtons } from '../DialogButtons';

// The create and edit dialog of a record: the form's state against its start
// (for the discard question), the required check, the save with its toasts,
// and the frame with heading, fields and buttons.

export const inputClass = 'w-full rounded border border-line bg-surface px-2 py-1 text-sm';

export function Field({ label, children, error }: { label: string; children: ReactNode; error?: string | null }) {
  return (
    <label className="block text-sm">
      <span className="mb-1 block text-muted">{label}</span>
      {children}
      {error && <span className="mt-1 block text-xs text-error">{error}</span>}
    </label>
  );
}

type FieldEvent = ChangeEvent<HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement>;

export interface RecordDialogState<F> {
  form: F;
  setForm: React.Dispatch<React.SetStateAction<F>>;
  /** The change handler of a text, number, date or choice field. */
  set: (key: keyof F) => (e: FieldEvent) => void;
  missing: boolean;
  saving: boolean;
  dirty: boolean;
  submit: (e: FormEvent) => Promise<void>;
}

/**
 * `save` runs when `required` holds; success shows `okText` (or, for a write
 * queued offline, the queued text) and calls
 * `onSaved`, a failure shows "Fehler: " with the user text and keeps the form.
 */
export function useRecordDialog<F>(
  start: F,
  save: (f: F) => Promise<unknown>,
  required: (f: F) => boolean,
  okText: string,
  onSaved: () => void,
): RecordDialogState<F> {
  const { t } = useTranslation();
  const initial = useRef(start);
  const [form, setForm] = useState(start);
  const [missing, setMissing] = useState(false);
  const [saving, setSaving] = useState(false);
  const dirty = JSON.stringify(form) !== JSON.stringify(initial.current);
  const set = (key: keyof F) => (e: FieldEvent) => setForm((f) => ({ ...f, [key]: e.target.value }));
  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (!required(form)) {
      setMissing(true);
      return;
    }
    setMissing(false);
    setSaving(true);
    try {
      toastSaved(await save(form), okText);
      onSaved();
    } catch (err) {
      toast('error', `${t('common.error')}: ${userErrorMessage(err)}`);
    } finally {
      setSaving(false);
    }
  };
  return { form, setForm, set, missing, saving, dirty, submit };
}

/** What the workspace hands a record's create and edit dialog. */
export interface RecordEditorProps<T> {
  tenantId: string;
  record?: T;
  onClose: () => void;
  onSaved: () => void;
}

/**
 * A record type's dialog rules: its form, its inputs, its commands, its
 * required check, and its text group, which holds "newTitle", "editTitle",
 * "created" and "updated".
 */
export interface RecordEditorSpec<T extends { id: string }, F> {
  /** The form of a record, or of a new one. */
  form: (record?: T) => F;
  /** The create input (with the tenant) or the edit input (against the record). */
  input: (f: F, record?: T, tenantId?: string) => Record<string, unknown>;
  create: (input: Record<string, unknown>) => Promise<unknown>;
  update: (id: string, input: Record<string, unknown>) => Promise<unknown>;
  required: (f: F) => boolean;
  texts: string;
}

/** `useRecordDialog` for a record type with create and update commands, with the dialog's title. */
export function useRecordEditor<T extends { id: string }, F>(editor: RecordEditorSpec<T, F>, { tenantId, record, onSaved }: RecordEditorProps<T>) {
  const { t } = useTranslation();
  const dialog = useRecordDialog(
    editor.form(record),
    (f) => (record ? editor.update(record.id, editor.input(f, record)) : editor.create(editor.input(f, undefined, tenantId))),
    editor.required,
    t(`${editor.texts}.${record ? 'updated' : 'created'}`),
    onSaved,
  );
  return { ...dialog, title: t(`${editor.texts}.${record ? 'editTitle' : 'newTitle'}`) };
}

/** The required hint when a required field is empty, and the buttons. */
function RecordDialogFoot({ saving, onClose, missing }: { saving: boolean; onClose: () => void; missing: boolean }) {
  const { t } = useTranslation();
  return (
    <>
      {missing && <p className="text-sm text-error" role="alert">{t('tenants.form.requiredHint')}</p>}
      <DialogButtons onCancel={onClose} confirmLabel={saving ? '...' : t('common.save')} disabled={saving} />
    </>
  );
}

export interface RecordDialogProps<F> {
  title: string;
  testId: string;
  dialog: RecordDialogState<F>;
  onClose: () => void;
  children: ReactNode;
}

/** The dialog frame: title, the fields, the required hint and the buttons. */
export function RecordDialog<F>({ title, testId, dialog, onClose, children }: RecordDialogProps<F>) {
  return (
    <Modal onClose={onClose} dirty={dialog.dirty} ariaLabel={title}>
      <form className="space-y-3 p-5" onSubmit={(e) => void dialog.submit(e)} data-testid={testId}>
        <h2 className="text-lg font-semibold">{title}</h2>
        {children}
        <RecordDialogFoot saving={dialog.saving} onClose={onClose} missing={dialog.missing} />
      </form>
    </Modal>
  );
}

/** The required first field: its label with "*", the "Pflichtfeld" mark, focused on opening. */
export function RequiredField({ label, value, onChange, placeholder, missing }: {
  label: string;
  value: string;
  onChange: (e: FieldEvent) => void;
  placeholder?: string;
  missing: boolean;
}) {
  const { t } = useTranslation();
  return (
    <Field label={`${label} *`} error={missing ? t('tenants.form.required') : null}>
      <input aria-label={label} className={inputClass} value={value} onChange={onChange} placeholder={placeholder} data-autofocus />
    </Field>
  );
}

type InputAttributes = Omit<InputHTMLAttributes<HTMLInputElement>, 'value' | 'onChange' | 'name' | 'className' | 'aria-label'>;

/** A text, number or date field of the form, named by its member; `mono` for keys and codes. */
export function TextField<F>({ dialog, name, label, mono = false, ...input }: { dialog: RecordDialogState<F>; name: keyof F; label: string; mono?: boolean } & InputAttributes) {
  return (
    <Field label={label}>
      <input aria-label={label} className={mono ? `${inputClass} font-mono` : inputClass} value={String(dialog.form[name])} onChange={dialog.set(name)} {...input} />
    </Field>
  );
}

/** The notes of a record. */
export function NotesField<F extends { notes: string }>({ dialog, label, rows = 2, placeholder }: { dialog: RecordDialogState<F>; label: string; rows?: number; placeholder?: string }) {
  return (
    <Field label={label}>
      <textarea aria-label={label} className={inputClass} rows={rows} value={dialog.form.notes} onChange={dialog.set('notes')} placeholder={placeholder} />
    </Field>
  );
}
