import { create } from 'zustand';
import * as api from '../auth/api';
import { useConnectionStore, isServerModeActive } from './connection-store';
import { hostInvoke } from './host';
import { stopServerBackground } from './server-stops';
import { installServerHooks } from './server-hooks';
import { log } from './logger';
import { useToastStore } from './toast';
import { errorText } from '../i18n/user-error';

// The page's lock state. It starts locked and loading; the root screen asks
// `checkFirstRun` once and then shows first run, lock screen or application.

interface AuthState {
  isFirstRun: boolean;
  isLocked: boolean;
  isLoading: boolean;
  error: string | null;
  needs2fa: boolean;
  checkFirstRun: () => Promise<void>;
  setupMasterPassword: (password: string) => Promise<void>;
  completeOnboarding: () => void;
  /** Resolves true when a second factor must follow. */
  unlock: (password: string) => Promise<boolean>;
  complete2fa: () => void;
  /** An unlock path other than the password has opened the vault. */
  markUnlocked: () => void;
  lock: () => Promise<void>;
  clearError: () => void;
}

async function forgetSessionTraces(): Promise<void> {
  // The lock screen shows nothing of the session: no toast survives.
  useToastStore.getState().clear();
  try {
    await navigator.clipboard.writeText('');
  } catch {
    // clipboard unavailable or refused
  }
  try {
    sessionStorage.clear();
  } catch {
    // session storage unavailable
  }
}

export const useAuthStore = create<AuthState>()((set) => ({
  isFirstRun: true,
  isLocked: true,
  isLoading: true,
  error: null,
  needs2fa: false,

  checkFirstRun: async () => {
    if (isServerModeActive()) {
      set({ isFirstRun: false, isLoading: false, isLocked: !useConnectionStore.getState().isServerAuthenticated() });
      return;
    }
    try {
      const firstRun = await api.checkFirstRun();
      set({ isFirstRun: firstRun === true, isLoading: false });
    } catch {
      set({ isLoading: false });
    }
  },

  setupMasterPassword: async (password) => {
    set({ error: null });
    try {
      await api.setupMasterPassword(password);
      set({ isLocked: false });
    } catch (failure) {
      set({ error: errorText(failure) });
      throw failure;
    }
  },

  completeOnboarding: () => set({ isFirstRun: false }),

  unlock: async (password) => {
    set({ error: null });
    try {
      await api.unlock(password);
      set({ isLocked: false, needs2fa: false });
      return false;
    } catch (failure) {
      const text = errorText(failure);
      if (text.includes('2FA_REQUIRED')) {
        set({ needs2fa: true, error: null });
        return true;
      }
      set({ error: text });
      throw failure;
    }
  },

  complete2fa: () => set({ isLocked: false, needs2fa: false, error: null }),
  markUnlocked: () => set({ isLocked: false, needs2fa: false, error: null }),

  lock: async () => {
    if (isServerModeActive()) {
      // The session tokens stay; only the key that decrypts secrets goes.
      useConnectionStore.getState().clearFieldKey();
      // The live channel closes and the replay timer stops; queued writes wait sealed.
      stopServerBackground();
      // The local vault's keys must not stay in memory behind the server
      // sign-in either. Its lock goes to the host directly (the bridge would
      // send it to the server); a failure there must not keep the page open.
      try {
        await hostInvoke('lock');
      } catch (failure) {
        log.warn('lock', 'local vault lock in server mode failed', failure);
      }
      set({ isLocked: true, error: null });
    } else {
      try {
        await api.lock();
      } catch (failure) {
        set({ error: errorText(failure) });
        return;
      }
      set({ isLocked: true, error: null, needs2fa: false });
    }
    await forgetSessionTraces();
  },

  clearError: () => set({ error: null }),
}));

// A renewal the team server refused ends the session: the transport locks the page.
installServerHooks({ lockPage: () => useAuthStore.setState({ isLocked: true }) });
