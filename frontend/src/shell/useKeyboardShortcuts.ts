import { useEffect, useRef } from 'react';
import { useAuthStore } from '../lib/auth-store';

export interface ShortcutHandlers {
  onSearch?: () => void;
  onNew?: () => void;
  onTimer?: () => void;
  onBackup?: () => void;
  onImport?: () => void;
  onPrint?: () => void;
  onSettings?: () => void;
}

/** Ctrl or Cmd shortcuts while unlocked; a matched key never reaches the browser's own action. */
export function useKeyboardShortcuts(handlers: ShortcutHandlers): void {
  const latest = useRef(handlers);
  latest.current = handlers;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || useAuthStore.getState().isLocked) return;
      const h = latest.current;
      const actions: Record<string, (() => void) | undefined> = {
        k: h.onSearch,
        n: h.onNew,
        t: h.onTimer,
        l: () => void useAuthStore.getState().lock(),
        b: h.onBackup,
        i: h.onImport,
        p: h.onPrint,
        ',': h.onSettings,
      };
      const key = e.key.toLowerCase();
      if (!(key in actions)) return;
      e.preventDefault();
      actions[key]?.();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}
