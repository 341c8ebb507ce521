import type { ReactNode } from 'react';
import { create } from 'zustand';
import { useTranslation } from 'react-i18next';
import { AlertTriangle, Check, Info, X } from 'lucide-react';
import { randomId } from './random-id';

export type ToastType = 'success' | 'info' | 'warning' | 'error';

export interface Toast {
  id: string;
  type: ToastType;
  message: string;
  /** Milliseconds; 0 keeps the toast until it is closed. */
  duration: number;
}

export const DEFAULT_DURATION: Record<ToastType, number> = {
  success: 2000,
  info: 5000,
  warning: 0,
  error: 0,
};

export const VISIBLE_LIMIT = 3;

/**
 * Appends a toast and, above the limit, drops the oldest toasts that would
 * vanish by themselves anyway (never the new one). Toasts that stay until
 * closed are never dropped, so more than the limit can remain.
 */
export function withToast(list: readonly Toast[], added: Toast): Toast[] {
  const next = [...list, added];
  let excess = next.length - VISIBLE_LIMIT;
  if (excess <= 0) return next;
  return next.filter((t) => {
    if (excess > 0 && t !== added && t.duration > 0) {
      excess -= 1;
      return false;
    }
    return true;
  });
}

interface ToastState {
  toasts: Toast[];
  push: (type: ToastType, message: string, duration?: number) => string;
  dismiss: (id: string) => void;
  /** Removes every toast (locking the vault: nothing of the session stays on screen). */
  clear: () => void;
}

const timers = new Map<string, ReturnType<typeof setTimeout>>();

export const useToastStore = create<ToastState>()((set, get) => ({
  toasts: [],
  push: (type, message, duration) => {
    const toast: Toast = { id: randomId(), type, message, duration: duration ?? DEFAULT_DURATION[type] };
    const before = get().toasts;
    const after = withToast(before, toast);
    for (const gone of before) if (!after.includes(gone)) clearTimer(gone.id);
    set({ toasts: after });
    if (toast.duration > 0) {
      timers.set(
        toast.id,
        setTimeout(() => get().dismiss(toast.id), toast.duration),
      );
    }
    return toast.id;
  },
  dismiss: (id) => {
    clearTimer(id);
    set({ toasts: get().toasts.filter((t) => t.id !== id) });
  },
  clear: () => {
    for (const id of [...timers.keys()]) clearTimer(id);
    set({ toasts: [] });
  },
}));

function clearTimer(id: string) {
  const timer = timers.get(id);
  if (timer !== undefined) clearTimeout(timer);
  timers.delete(id);
}

/** Shows a notification; usable outside components as well. */
export function toast(type: ToastType, message: string, duration?: number): string {
  return useToastStore.getState().push(type, message, duration);
}

export function useToast() {
  return { toast };
}

const STYLE: Record<ToastType, { icon: typeof Check; color: string }> = {
  success: { icon: Check, color: 'var(--color-accent)' },
  info: { icon: Info, color: 'var(--color-info)' },
  warning: { icon: AlertTriangle, color: 'var(--color-warning)' },
  error: { icon: X, color: 'var(--color-error)' },
};

function ToastStack() {
  const toasts = useToastStore((s) => s.toasts);
  const dismiss = useToastStore((s) => s.dismiss);
  const { t } = useTranslation();
  return (
    // Bottom right, just above the footer's timers (and the narrow window's
    // bottom navigation): views keep their own actions at the top right, where
    // a toast would cover them. A dialog's buttons can still lie below a toast,
    // so a toast takes no clicks but on its own close button: a click on it
    // reaches whatever lies underneath.
    <div
      className="pointer-events-none fixed bottom-16 right-4 z-[100] flex w-80 max-w-[calc(100vw-2rem)] flex-col gap-2 md:bottom-9"
      data-testid="toast-stack"
    >
      {toasts.map((item) => {
        const { icon: Icon, color } = STYLE[item.type];
        return (
          <div
            key={item.id}
            role="alert"
            aria-live="polite"
            data-toast-type={item.type}
            className="animate-slide-in pointer-events-none flex items-start gap-2 rounded-lg border border-line bg-surface px-3 py-2 text-sm text-fg shadow-lg"
            style={{ borderLeft: `4px solid ${color}` }}
          >
            <Icon size={18} className="mt-0.5 shrink-0" style={{ color }} aria-hidden="true" />
            <span className="min-w-0 flex-1 whitespace-pre-wrap break-words">{item.message}</span>
            <button
              type="button"
              onClick={() => dismiss(item.id)}
              aria-label={t('common.close')}
              title={t('common.close')}
              className="pointer-events-auto shrink-0 rounded p-0.5 text-muted hover:text-fg"
            >
              <X size={14} aria-hidden="true" />
            </button>
          </div>
        );
      })}
    </div>
  );
}

export function ToastProvider({ children }: { children: ReactNode }) {
  return (
    <>
      {children}
      <ToastStack />
    </>
  );
}
