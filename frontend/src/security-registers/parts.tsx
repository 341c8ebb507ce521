import { Trash2 } from 'lucide-react';
import { useEffect, useId, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { ConfirmDialog } from '../components/ConfirmDialog';
import { Modal } from '../components/Modal';
import { errorText } from '../components/record/register-view';
import { toast } from '../lib/toast';
import { TONE_COLOUR, type Tone } from './security-view';

// Pieces the four security registers share: the sub-tab row, tone badges,
// the form frame, the asked delete and reads that report their failure.

export const inputClass = 'w-full rounded border border-line bg-surface px-2 py-1 text-sm';
export const buttonClass =
  'flex items-center gap-2 rounded bg-accent px-3 py-1.5 text-sm text-white hover:bg-accent-hover disabled:opacity-60';

/** A read that shows its failure as a warning toast and still rejects, so a list keeps what it showed. */
export function warnOnFailure<A extends unknown[], T>(read: (...args: A) => Promise<T>): (...args: A) => Promise<T> {
  return async (...args: A) => {
    try {
      return await read(...args);
    } catch (failure) {
      toast('warning', errorText(failure));
      throw failure;
    }
  };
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

/** The heading of a tab: symbol, title and the action at the right. */
export function TabHeading({ icon, title, action }: { icon: ReactNode; title: string; action?: ReactNode }) {
  return (
    <div className="mb-4 flex items-center justify-between gap-3">
      <h2 className="flex items-center gap-2 text-lg font-semibold">
        <span className="text-accent" aria-hidden="true">
          {icon}
        </span>
        {title}
      </h2>
      {action}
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

export function ToneBadge({ tone, children }: { tone: Tone; children: ReactNode }) {
  const colour = TONE_COLOUR[tone];
  return (
    <span
      data-tone={tone}
      className="inline-block rounded px-1.5 py-0.5 text-xs font-medium"
      style={{ color: colour, background: `color-mix(in srgb, ${colour} 15%, transparent)` }}
    >
      {children}
    </span>
  );
}

export function ToneText({ tone, children, className = '' }: { tone: Tone; children: ReactNode; className?: string }) {
  return (
    <span data-tone={tone} className={className} style={{ color: TONE_COLOUR[tone] }}>
      {children}
    </span>
  );
}

export function Empty({ text }: { text: string }) {
  return <p className="py-8 text-center text-sm text-muted">{text}</p>;
}

export function Card({ label, children, testId }: { label: string; children: ReactNode; testId?: string }) {
  return (
    <div className="rounded-lg border border-line bg-surface p-4" data-testid={testId}>
      <p className="text-xs text-muted">{label}</p>
      <div className="mt-1 text-2xl font-semibold">{children}</div>
    </div>
  );
}

export function Th({ children }: { children?: ReactNode }) {
  return <th className="px-2 py-1.5 text-left text-xs font-medium text-muted">{children}</th>;
}

export function Td({ children, className = '' }: { children?: ReactNode; className?: string }) {
  return <td className={`px-2 py-1.5 ${className}`}>{children}</td>;
}

/** A labelled field of a form. */
export function Labelled({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label className="block text-sm">
      <span className="mb-1 block text-xs text-muted">{label}</span>
      {children}
    </label>
  );
}

export interface FormDialogProps {
  title: string;
  testId: string;
  /** Disables "Speichern" (a required field is blank). */
  missing?: boolean;
  saveLabel?: string;
  onClose: () => void;
  /** Answers whether it succeeded: only then the dialog closes. */
  onSave: () => Promise<boolean>;
  children: ReactNode;
}

/** The modal form of a register: its fields, "Abbrechen" and the save button, which is disabled while saving. */
export function FormDialog({ title, testId, missing = false, saveLabel, onClose, onSave, children }: FormDialogProps) {
  const { t } = useTranslation();
  const titleId = useId();
  const [saving, setSaving] = useState(false);
  const save = async () => {
    setSaving(true);
    const done = await onSave();
    setSaving(false);
    if (done) onClose();
  };
  return (
    <Modal onClose={onClose} labelledBy={titleId}>
      <form
        data-testid={testId}
        className="space-y-3 p-5"
        onSubmit={(e) => {
          e.preventDefault();
          if (!missing && !saving) void save();
        }}
      >
        <h3 id={titleId} className="text-base font-semibold">
          {title}
        </h3>
        {children}
        <div className="flex justify-end gap-2 pt-2">
          <button type="button" onClick={onClose} className="rounded border border-line px-3 py-1.5 text-sm hover:bg-sidebar">
            {t('common.cancel')}
          </button>
          <button type="submit" disabled={missing || saving} className={buttonClass}>
            {saveLabel ?? t('common.save')}
          </button>
        </div>
      </form>
    </Modal>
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
        <ConfirmDialog
          danger
          title={t('common.delete')}
          message={t('securityRegisters.deleteMessage')}
          confirmLabel={t('common.delete')}
          onCancel={() => setAsking(false)}
          onConfirm={() => void onDelete().finally(() => setAsking(false))}
        />
      )}
    </>
  );
}
