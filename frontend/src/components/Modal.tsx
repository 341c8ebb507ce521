import { useEffect, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { ToastSlot } from '../lib/toast';
import { ConfirmDialog } from './ConfirmDialog';

export interface ModalProps {
  onClose: () => void;
  /** With unsaved changes a close request asks first. */
  dirty?: boolean;
  closeOnBackdrop?: boolean;
  labelledBy?: string;
  ariaLabel?: string;
  /** Replaces the default panel width. */
  panelClassName?: string;
  children: ReactNode;
}

const FOCUSABLE = [
  'a[href]',
  'button:not([disabled])',
  'textarea:not([disabled])',
  'input:not([disabled])',
  'select:not([disabled])',
  '[tabindex]:not([tabindex="-1"])',
].join(',');

// Open frames, innermost last: only the innermost one reacts to keys. Effects
// of nested frames run inner first, so a frame that holds an already open one
// goes in before it.
const openFrames: HTMLElement[] = [];

function registerFrame(frame: HTMLElement): void {
  const held = openFrames.findIndex((other) => frame.contains(other));
  if (held === -1) openFrames.push(frame);
  else openFrames.splice(held, 0, frame);
}

function focusables(panel: HTMLElement): HTMLElement[] {
  return Array.from(panel.querySelectorAll<HTMLElement>(FOCUSABLE));
}

/** The frame of the page's dialogs: backdrop, focus trap, Escape, discard question. */
export function Modal({
  onClose,
  dirty = false,
  closeOnBackdrop = true,
  labelledBy,
  ariaLabel,
  panelClassName,
  children,
}: ModalProps) {
  const { t } = useTranslation();
  const panelRef = useRef<HTMLDivElement>(null);
  const [asking, setAsking] = useState(false);

  useEffect(() => {
    const panel = panelRef.current;
    if (!panel || panel.contains(document.activeElement)) return;
    const target = panel.querySelector<HTMLElement>('[autofocus],[data-autofocus]') ?? focusables(panel)[0] ?? panel;
    target.focus();
  }, []);

  const requestClose = () => {
    if (dirty) setAsking(true);
    else onClose();
  };

  // Keys are watched on the whole document so that Tab also pulls a focus
  // that has left the panel back in. A key already handled by a dialog above
  // this one (it prevents the default) is left alone.
  const latest = useRef({ asking, requestClose });
  latest.current = { asking, requestClose };
  useEffect(() => {
    const frame = panelRef.current;
    if (!frame) return;
    registerFrame(frame);
    const onKeyDown = (e: KeyboardEvent) => {
      if (openFrames[openFrames.length - 1] !== frame) return;
      if (latest.current.asking || e.defaultPrevented) return;
      if (e.key === 'Escape') {
        e.stopPropagation();
        e.preventDefault();
        latest.current.requestClose();
        return;
      }
      if (e.key !== 'Tab') return;
      const panel = panelRef.current;
      if (!panel) return;
      const items = focusables(panel);
      if (items.length === 0) {
        e.preventDefault();
        panel.focus();
        return;
      }
      const first = items[0];
      const last = items[items.length - 1];
      const active = document.activeElement as HTMLElement | null;
      if (active === null || !panel.contains(active)) {
        e.preventDefault();
        first.focus();
      } else if (e.shiftKey && active === first) {
        e.preventDefault();
        last.focus();
      } else if (!e.shiftKey && active === last) {
        e.preventDefault();
        first.focus();
      }
    };
    document.addEventListener('keydown', onKeyDown);
    return () => {
      document.removeEventListener('keydown', onKeyDown);
      openFrames.splice(openFrames.indexOf(frame), 1);
    };
  }, []);

  return (
    <div
      // The dialog-backdrop class keeps it edge to edge (see backdrop.ts).
      // The toasts of the dialog stand below its panel, on the backdrop: the
      // rows above and below the panel share the free height one to two
      // whatever the toasts take, so a toast coming or going moves no button.
      className="dialog-backdrop fixed inset-0 z-[80] grid grid-rows-[minmax(0,1fr)_auto_minmax(0,2fr)] justify-items-center gap-2 bg-black/40 p-4"
      onMouseDown={(e) => {
        if (closeOnBackdrop && !asking && e.target === e.currentTarget) requestClose();
      }}
    >
      <div
        ref={panelRef}
        role="dialog"
        aria-modal="true"
        aria-labelledby={labelledBy}
        aria-label={labelledBy ? undefined : ariaLabel}
        tabIndex={-1}
        // `panelClassName` replaces only the width; the card look stays, and
        // so does the bound: a panel never reaches past the window, a long
        // one scrolls its fields while its button row stays in view at its
        // foot (`dialog-panel`, index.css).
        className={`dialog-panel row-start-2 max-h-[85vh] overflow-y-auto rounded-xl border border-line bg-surface text-fg shadow-xl outline-none ${
          panelClassName ?? 'dialog-content w-full max-w-2xl'
        }`}
      >
        {children}
      </div>
      <ToastSlot className="row-start-3 flex w-full max-w-md justify-center self-start empty:hidden" />
      {asking && (
        <ConfirmDialog
          title={t('common.discardTitle')}
          message={t('common.discardMessage')}
          confirmLabel={t('common.discard')}
          danger
          onConfirm={onClose}
          onCancel={() => setAsking(false)}
        />
      )}
    </div>
  );
}
