// The server sign-in screen against the real fake team server on 127.0.0.1
// (no host: the page's own HTTP carries the requests), and the lock in server
// mode with a stand-in host.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startFakeTeamServer } from '../../../e2e/fake-team-server/start.mjs';
import { useAuthStore } from '../lib/auth-store';
import { useConnectionStore } from '../lib/connection-store';
import { initI18n, i18n } from '../i18n';
import { installFakeHost, removeFakeHost } from '../test-support/fake-host';
import { seedTeamUser } from '../test-support/team-users';
import { generateInviteCode, generateKeyHex } from '../server/browser-crypto';
import { ServerSignIn } from './ServerSignIn';

type Fake = Awaited<ReturnType<typeof startFakeTeamServer>>;
let fake: Fake;
const initialAuth = useAuthStore.getState();
const EMAIL = 'ada@example.org';
const PASSWORD = 'Kl4r-Wass3r!Berg-2026';
const ORG_KEY = generateKeyHex();

beforeAll(async () => {
  initI18n();
  fake = await startFakeTeamServer();
});
afterAll(() => fake.stop());
beforeEach(async () => {
  await fake.reset();
  await i18n.changeLanguage('de');
  useAuthStore.setState({ ...initialAuth, isFirstRun: false, isLoading: false, isLocked: true }, true);
  const store = useConnectionStore.getState();
  store.clearAuth();
  store.setMode('server');
  store.setServerUrl(fake.url);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => {
  cleanup();
  removeFakeHost();
  useConnectionStore.getState().clearAuth();
  useConnectionStore.setState({ mode: 'local', serverUrl: '' });
});

const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
const submitButton = (name: string) => screen.getAllByRole('button', { name }).find((b) => b.getAttribute('type') === 'submit')!;
const alertText = () => screen.findByRole('alert', {}, { timeout: 20000 }).then((a) => a.textContent);

async function signIn(email = EMAIL, password = PASSWORD) {
  type('E-Mail', email);
  type('Master-Passwort', password);
  await act(async () => fireEvent.click(submitButton('Anmelden')));
}

function sessionUntouched() {
  const s = useConnectionStore.getState();
  expect([s.accessToken, s.refreshToken, s.fieldKey, s.authSalt, s.userId]).toEqual([null, null, null, null, null]);
  expect(useAuthStore.getState().isLocked).toBe(true);
}

// Every sign-in derives two keys of 64 MiB and three passes each.
describe('server sign-in', { timeout: 120_000 }, () => {
  it('shows the product word and the server address, and enables the button only with e-mail and password', () => {
    render(<ServerSignIn />);
    expect(screen.getByText('BRISEL')).toBeTruthy();
    expect(screen.getByTestId('server-address').textContent).toBe(fake.url);
    expect(submitButton('Anmelden').hasAttribute('disabled')).toBe(true);
    type('E-Mail', EMAIL);
    expect(submitButton('Anmelden').hasAttribute('disabled')).toBe(true);
    type('Master-Passwort', 'x');
    expect(submitButton('Anmelden').hasAttribute('disabled')).toBe(false);
  });

  it('signs in: the session holds tokens, user, both salts and the organisation key, and the page opens', async () => {
    const seeded = await seedTeamUser(fake, { email: EMAIL, password: PASSWORD, role: 'member', orgKeyVersion: 1, orgKeyHex: ORG_KEY });
    render(<ServerSignIn />);
    await signIn();
    await waitFor(() => expect(useAuthStore.getState().isLocked).toBe(false), { timeout: 20000 });
    const s = useConnectionStore.getState();
    expect(s.accessToken).toBeTruthy();
    expect(s.fieldKey).toBe(ORG_KEY);
    expect([s.authSalt, s.fieldKeySalt, s.userId, s.userRole, s.userEmail, s.orgId]).toEqual([
      seeded.authSalt, seeded.fieldKeySalt, seeded.id, 'member', EMAIL, 'org-1',
    ]);
  });

  it.each([
    ['a wrong password', {}, 'x', 'E_HTTP_401: invalid credentials'],
    ['a wrapped key of the wrong length', { wrapped: 59 }, PASSWORD, 'wrapped key has unexpected length'],
    ['a login answer without the field-key salt', { keys: { omit_field_key_salt: true } }, PASSWORD,
      'E_VALIDATION: login response has no field_key_salt'],
    ['an account without a key', { noKey: true }, PASSWORD,
      'Kein Schlüssel für dieses Konto hinterlegt — der Admin muss zuerst einen Einladungs-Code erstellen'],
  ])('%s shows its text and leaves the session untouched', async (_name, mode: { wrapped?: number; keys?: Record<string, unknown>; noKey?: boolean }, password, shown) => {
    await seedTeamUser(fake, { email: EMAIL, password: PASSWORD, orgKeyVersion: 1, ...(mode.noKey ? {} : { orgKeyHex: ORG_KEY }) });
    if (mode.wrapped) {
      const bytes = btoa(String.fromCharCode(...crypto.getRandomValues(new Uint8Array(mode.wrapped))));
      await fake.control('users', { ...(await fake.control('state')).users[0], wrapped_org_key: bytes });
    }
    if (mode.keys) await fake.control('keys', mode.keys);
    render(<ServerSignIn />);
    await signIn(EMAIL, password);
    expect(await alertText()).toBe(shown);
    sessionUntouched();
  });

  it('demands the invitation code, keeps e-mail and password, and refuses a bad code', async () => {
    const code = generateInviteCode();
    await seedTeamUser(fake, { email: EMAIL, password: PASSWORD, orgKeyVersion: 1, orgKeyHex: ORG_KEY, inviteCode: code });
    render(<ServerSignIn />);
    await signIn();
    expect(await alertText()).toBe('Einladungs-Code erforderlich — vom Admin persönlich erhalten');
    sessionUntouched();
    expect((screen.getByLabelText('E-Mail') as HTMLInputElement).value).toBe(EMAIL);
    expect((screen.getByLabelText('Master-Passwort') as HTMLInputElement).value).toBe(PASSWORD);

    for (const bad of ['%%%', btoa('y'.repeat(33))]) {
      type('Einladungs-Code', bad);
      await act(async () => fireEvent.click(submitButton('Anmelden')));
      await waitFor(() => expect(screen.getByRole('alert').textContent).toBe('invalid invite code'), { timeout: 20000 });
      sessionUntouched();
    }
    type('Einladungs-Code', `${code}\n`);
    await act(async () => fireEvent.click(submitButton('Anmelden')));
    await waitFor(() => expect(useAuthStore.getState().isLocked).toBe(false), { timeout: 20000 });
    expect(useConnectionStore.getState().fieldKey).toBe(ORG_KEY);
  });

  it('offers the migration for local tenants; "Daten migrieren" marks it for the settings', async () => {
    await seedTeamUser(fake, { email: EMAIL, password: PASSWORD, orgKeyVersion: 1, orgKeyHex: ORG_KEY });
    // The page's own HTTP outside a host stands for the proxy here; the host answers only the local tenants.
    const host = installFakeHost((command) => {
      if (command === 'get_tenants') return [{ id: 'a' }, { id: 'b' }];
      throw 'unknown command'; // not the proxy's text: the page's own HTTP takes over

    });
    render(<ServerSignIn />);
    await signIn();
    expect((await screen.findByTestId('local-tenants', {}, { timeout: 20000 })).textContent).toBe('2 Lokal (Einzelplatz) Mandanten gefunden');
    expect(useAuthStore.getState().isLocked).toBe(true);
    expect(host.commandCalls().filter((c) => c.command === 'get_tenants')).toHaveLength(1);
    fireEvent.click(screen.getByRole('button', { name: 'Daten migrieren' }));
    expect(useAuthStore.getState().isLocked).toBe(false);
    expect(sessionStorage.getItem('brisel_open_migration')).toBe('true');
  });

  it('"Zu Lokalmodus wechseln" leaves server mode and forgets the session', async () => {
    installFakeHost((command) => (command === 'check_first_run' ? false : null));
    useConnectionStore.getState().setTokens('t', 'r');
    render(<ServerSignIn />);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Zu Lokalmodus wechseln' })));
    const s = useConnectionStore.getState();
    expect([s.mode, s.accessToken]).toEqual(['local', null]);
    await waitFor(() => expect(useAuthStore.getState().isFirstRun).toBe(false));
  });
});

describe('lock in server mode', () => {
  it.each([
    ['with a live session', true, null],
    ['after the server session is gone', false, null],
    ['when the local lock fails', true, 'E_IO: disk gone'],
  ])('%s: drops the field key, locks the local vault once, and locks the page', async (_name, session, hostFailure) => {
    const host = installFakeHost((command) => {
      if (command === 'lock' && hostFailure) throw hostFailure;
      return null;
    });
    const store = useConnectionStore.getState();
    if (session) {
      store.setTokens('access', 'refresh');
      store.setFieldKey(ORG_KEY);
    }
    useAuthStore.setState({ isLocked: false });
    await useAuthStore.getState().lock();
    expect(host.commandCalls().map((c) => c.command)).toEqual(['lock']);
    expect(useConnectionStore.getState().fieldKey).toBeNull();
    expect(useConnectionStore.getState().accessToken).toBe(session ? 'access' : null);
    expect(useAuthStore.getState()).toMatchObject({ isLocked: true, error: null });
    if (hostFailure) expect(host.calls.some((c) => c.command === 'frontend_log' && String(c.args.message).includes(hostFailure))).toBe(true);
  });
});
