import { useLayoutEffect, useRef, type ReactNode, type RefObject } from 'react';
import { createPortal } from 'react-dom';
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
    noteSlots();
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
    noteSlots();
    set({ toasts: get().toasts.filter((t) => t.id !== id) });
  },
  clear: () => {
    for (const id of [...timers.keys()]) clearTimer(id);
    noteSlots();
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

// Where the stack is drawn. A toast lying over the page would cover some
// view's or dialog's buttons wherever it sits, so it takes room of its own:
// the innermost open dialog's slot (beside its panel on the dimmed
// backdrop), else the main layout's row above the footer. Only a screen
// without a slot (the lock screen, the first run) shows it over the page.
interface SlotState {
  /** Innermost last. */
  slots: HTMLElement[];
  add: (slot: HTMLElement) => void;
  remove: (slot: HTMLElement) => void;
}

const useSlotStore = create<SlotState>()((set, get) => ({
  slots: [],
  add: (slot) => {
    const slots = [...get().slots];
    // A dialog opened inside another goes after it, even when its slot came first.
    const frame = slot.parentElement;
    const held = frame ? slots.findIndex((other) => other !== slot && frame.contains(other)) : -1;
    if (held === -1) slots.push(slot);
    else slots.splice(held, 0, slot);
    setSlots(set, get().slots, slots);
  },
  remove: (slot) => setSlots(set, get().slots, get().slots.filter((s) => s !== slot)),
}));

// Only a change of the innermost slot moves the stack.
function setSlots(set: (state: Partial<SlotState>) => void, before: HTMLElement[], after: HTMLElement[]) {
  if (before.at(-1) !== after.at(-1) && useToastStore.getState().toasts.length > 0) noteSlots();
  set({ slots: after });
}

// A slot beside a scrolling view keeps that view in place (`ToastSlot`'s
// `scroller`): `note` reads the places just before the stack changes, while
// the page still shows them; `settle` puts the view back right after the
// change, in the stack's layout effect, so no input event and no frame ever
// finds the view where the change alone would have left it.
interface PlaceKeeper {
  note: () => void;
  settle: () => void;
}

const keepers = new Set<PlaceKeeper>();

/** Called just before every change that redraws the stack, and only then: a note is used by the next drawing. */
function noteSlots() {
  for (const keeper of keepers) keeper.note();
}

function settleSlots() {
  for (const keeper of keepers) keeper.settle();
}

/**
 * A place of the toast stack: the innermost mounted one holds it.
 * `scroller` is the view beside a slot that gives it its room. A view scrolled
 * to its end would slide down when the toasts go and the view grows (its
 * scroll position can no longer stay), so it gets a spare padding at its end
 * that keeps the position; the padding shrinks again when a toast comes, and
 * goes once it is scrolled out of sight.
 */
export function ToastSlot({ className, scroller }: { className: string; scroller?: RefObject<HTMLElement | null> }) {
  const ref = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const slot = ref.current;
    if (!slot) return;
    useSlotStore.getState().add(slot);
    return () => useSlotStore.getState().remove(slot);
  }, []);
  useLayoutEffect(() => {
    const slot = ref.current;
    const view = scroller?.current;
    if (!slot || !view) return;
    let spare = 0;
    let base = 0;
    let noted: { height: number; top: number; content: number } | null = null;
    const pad = (px: number) => {
      if (px === spare) return;
      if (!spare) base = parseFloat(getComputedStyle(view).paddingBottom) || 0;
      spare = px;
      view.style.paddingBottom = px ? `${base + px}px` : '';
    };
    const keeper: PlaceKeeper = {
      note: () => {
        noted = { height: slot.offsetHeight, top: view.scrollTop, content: view.scrollHeight - spare };
      },
      settle: () => {
        const before = noted;
        noted = null;
        if (!before || slot.offsetHeight === before.height) return;
        // Reading the new size has let the view clamp its position; the
        // padding gives back exactly the room the old position needs.
        const content = view.scrollHeight > view.clientHeight ? view.scrollHeight - spare : before.content;
        // A view at its top cannot slide, and one that fills its room (a view
        // with its own inner scroller) would only be squeezed by a padding.
        pad(before.top > 0 ? Math.max(0, Math.ceil(before.top - (content - view.clientHeight))) : 0);
        if (view.scrollTop !== before.top) view.scrollTop = before.top;
      },
    };
    const onScroll = () => {
      if (spare && view.scrollTop + view.clientHeight < view.scrollHeight - spare) pad(0);
    };
    keepers.add(keeper);
    view.addEventListener('scroll', onScroll, { passive: true });
    return () => {
      keepers.delete(keeper);
      view.removeEventListener('scroll', onScroll);
      pad(0);
    };
  }, [scroller]);
  return <div ref={ref} className={className} data-toast-slot />;
}

function ToastStack() {
  const toasts = useToastStore((s) => s.toasts);
  const dismiss = useToastStore((s) => s.dismiss);
  const slot = useSlotStore((s) => s.slots[s.slots.length - 1] ?? null);
  const { t } = useTranslation();
  useLayoutEffect(settleSlots, [toasts, slot]);
  if (toasts.length === 0) return null;
  const stack = (
    // A toast takes no clicks but on its own close button.
    <div
      className={
        slot
          ? 'pointer-events-none flex w-80 max-w-full flex-col gap-2'
          : 'pointer-events-none fixed bottom-16 right-4 z-[100] flex w-80 max-w-[calc(100vw-2rem)] flex-col gap-2 md:bottom-9'
      }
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
  return slot ? createPortal(stack, slot) : stack;
}

export function ToastProvider({ children }: { children: ReactNode }) {
  return (
    <>
      {children}
      <ToastStack />
    </>
  );
}
