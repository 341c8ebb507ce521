import { create } from 'zustand';
import * as api from '../lib/command-api';
import { invokeCommand } from '../lib/invoke';
import { log } from '../lib/logger';
import { useAuthStore } from '../lib/auth-store';
import { useToastStore } from '../lib/toast';
import { useSettingsStore, loadPageSettings } from '../settings/settings-store';
import { i18n } from '../i18n';
import { setProbe } from './probe';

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

  setProbe(CrashProbe);

  Object.assign(window, {
    __briselTest: {
      /** Every root screen shown so far, in order. */
      screens,
      api,
      invokeCommand,
      log,
      i18n,
      auth: useAuthStore,
      settings: useSettingsStore,
      toasts: useToastStore,
      loadPageSettings,
      /** Makes a component below the error boundary throw until called with null. */
      crash: (message: string | null) => useCrash.setState({ message }),
    },
  });
}
