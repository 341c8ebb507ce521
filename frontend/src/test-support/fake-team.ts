import { startFakeTeamServer, type FakeTeamServer } from '../../../e2e/fake-team-server/start.mjs';
import { useConnectionStore } from '../lib/connection-store';
import { stopServerBackground } from '../lib/server-stops';

// A session with the fake team server for Vitest: a seeded user signs in by
// the server's own login, the page's store gets the tokens, the address and
// (unless null) the field key, and the request log starts empty.

export { startFakeTeamServer, type FakeTeamServer };

export interface LoggedRequest {
  method: string;
  path: string;
  query: string;
  idempotency_key: string | null;
  authorization: string | null;
  body: string | null;
}

export const FAKE_EMAIL = 'admin@example.org';
const AUTH_KEY = 'ab'.repeat(32);

export async function openFakeSession(fake: FakeTeamServer, fieldKey: string | null = '00'.repeat(32)) {
  await fake.reset();
  await fake.control('users', { email: FAKE_EMAIL, auth_key_hex: AUTH_KEY });
  const session = await fetch(`${fake.url}/api/auth/login`, {
    method: 'POST',
    body: JSON.stringify({ email: FAKE_EMAIL, auth_key_hex: AUTH_KEY }),
  }).then((r) => r.json());
  const store = useConnectionStore.getState();
  store.setMode('server');
  store.setServerUrl(fake.url);
  store.setTokens(session.access_token, session.refresh_token);
  store.setFieldKey(fieldKey);
  await fake.control('clear-log');
}

export const fakeLog = (fake: FakeTeamServer) => fake.log() as Promise<LoggedRequest[]>;

/** Back to local mode without a session. */
export function leaveServerMode() {
  stopServerBackground();
  useConnectionStore.getState().clearAuth();
  useConnectionStore.setState({ mode: 'local', serverUrl: '' });
}
