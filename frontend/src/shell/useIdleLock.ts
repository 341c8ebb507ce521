import { useEffect } from 'react';
import { useAuthStore } from '../lib/auth-store';
import { idleClock } from './idle-clock';

const ACTIVITY = ['mousemove', 'mousedown', 'keydown', 'scroll', 'touchstart'] as const;

/** Locks the page after the given minutes without mouse, key, scroll or touch input. */
export function useIdleLock(minutes = 15): void {
  const isLocked = useAuthStore((s) => s.isLocked);
  useEffect(() => {
    if (isLocked) return;
    let handle: unknown = null;
    const expire = () => {
      if (!useAuthStore.getState().isLocked) void useAuthStore.getState().lock();
    };
    const restart = () => {
      if (handle !== null) idleClock.clear(handle);
      handle = idleClock.set(expire, minutes * 60_000);
    };
    restart();
    for (const name of ACTIVITY) window.addEventListener(name, restart, { passive: true, capture: true });
    return () => {
      if (handle !== null) idleClock.clear(handle);
      for (const name of ACTIVITY) window.removeEventListener(name, restart, { capture: true });
    };
  }, [isLocked, minutes]);
}
