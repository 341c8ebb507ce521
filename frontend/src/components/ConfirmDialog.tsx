import { useEffect, useId, useRef, useState, type KeyboardEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { AlertTriangle, Loader2 } from 'lucide-react';
import { BACKDROP } from './backdrop';

export interface ConfirmDialogProps {
  title: string;
  message: string;
  confirmLabel?: string;
  danger?: boolean;
  onConfirm: () => void;
  onCancel: () => void;
}

/** Asks before an action; the caller closes it after `onConfirm`. */
export function ConfirmDialog({ title, message, confirmLabel, danger = false, onConfirm, onCancel }: ConfirmDialogProps) {
  const { t } = useTranslation();
  const titleId = useId();
  const cardRef = useRef<HTMLDivElement>(null);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    cardRef.current?.focus();
  }, []);

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === 'Escape') {
      e.stopPropagation();
      e.preventDefault();
      onCancel();
    }
  };

  const confirm = () => {
    if (busy) return;
    setBusy(true);
    onConfirm();
  };

  const tone = danger ? 'var(--color-error)' : 'var(--color-warning)';
  const action = danger ? 'var(--color-error)' : 'var(--color-accent)';

  return (
    <div
      className={`${BACKDROP} z-[90]`}
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onCancel();
      }}
      onKeyDown={onKeyDown}
    >
      <div
        ref={cardRef}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
        className="dialog-content w-full max-w-md rounded-xl border border-line bg-surface p-5 text-fg shadow-xl outline-none"
      >
        <div className="flex items-start gap-3">
          <AlertTriangle size={22} className="mt-0.5 shrink-0" style={{ color: tone }} aria-hidden="true" />
          <div className="min-w-0">
            <h2 id={titleId} className="text-base font-semibold">
              {title}
            </h2>
            <p className="mt-1 whitespace-pre-wrap text-sm text-muted">{message}</p>
          </div>
        </div>
        <div className="mt-5 flex justify-end gap-2">
          <button
            type="button"
            onClick={onCancel}
            className="min-h-[44px] rounded-lg border border-line px-4 text-sm hover:bg-sidebar"
          >
            {t('common.cancel')}
          </button>
          <button
            type="button"
            onClick={confirm}
            disabled={busy}
            data-testid="confirm-dialog-confirm"
            className="flex min-h-[44px] items-center gap-2 rounded-lg px-4 text-sm font-medium text-white disabled:opacity-70"
            style={{ background: action }}
          >
            {busy && <Loader2 size={16} className="animate-spin" aria-label={t('common.loading')} role="img" />}
            {confirmLabel ?? t('common.confirm')}
          </button>
        </div>
      </div>
    </div>
  );
}
