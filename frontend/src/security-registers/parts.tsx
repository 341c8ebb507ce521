import { RefreshCw, Trash2 } from 'lucide-react';
import { useEffect, useId, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { Modal } from '../components/Modal';
import { RegisterDeleteConfirm, errorText, hasText, toastReadFailure } from '../components/record/register-view';
import { toast } from '../lib/toast';
import { TONE_COLOUR, type Tone } from './security-view';
import { DialogButtons } from '../components/DialogButtons';

// Pieces the four security registers share: the sub-tab row, tone badges,
// the form frame of an action, the asked delete and the read-failure toast.

export { inputClass } from '../components/record';
export const buttonClass =
  'flex items-center gap-2 rounded bg-accent px-3 py-1.5 text-sm text-white hover:bg-accent-hover disabled:opacity-60';

/** Reads of a register tab show their failure as a warning toast; the list keeps what it showed. */
export const warnReadFailure = toastReadFailure('warning');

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

export interface ActionDialogProps {
  title: string;
  testId: string;
  /** The action button's label (the dialog's own verb in place of "Speichern"). */
  actionLabel: string;
  /** The required fields' values: the action waits until each holds more than blanks. */
  required?: readonly string[];
  onClose: () => void;
  /** Answers whether it succeeded: only then the dialog closes. */
  onAction: () => Promise<boolean>;
  children: ReactNode;
}

/**
 * A dialog whose button names its action ("Beheben", "Überschreiben"), for the
 * two of these tabs that are no "Speichern" form; disabled while it runs.
 */
export function ActionDialog({ title, testId, actionLabel, required = [], onClose, onAction, children }: ActionDialogProps) {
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
        <DialogButtons className="pt-2" onCancel={onClose} confirmLabel={actionLabel} disabled={!ready || running} />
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
        // Inside a clickable card: the question's clicks must not reach the card.
        <span onClick={(e) => e.stopPropagation()} onKeyDown={(e) => e.stopPropagation()}>
          <RegisterDeleteConfirm onCancel={() => setAsking(false)} onConfirm={() => void onDelete().finally(() => setAsking(false))} />
        </span>
      )}
    </>
  );
}
