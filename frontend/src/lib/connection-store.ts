import { create } from 'zustand';
import { persist } from 'zustand/middleware';

// Where the page's commands go: the local back end ("local") or a team server
// ("server"), and the session with that server. Only the mode and the address
// survive a reload; tokens, salts, the user and the field key live in memory,
// so a reload or a restart ends the session.
export type ConnectionMode = 'local' | 'server';

export interface AuthInfo {
  userId: string | null;
  orgId: string | null;
  role: string | null;
  email: string | null;
  displayName: string | null;
  authSalt: string | null;
  fieldKeySalt: string | null;
}

interface ConnectionState {
  mode: ConnectionMode;
  /** The server's base address, never ending in "/". */
  serverUrl: string;
  accessToken: string | null;
  refreshToken: string | null;
  authSalt: string | null;
  fieldKeySalt: string | null;
  userId: string | null;
  orgId: string | null;
  /** The signed-in team user's role in server mode, else null. */
  userRole: string | null;
  userEmail: string | null;
  displayName: string | null;
  /** The organisation's field key, 32 bytes as 64 hex characters. */
  fieldKey: string | null;
  setMode: (mode: ConnectionMode) => void;
  setServerUrl: (url: string) => void;
  setTokens: (accessToken: string | null, refreshToken: string | null) => void;
  setAuthInfo: (info: AuthInfo) => void;
  setFieldKey: (hex: string | null) => void;
  clearFieldKey: () => void;
  clearAuth: () => void;
  isServerMode: () => boolean;
  isServerAuthenticated: () => boolean;
}

const NO_SESSION = {
  accessToken: null,
  refreshToken: null,
  authSalt: null,
  fieldKeySalt: null,
  userId: null,
  orgId: null,
  userRole: null,
  userEmail: null,
  displayName: null,
  fieldKey: null,
};

export const CONNECTION_STORAGE_KEY = 'brisel-connection';

export const useConnectionStore = create<ConnectionState>()(
  persist(
    (set, get) => ({
      mode: 'local',
      serverUrl: '',
      ...NO_SESSION,
      setMode: (mode) => set({ mode }),
      setServerUrl: (url) => set({ serverUrl: url.replace(/\/+$/, '') }),
      setTokens: (accessToken, refreshToken) => set({ accessToken, refreshToken }),
      setAuthInfo: (info) =>
        set({
          userId: info.userId,
          orgId: info.orgId,
          userRole: info.role,
          userEmail: info.email,
          displayName: info.displayName,
          authSalt: info.authSalt,
          fieldKeySalt: info.fieldKeySalt,
        }),
      // Writes queued under a replaced key are sealed again under the new one
      // by the offline queue, which watches this store's key.
      setFieldKey: (hex) => set({ fieldKey: hex }),
      clearFieldKey: () => set({ fieldKey: null }),
      clearAuth: () => set({ ...NO_SESSION }),
      isServerMode: () => get().mode === 'server' && get().serverUrl !== '',
      isServerAuthenticated: () => get().isServerMode() && !!get().accessToken && !!get().fieldKey,
    }),
    {
      name: CONNECTION_STORAGE_KEY,
      version: 0,
      partialize: (s) => ({ mode: s.mode, serverUrl: s.serverUrl }),
    },
  ),
);

/**
 * The session's field key (hex), or null while no one is signed in or after
 * the lock: the key that server-mode secret fields are encrypted and
 * decrypted with.
 */
export const sessionFieldKey = (): string | null => useConnectionStore.getState().fieldKey;

/** The page's commands go to a team server (a mode and an address are set). */
export function isServerModeActive(): boolean {
  try {
    return useConnectionStore.getState().isServerMode();
  } catch {
    return false;
  }
}
