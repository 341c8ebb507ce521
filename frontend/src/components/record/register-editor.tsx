import { useEffect, useRef, useState, type ChangeEvent } from 'react';
import { useTranslation } from 'react-i18next';
import type { ToastType } from '../../lib/toast';
import { RegisterDeleteConfirm, runRegisterChange } from './register-view';

// A register's add and edit form held by the view that lists the records
// (the form opens over the list, filled from a record or with the presets),
// and its delete question.

type FieldEvent = ChangeEvent<HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement>;

export type RegisterMode = 'create' | 'update';

export interface RegisterEditorRules<T extends { id: string }, F, I = Record<string, unknown>> {
  presets: F;
  /** The form filled from a record. */
  form: (record: T) => F;
  /** The input of a create or an update. */
  input: (form: F, mode: RegisterMode, record?: T) => I;
  create(input: I): Promise<unknown>;
  update(id: string, input: I): Promise<unknown>;
  remove: (id: string) => Promise<unknown>;
  reload: () => Promise<void>;
  /** The type of a failed change's toast. */
  failureType?: ToastType;
  /** Told the id of a deleted record (a register collapses its row). */
  onDeleted?: (id: string) => void;
}

/**
 * The add/edit form and the delete question of a register: `put(key)` is
 * what the kit's fields are told a new value with, `set(key)` the change
 * handler of a plain input (a checkbox gives its state).
 */
export function useRegisterEditor<T extends { id: string }, F, I = Record<string, unknown>>(rules: RegisterEditorRules<T, F, I>) {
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
  const put = (key: keyof F) => (value: string | boolean) => setForm((f) => ({ ...f, [key]: value }));
  const set = (key: keyof F) => (e: FieldEvent) => {
    const target = e.target as HTMLInputElement;
    put(key)(target.type === 'checkbox' ? target.checked : target.value);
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

  return { open, editing, form, setForm, set, put, openNew, openEdit, close, save, askDelete: setDeleting, deleteQuestion };
}

/** Runs `effect` when `value` changes, not when the component first shows (its list reads itself then). */
export function useOnChange(value: unknown, effect: () => void) {
  const first = useRef(true);
  const latest = useRef(effect);
  latest.current = effect;
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    latest.current();
  }, [value]);
}
