import { create } from 'zustand';

// Where the page's commands go: the local back end ("local") or a team server
// ("server"). This build only offers the local mode; the server connection,
// its sign-in and its tokens join with the server-mode work.
export type ConnectionMode = 'local' | 'server';

interface ConnectionState {
  mode: ConnectionMode;
  serverUrl: string | null;
  fieldKey: CryptoKey | null;
  /** The signed-in team user's role in server mode, else null. */
  userRole: string | null;
  isServerMode: () => boolean;
  isServerAuthenticated: () => boolean;
  clearFieldKey: () => void;
}

export const useConnectionStore = create<ConnectionState>()((set, get) => ({
  mode: 'local',
  serverUrl: null,
  fieldKey: null,
  userRole: null,
  isServerMode: () => get().mode === 'server',
  isServerAuthenticated: () => false,
  clearFieldKey: () => set({ fieldKey: null }),
}));
