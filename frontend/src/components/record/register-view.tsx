import { useCallback, useEffect, useId, useRef, useState, useTransition, type FormEvent, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { X } from 'lucide-react';
import { log } from '../../lib/logger';
import { formatDate, formatDateTime, parseTime } from '../../lib/times';
import { toast, type ToastType } from '../../lib/toast';
import { isOfflineResult, type OfflineResult } from '../../lib/invoke';
import { i18n } from '../../i18n';
import { ConfirmDialog } from '../ConfirmDialog';
import { Modal } from '../Modal';
import { DialogButtons } from '../DialogButtons';
import { VirtualChildren, VirtualTableBody } from './virtual-list';

// What the settings registers share: the list read on showing and whenever
// the tenant changes (a failed read keeps what was shown), the heading line,
// the outcome of a change, the form frame, the delete question, the search
// filter, and dates in the page's locale.

/** Error text of a rejected command: the bridge rejects with the plain text. */
export function errorText(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  if (failure instanceof Error) return failure.message;
  return String(failure);
}

export interface RegisterList<T> {
  items: T[];
  loading: boolean;
  /** Reads the list again (after a change, without the loading text); a failure leaves the shown items. */
  reload: () => Promise<void>;
  /** Shows other items until the next read (a check's own answer). */
  replace: (items: T[]) => void;
}

/**
 * The list of a register view. `read` is called with the tenant id (null: all
 * tenants) on showing and on every change of it. A failed read is logged and
 * keeps the list; `onReadFailure`, when given, is told the error text too
 * (a register's toast).
 */
export function useRegisterList<T>(
  context: string,
  read: (tenantId: string | null) => Promise<T[]>,
  tenantId: string | null = null,
  onReadFailure?: (message: string) => void,
): RegisterList<T> {
  const [items, setItems] = useState<T[]>([]);
  const [loading, setLoading] = useState(true);
  const latestRead = useRef(read);
  latestRead.current = read;
  const latestFailure = useRef(onReadFailure);
  latestFailure.current = onReadFailure;
  // Only the newest read may set the list: an older answer arriving late is dropped.
  const generation = useRef(0);

  const fetchList = useCallback(async (showLoading: boolean) => {
    const mine = ++generation.current;
    if (showLoading) setLoading(true);
    try {
      const answer = await latestRead.current(tenantId);
      if (mine === generation.current && Array.isArray(answer)) setItems(answer);
    } catch (failure) {
      const message = errorText(failure);
      log.warn(context, message);
      if (mine === generation.current) latestFailure.current?.(message);
    } finally {
      if (mine === generation.current) setLoading(false);
    }
  }, [context, tenantId]);

  useEffect(() => {
    void fetchList(true);
  }, [fetchList]);
  const reload = useCallback(() => fetchList(false), [fetchList]);

  const replace = useCallback((next: T[]) => {
    generation.current++;
    setItems(next);
    setLoading(false);
  }, []);

  return { items, loading, reload, replace };
}

/**
 * What a register row's detail shows (its links, its assets): read when it
 * opens and again after each of its changes, and again for another `key`;
 * null until the first answer. A failed read shows its error text as an
 * error toast and keeps what was shown.
 */
export function useDetailRead<T>(load: () => Promise<T>, key: string) {
  const [value, setValue] = useState<T | null>(null);
  const latest = useRef(load);
  latest.current = load;
  const read = useCallback(async () => {
    try {
      setValue(await latest.current());
    } catch (failure) {
      toast('error', errorText(failure));
    }
  }, [key]);
  useEffect(() => {
    void read();
  }, [read]);
  return { value, read, set: setValue };
}

/** A read-failure handler that shows the error text as a toast of `type`. */
export function toastReadFailure(type: ToastType): (message: string) => void {
  return (message) => toast(type, message);
}

/** A read failure as a warning toast; the list keeps what it showed. */
export const warnReadFailure = toastReadFailure('warning');

/** Shows the queued text when `answer` is a write kept offline; answers whether it was one. */
export function toastQueued(answer: unknown): answer is OfflineResult {
  if (!isOfflineResult(answer)) return false;
  toast('info', i18n.t('offline.queued'));
  return true;
}

/** The toast after a change: its text (as a `type` toast), or the queued text for a write kept offline. */
export function toastSaved(answer: unknown, success: string, type: ToastType = 'success'): void {
  if (!toastQueued(answer)) toast(type, success);
}

/**
 * Runs a change: on success the "Gespeichert" toast (or `success`) and a new
 * read; on failure a toast of `failureType` (a warning unless given) with the
 * error text. Answers whether it succeeded, so a form can stay open.
 */
export async function runRegisterChange(
  change: () => Promise<unknown>,
  reload: () => Promise<void>,
  success: string,
  failureType: ToastType = 'warning',
): Promise<boolean> {
  let answer: unknown;
  try {
    answer = await change();
  } catch (failure) {
    toast(failureType, errorText(failure));
    return false;
  }
  toastSaved(answer, success);
  await reload();
  return true;
}

export interface RegisterHeadingProps {
  icon: ReactNode;
  title: string;
  /** The number of loaded records, not of those shown after filtering; none for a tab that counts nothing. */
  count?: number;
  action?: ReactNode;
}

/** The heading line: symbol in the accent colour, title, "(count)", the action at the right. */
export function RegisterHeading({ icon, title, count, action }: RegisterHeadingProps) {
  return (
    <div className="mb-4 flex items-center justify-between gap-3">
      <h2 className="flex items-center gap-2 text-lg font-semibold">
        <span className="text-accent" aria-hidden="true">
          {icon}
        </span>
        <span>{title}</span>
        {count !== undefined && (
          <span className="text-sm font-normal text-muted" data-testid="register-count">
            ({count})
          </span>
        )}
      </h2>
      {action}
    </div>
  );
}

/** The class of a heading's action button with a symbol. */
export const buttonClass =
  'flex items-center gap-2 rounded bg-accent px-3 py-1.5 text-sm text-white hover:bg-accent-hover disabled:opacity-60';

/** A register's add button, for the heading's action. */
export function RegisterAddButton({ icon, label, onClick }: { icon: ReactNode; label: string; onClick: () => void }) {
  return (
    <button type="button" onClick={onClick} className={buttonClass}>
      {icon}
      {label}
    </button>
  );
}

/** Whether a form value holds more than blanks. */
export function hasText(value: string | null | undefined): boolean {
  return typeof value === 'string' && value.trim() !== '';
}

/** A field's placeholder, which is its label: a required one carries " *". */
export function fieldLabel(label: string, required = false): string {
  return required ? `${label} *` : label;
}

export interface RegisterFormProps {
  /** The add label of the register; "Bearbeiten" replaces it when editing. */
  title: string;
  editing: boolean;
  /** The required fields' values: "Speichern" waits until each holds more than blanks. */
  required: readonly (string | null | undefined)[];
  /** A field holds what the form cannot send (it says so beside the field): "Speichern" waits. */
  invalid?: boolean;
  /** Runs the save; the caller closes the form when it succeeded. */
  onSave: () => Promise<unknown>;
  onClose: () => void;
  testId?: string;
  /** Longer forms scroll inside the frame. */
  wide?: boolean;
  children: ReactNode;
}

/**
 * The modal form of a register: the title ("Bearbeiten" when editing), a close
 * symbol, the fields, "Abbrechen" and "Speichern". The backdrop closes it too.
 * "Speichern" is disabled while a required field is blank, a field is
 * invalid, or a save runs.
 */
export function RegisterForm({ title, editing, required, invalid = false, onSave, onClose, testId, wide = false, children }: RegisterFormProps) {
  const { t } = useTranslation();
  const titleId = useId();
  const [saving, setSaving] = useState(false);
  const ready = required.every(hasText) && !invalid;
  const heading = editing ? t('common.edit') : title;

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (!ready || saving) return;
    setSaving(true);
    try {
      await onSave();
    } finally {
      setSaving(false);
    }
  };

  return (
    <Modal
      onClose={onClose}
      labelledBy={titleId}
      panelClassName={`dialog-content w-full ${wide ? 'max-w-2xl' : 'max-w-lg'}`}
    >
      <form className="space-y-3 p-5" onSubmit={(e) => void submit(e)} data-testid={testId ?? 'register-form'}>
        <div className="flex items-center justify-between gap-3">
          <h2 id={titleId} className="text-lg font-semibold">
            {heading}
          </h2>
          <button type="button" onClick={onClose} className="rounded p-1 text-muted hover:bg-sidebar" aria-label={t('common.close')}>
            <X size={18} aria-hidden="true" />
          </button>
        </div>
        {children}
        <DialogButtons className="pt-2" onCancel={onClose} confirmLabel={t('common.save')} disabled={!ready || saving} />
      </form>
    </Modal>
  );
}

/** The danger question before a register entry is deleted: "Löschen" / "Diesen Eintrag wirklich löschen?". */
export function RegisterDeleteConfirm({ onConfirm, onCancel }: { onConfirm: () => void; onCancel: () => void }) {
  const { t } = useTranslation();
  return (
    <ConfirmDialog
      title={t('common.delete')}
      message={t('register.deleteConfirm')}
      confirmLabel={t('common.delete')}
      danger
      onConfirm={onConfirm}
      onCancel={onCancel}
    />
  );
}

/**
 * The items whose name or second field (see `fields`) contains `query`,
 * ignoring case; a blank query keeps all.
 */
export function filterRegister<T>(
  items: readonly T[],
  query: string,
  fields: (item: T) => readonly (string | null | undefined)[],
): T[] {
  const needle = query.trim().toLocaleLowerCase();
  if (needle === '') return [...items];
  return items.filter((item) => fields(item).some((f) => typeof f === 'string' && f.toLocaleLowerCase().includes(needle)));
}

/**
 * The search field of a register ("Suche..."). A letter shows in the field at
 * once; the view's filtering follows as a transition, so typing never waits
 * for a long list to be drawn again.
 */
export function RegisterSearch({ value, onChange }: { value: string; onChange: (value: string) => void }) {
  const { t } = useTranslation();
  const [typed, setTyped] = useState(value);
  const [, startTransition] = useTransition();
  const [shownValue, setShownValue] = useState(value);
  const sent = useRef(value);
  // A value the view sets itself (a reset) replaces what was typed; its
  // answer to what was typed does not.
  if (value !== shownValue) {
    setShownValue(value);
    if (value !== sent.current) setTyped(value);
  }
  return (
    <input
      type="search"
      value={typed}
      onChange={(e) => {
        const next = e.target.value;
        setTyped(next);
        sent.current = next;
        startTransition(() => onChange(next));
      }}
      placeholder={t('register.search')}
      aria-label={t('register.search')}
      data-testid="register-search"
      className="mb-3 w-full max-w-sm rounded border border-line bg-surface px-2 py-1.5 text-sm"
    />
  );
}

/** "Wird geladen..." while the first read runs. */
export function RegisterLoading() {
  const { t } = useTranslation();
  return <p className="text-sm text-muted">{t('common.loading')}</p>;
}

/** The text that stands in place of a register's entries when there are none to show. */
export function RegisterEmpty({ text }: { text: string }) {
  return (
    <p className="py-8 text-center text-sm text-muted" data-testid="register-empty">
      {text}
    </p>
  );
}

const tableClass = 'w-full text-left text-sm';
const headClass = 'border-b border-line text-xs uppercase text-muted';

export interface RegisterFrameProps {
  /** The heading line; none where the frame is one part of a larger view. */
  heading?: RegisterHeadingProps;
  /** The search field under the heading. */
  search?: { value: string; onChange: (value: string) => void };
  /** Filters beside the search field, in a row that wraps; the field takes the free width. */
  filters?: ReactNode;
  loading: boolean;
  /** Whether nothing is left to show (after filtering): `emptyText` then stands in place of the entries. */
  empty: boolean;
  emptyText: string;
  /**
   * The header row of the register's table: the children are then its body
   * rows, of which a long table draws those near the screen. Without it the
   * children stand as they are (a table of its own, or a list: a `ul`, `ol`
   * or `div` with one keyed element per entry, of which a long one draws
   * those near the screen).
   */
  columns?: ReactNode;
  children: ReactNode;
}

/**
 * The frame of a register's entries: the heading line, the search field (with
 * its filters), then "Wird geladen..." during the first read, the empty text,
 * or the entries.
 */
export function RegisterFrame({ heading, search, filters, loading, empty, emptyText, columns, children }: RegisterFrameProps) {
  const field = search ? <RegisterSearch value={search.value} onChange={search.onChange} /> : null;
  let entries: ReactNode = <VirtualChildren>{children}</VirtualChildren>;
  if (columns !== undefined) {
    entries = (
      <table className={tableClass}>
        <thead className={headClass}>{columns}</thead>
        <VirtualTableBody>{children}</VirtualTableBody>
      </table>
    );
  }
  return (
    <>
      {heading && <RegisterHeading {...heading} />}
      {filters ? (
        <div className="flex flex-wrap items-start gap-2">
          <div className="min-w-[12rem] flex-1">{field}</div>
          {filters}
        </div>
      ) : (
        field
      )}
      {loading ? <RegisterLoading /> : empty ? <RegisterEmpty text={emptyText} /> : entries}
    </>
  );
}

const WALL_CLOCK = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2})(?::(\d{2}))?$/;

/**
 * Milliseconds of a time text. Texts with a zone are read with it; zoneless
 * "YYYY-MM-DD HH:MM:SS" texts are UTC (the database's form) unless
 * `zoneless` is "local" (wall-clock texts written in the local zone).
 */
function timeOf(text: string, zoneless: 'utc' | 'local'): number | null {
  if (zoneless === 'local') {
    const m = WALL_CLOCK.exec(text.trim());
    if (m) return new Date(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +(m[6] ?? 0)).getTime();
  }
  return parseTime(text);
}

/** A date in the page language's form; the text itself when it is no time. */
export function formatRegisterDate(text: string | null | undefined, language: string, zoneless: 'utc' | 'local' = 'utc') {
  if (!text) return '';
  // A date without a time is that calendar day in every zone: read as an
  // instant (UTC midnight) it would show the day before west of UTC.
  if (zoneless === 'local' && WALL_CLOCK.test(text.trim())) return formatDate(new Date(timeOf(text, 'local')!), language);
  return formatDate(text, language);
}

/** A date and time in the page language's form; the text itself when it is no time. */
export function formatRegisterDateTime(
  text: string | null | undefined,
  language: string,
  zoneless: 'utc' | 'local' = 'utc',
) {
  if (!text) return '';
  const at = timeOf(text, zoneless);
  return at === null ? text : formatDateTime(new Date(at), language);
}
