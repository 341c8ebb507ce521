import { useConnectionStore } from '../lib/connection-store';
import { log } from '../lib/logger';
import type { SessionWithoutKey } from '../server/org-key';

// Keeping a team-server session in the connection store: shared by the
// sign-in screen and the server settings.

/** Tokens, user and salts into the store; `role` replaces the answer's role (the settings' registration). */
export function keepSessionInfo(session: SessionWithoutKey, role: string = session.user.role) {
  const store = useConnectionStore.getState();
  store.setTokens(session.accessToken, session.refreshToken);
  store.setAuthInfo({
    userId: session.user.id,
    orgId: session.user.orgId,
    role,
    email: session.user.email,
    displayName: session.user.displayName,
    authSalt: session.authSalt,
    fieldKeySalt: session.fieldKeySalt,
  });
}

/** The field key into the store, then the session's background start. */
export function keepFieldKey(fieldKeyHex: string, replacedKeyHex: string | null) {
  useConnectionStore.getState().setFieldKey(fieldKeyHex);
  void startServerSession(replacedKeyHex);
}

/** After a sign-in: queued writes sealed under the user's own key are sealed again, then the live channel opens. */
export async function startServerSession(replacedKeyHex: string | null) {
  try {
    if (replacedKeyHex) await (await import('../server/offline-sync')).resealOperations(replacedKeyHex);
    (await import('../server/ws-client')).connectWs();
  } catch (failure) {
    log.warn('Sync', 'server session start failed', failure);
  }
}
