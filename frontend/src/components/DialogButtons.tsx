import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';

export interface DialogButtonsProps {
  onCancel: () => void;
  /** Without it the confirming button submits the form it stands in. */
  onConfirm?: () => void;
  /**
   * The confirming button's text, e.g. "..." while its step runs. Without it
   * the row holds only the button that leaves: a dialog that only shows.
   */
  confirmLabel?: ReactNode;
  /** The leaving button's text ("Schließen" where nothing is left to confirm); "Abbrechen" unless given. */
  cancelLabel?: ReactNode;
  disabled?: boolean;
  /** "Abbrechen" waits too while the step runs. */
  cancelDisabled?: boolean;
  /** The confirming button in the error colour: the step cannot be undone. */
  danger?: boolean;
  confirmTestId?: string;
  /** Further classes of the row, e.g. its distance to the fields. */
  className?: string;
}

/**
 * The button row at the foot of a dialog: "Abbrechen", then the button that
 * confirms it (or "Schließen" alone). In a dialog's panel it stays in view at
 * the panel's foot while a long form scrolls under it.
 */
export function DialogButtons({
  onCancel,
  onConfirm,
  confirmLabel,
  cancelLabel,
  disabled = false,
  cancelDisabled = false,
  danger = false,
  confirmTestId,
  className,
}: DialogButtonsProps) {
  const { t } = useTranslation();
  const tone = danger ? 'bg-error' : 'bg-accent hover:bg-accent-hover';
  return (
    <div className={`dialog-buttons flex justify-end gap-2${className ? ` ${className}` : ''}`}>
      <button
        type="button"
        onClick={onCancel}
        disabled={cancelDisabled}
        className="rounded border border-line px-3 py-1.5 text-sm hover:bg-sidebar disabled:opacity-60"
      >
        {cancelLabel ?? t('common.cancel')}
      </button>
      {confirmLabel !== undefined && (
        <button
          type={onConfirm ? 'button' : 'submit'}
          onClick={onConfirm}
          disabled={disabled}
          data-testid={confirmTestId}
          className={`rounded px-3 py-1.5 text-sm text-white disabled:opacity-60 ${tone}`}
        >
          {confirmLabel}
        </button>
      )}
    </div>
  );
}
