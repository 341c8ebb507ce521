import { create } from 'zustand';
import * as api from './command-api';
import { invokeCommand } from '../lib/invoke';
import { log } from '../lib/logger';
import { useAuthStore } from '../lib/auth-store';
import { useToastStore } from '../lib/toast';
import { useSettingsStore, loadPageSettings, settingsWritesSettled } from '../lib/settings-store';
import { i18n } from '../i18n';
import { setProbe } from '../shell/probe';
import { setIdleClock } from '../shell/idle-clock';
import { setPageClock } from '../lib/page-clock';
import { useFocusStore } from '../lib/focus-store';
import { useTenantStore } from '../lib/tenant-store';
import { useConnectionStore } from '../lib/connection-store';

// A clock for the idle lock that only moves when a test advances it.
function manualClock() {
  const start = Date.now();
  let now = 0;
  let next = 1;
  const timers = new Map<number, { at: number; callback: () => void }>();
  return {
    set: (callback: () => void, ms: number) => {
      const id = next++;
      timers.set(id, { at: now + ms, callback });
      return id;
    },
    clear: (handle: unknown) => void timers.delete(handle as number),
    advance: (ms: number) => {
      now += ms;
      for (const [id, timer] of [...timers]) {
        if (timer.at <= now && timers.delete(id)) timer.callback();
      }
    },
    pending: () => timers.size,
    now: () => start + now,
  };
}

// Hooks for the end-to-end tests of the real window. Only builds made with
// VITE_BRISEL_TEST_HOOKS=1 (`npm run build:automation`) contain this module.

const useCrash = create<{ message: string | null }>()(() => ({ message: null }));

function CrashProbe() {
  const message = useCrash((s) => s.message);
  if (message !== null) throw new Error(message);
  return null;
}

export function installTestHooks(): void {
  const screens: string[] = [];
  const record = () => {
    const el = document.querySelector('[data-screen]');
    const name = el?.getAttribute('data-screen');
    if (name && screens[screens.length - 1] !== name) screens.push(name);
  };
  new MutationObserver(record).observe(document.documentElement, {
    subtree: true,
    childList: true,
    attributes: true,
    attributeFilter: ['data-screen'],
  });

  // Every toast pushed, kept until a test reads it: a success toast is gone
  // after two seconds, less than one poll of a test may take on a loaded machine.
  const shownToasts: { id: string; message: string }[] = [];
  useToastStore.subscribe((state, previous) => {
    const before = new Set(previous.toasts.map((t) => t.id));
    for (const t of state.toasts) if (!before.has(t.id)) shownToasts.push({ id: t.id, message: t.message });
  });

  setProbe(CrashProbe);
  const idleClock = manualClock();
  setIdleClock(idleClock);
  // One clock for the idle lock and the views' timers.
  setPageClock(idleClock);

  Object.assign(window, {
    __briselTest: {
      /** Every root screen shown so far, in order. */
      screens,
      api,
      invokeCommand,
      log,
      i18n,
      auth: useAuthStore,
      connection: useConnectionStore,
      settings: useSettingsStore,
      toasts: useToastStore,
      /** The toasts pushed since a test last took them (`splice(0)`), shown or already gone. */
      shownToasts,
      loadPageSettings,
      settingsWritesSettled,
      tenants: useTenantStore,
      focus: useFocusStore,
      /** The idle lock's clock: `advance(ms)` lets that much idle time pass. */
      idleClock,
      /** Makes a component below the error boundary throw until called with null. */
      crash: (message: string | null) => useCrash.setState({ message }),
      /** The server mode's key modules, loaded on demand (tests seed team users with them). */
      serverKeys: async () => ({ ...(await import('../server/browser-crypto')), ...(await import('../server/org-key')) }),
      /** The server mode's offline queue, loaded on demand (the replay benchmark drives it). */
      offline: () => import('../server/offline-sync'),
      serverApi: () => import('../server/proxy'),
    },
  });
}
