// The server tab against the real fake team server on 127.0.0.1 (no host:
// the page's own HTTP carries the requests), with a stand-in host where the
// back end's health check is the subject.
import 'fake-indexeddb/auto';
import { act, cleanup, fireEvent, render, screen, waitFor as waitForOnce, within } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startFakeTeamServer } from '../../../../e2e/fake-team-server/start.mjs';
import { initI18n, i18n } from '../../i18n';
import { useConnectionStore } from '../../lib/connection-store';
import { useTenantStore } from '../../lib/tenant-store';
import { generateInviteCode, generateKeyHex } from '../../server/browser-crypto';
import { clearPendingOperations, queueOperation } from '../../server/offline-sync';
import { installFakeHost, removeFakeHost } from '../../test-support/fake-host';
import { leaveServerMode } from '../../test-support/fake-team';
import { seedTeamUser } from '../../test-support/team-users';
import { passwordChangeFailure } from './PasswordChangeForm';
import { ServerTab } from './ServerTab';

type Fake = Awaited<ReturnType<typeof startFakeTeamServer>>;
let fake: Fake;
const PASSWORD = 'Kl4r-Wass3r!Berg-2026';

// The fake answers slowly on a loaded machine: every wait allows 15 seconds unless it says otherwise.
const waitFor = <T,>(check: () => T, options?: { timeout?: number }) => waitForOnce(check, { timeout: 15_000, ...options });

beforeAll(async () => {
  initI18n();
  fake = await startFakeTeamServer();
});
afterAll(() => fake.stop());
beforeEach(async () => {
  await fake.reset();
  await i18n.changeLanguage('de');
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(async () => {
  cleanup();
  removeFakeHost();
  leaveServerMode();
  await clearPendingOperations();
});

const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
const button = (name: string) => screen.getByRole('button', { name });

describe('address and mode', () => {
  it('stores the normalised address on leaving the field and tests it through the host', async () => {
    const host = installFakeHost((command, args) => {
      if (command === 'check_server_health' && args.url === 'https://localhost') throw 'E_NETWORK: Connection refused';
      return 'ok';
    });
    useConnectionStore.getState().setMode('server');
    render(<ServerTab />);
    const field = screen.getByRole('textbox', { name: 'Server-Adresse' });
    expect((button('Verbindung testen') as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(field, { target: { value: ' localhost// ' } });
    fireEvent.blur(field);
    expect(useConnectionStore.getState().serverUrl).toBe('https://localhost');
    expect((field as HTMLInputElement).value).toBe('https://localhost');
    await act(async () => fireEvent.click(button('Verbindung testen')));
    expect(await screen.findByText('Server nicht erreichbar', {}, { timeout: 15_000 })).toBeTruthy();
    expect(screen.getByRole('alert').textContent).toContain('E_NETWORK: Connection refused');
    // Leaving the field again clears the result; a reachable address shows green.
    fireEvent.change(field, { target: { value: 'HTTP://127.0.0.5' } });
    fireEvent.blur(field);
    expect(screen.queryByText('Server nicht erreichbar')).toBeNull();
    expect(useConnectionStore.getState().serverUrl).toBe('HTTP://127.0.0.5');
    await act(async () => fireEvent.click(button('Verbindung testen')));
    expect(await screen.findByText('Server erreichbar', {}, { timeout: 15_000 })).toBeTruthy();
    // The status line asks the stored address too, so each address is checked at least once.
    const checked = new Set(host.commandCalls().filter((c) => c.command === 'check_server_health').map((c) => c.args.url));
    expect([...checked]).toStrictEqual(['https://localhost', 'HTTP://127.0.0.5']);
  });

  it('shows the server controls only in server mode; local mode drops the session', async () => {
    render(<ServerTab />);
    expect(screen.getByRole('radio', { name: /Lokal \(Einzelplatz\)/ }).getAttribute('aria-checked')).toBe('true');
    expect(screen.queryByRole('textbox', { name: 'Server-Adresse' })).toBeNull();
    fireEvent.click(screen.getByRole('radio', { name: /Server \(Mehrbenutzerbetrieb\)/ }));
    expect(useConnectionStore.getState().mode).toBe('server');
    expect(screen.getByRole('textbox', { name: 'Server-Adresse' })).toBeTruthy();
    useConnectionStore.getState().setTokens('a', 'r');
    fireEvent.click(screen.getByRole('radio', { name: /Lokal \(Einzelplatz\)/ }));
    const s = useConnectionStore.getState();
    expect([s.mode, s.accessToken]).toStrictEqual(['local', null]);
    expect(screen.queryByRole('textbox', { name: 'Server-Adresse' })).toBeNull();
  });

  it('back in local mode reads the local tenants again, with no workspace open', async () => {
    const tenants = [{ id: 't1', name: 'Werkstatt Ost', is_favorite: true }];
    const host = installFakeHost((command) => (command === 'get_tenants' ? tenants : command === 'get_all_settings' ? {} : null));
    useTenantStore.setState({ tenants: tenants as never, selectedId: 't1' });
    render(<ServerTab />);
    fireEvent.click(screen.getByRole('radio', { name: /Server \(Mehrbenutzerbetrieb\)/ }));
    expect(useTenantStore.getState().tenants).toEqual([]);
    fireEvent.click(screen.getByRole('radio', { name: /Lokal \(Einzelplatz\)/ }));
    await waitFor(() => expect(useTenantStore.getState().tenants).toEqual(tenants));
    expect(useTenantStore.getState().selectedId).toBeNull();
    expect(host.commandCalls().filter((c) => c.command === 'get_tenants')).toHaveLength(1);
  });
});

describe('status and queue', () => {
  it('reads the numbers on showing: conflicts before failures, and discarding asks with both counted', async () => {
    const store = useConnectionStore.getState();
    store.setMode('server');
    store.setServerUrl(fake.url);
    store.setTokens('a', 'r');
    store.setFieldKey(generateKeyHex());
    for (const command of ['create_tenant', 'update_tenant']) await queueOperation(command, { input: { name: command } });
    const db = await import('../../server/offline-sync');
    const [, second] = await db.getPendingOperations();
    await queueOperation('update_credential', { id: 'c1', input: {} });
    // Mark two as stuck the way the replay does: one failure, one conflict.
    const all = await db.getPendingOperations();
    const { DB_NAME, STORE_NAME } = db;
    await new Promise<void>((resolve, reject) => {
      const open = indexedDB.open(DB_NAME);
      open.onsuccess = () => {
        const tx = open.result.transaction(STORE_NAME, 'readwrite');
        tx.objectStore(STORE_NAME).put({ ...second, status: 'failed' });
        tx.objectStore(STORE_NAME).put({ ...all[2], status: 'conflict' });
        tx.oncomplete = () => resolve();
        tx.onerror = () => reject(tx.error);
      };
    });
    render(<ServerTab />);
    await waitFor(() => expect(screen.getByTestId('server-status').textContent).toContain('Verbindungsstatus: Verbunden'));
    expect(screen.getByTestId('pending-count').textContent).toContain('1');
    const rows = within(screen.getByTestId('server-stuck')).getAllByRole('listitem');
    expect(rows.map((r) => r.getAttribute('data-stuck'))).toStrictEqual(['conflict', 'failed']);
    expect(rows[0].textContent).toContain('Konflikt');
    expect(rows[0].textContent).toContain('update_credential');
    expect(rows[1].textContent).toContain('Fehlgeschlagen');
    fireEvent.click(button('Ausstehende verwerfen'));
    expect(screen.getByRole('dialog').textContent).toContain(
      '3 offline erfasste Änderung(en) werden endgültig gelöscht und NICHT an den Server übertragen.',
    );
    await act(async () => fireEvent.click(screen.getByTestId('confirm-dialog-confirm')));
    await waitFor(() => expect(screen.queryByTestId('server-pending')).toBeNull());
    expect(screen.queryByTestId('server-stuck')).toBeNull();
    expect(await db.getPendingCount()).toBe(0);
  });

  it('reads "Nicht verbunden" without a token and "Offline" when the server is gone', async () => {
    const store = useConnectionStore.getState();
    store.setMode('server');
    store.setServerUrl(fake.url);
    const { unmount } = render(<ServerTab />);
    await waitFor(() => expect(screen.getByTestId('server-status').getAttribute('data-status')).toBe('disconnected'));
    unmount();
    store.setTokens('a', 'r');
    await fake.pause();
    try {
      render(<ServerTab />);
      await waitFor(() => expect(screen.getByTestId('server-status').textContent).toContain('Verbindungsstatus: Offline'), { timeout: 15_000 });
    } finally {
      await fake.resume();
    }
  });
});

describe('sign-in in the tab', () => {
  it('keeps the session before the key step, asks for the code, and then holds the team key', async () => {
    const orgKey = generateKeyHex();
    const code = generateInviteCode();
    await seedTeamUser(fake, { email: 'neu@example.org', password: PASSWORD, role: 'techniker', orgKeyVersion: 1, orgKeyHex: orgKey, inviteCode: code });
    const store = useConnectionStore.getState();
    store.setMode('server');
    store.setServerUrl(fake.url);
    render(<ServerTab />);
    fireEvent.click(screen.getByTestId('open-signin'));
    type('E-Mail', 'neu@example.org');
    type('Master-Passwort', PASSWORD);
    await act(async () => fireEvent.click(within(screen.getByTestId('server-signin-form')).getByRole('button', { name: 'Anmelden' })));
    const alert = await screen.findByRole('alert', {}, { timeout: 60_000 });
    expect(alert.textContent).toContain('Einladungs-Code erforderlich — vom Admin persönlich erhalten');
    // The session stays without a key; the typed values stay for the second attempt.
    let s = useConnectionStore.getState();
    expect([!!s.accessToken, s.fieldKey, s.userRole, s.userEmail]).toStrictEqual([true, null, 'techniker', 'neu@example.org']);
    expect((screen.getByLabelText('E-Mail') as HTMLInputElement).value).toBe('neu@example.org');
    expect((screen.getByLabelText('Master-Passwort') as HTMLInputElement).value).toBe(PASSWORD);
    type('Einladungs-Code', `${code}\n`);
    await act(async () => fireEvent.click(within(screen.getByTestId('server-signin-form')).getByRole('button', { name: 'Anmelden' })));
    await waitFor(() => expect(screen.queryByTestId('server-signin-form')).toBeNull(), { timeout: 60_000 });
    s = useConnectionStore.getState();
    expect(s.fieldKey).toBe(orgKey);
    expect(screen.getByTestId('server-user-role').textContent).toContain('Rolle: techniker · neu@example.org');
    fireEvent.click(button('Abmelden'));
    expect(useConnectionStore.getState().accessToken).toBeNull();
    expect(screen.getByTestId('open-signin')).toBeTruthy();
  }, 180_000);
});

describe('password change', () => {
  it('checks the repetition, then the length, then the session, before anything is sent', async () => {
    const store = useConnectionStore.getState();
    store.setMode('server');
    store.setServerUrl(fake.url);
    store.setTokens('a', 'r');
    store.setAuthInfo({ userId: 'u', orgId: 'o', role: 'admin', email: 'a@example.org', displayName: 'Ada', authSalt: null, fieldKeySalt: null });
    render(<ServerTab />);
    await fake.control('clear-log');
    fireEvent.click(screen.getByTestId('open-password-change'));
    const submit = screen.getByTestId('submit-password-change');
    type('Aktuelles Master-Passwort', 'alt');
    type('Neues Master-Passwort', 'kurz');
    expect((submit as HTMLButtonElement).disabled).toBe(true);
    type('Neues Passwort wiederholen', 'anders');
    await act(async () => fireEvent.click(submit));
    expect(screen.getByRole('alert').textContent).toContain('Die Passwörter stimmen nicht überein');
    type('Neues Passwort wiederholen', 'kurz');
    await act(async () => fireEvent.click(submit));
    expect(screen.getByRole('alert').textContent).toContain('Mindestens 12 Zeichen');
    type('Neues Master-Passwort', 'lang-genug-2026');
    type('Neues Passwort wiederholen', 'lang-genug-2026');
    await act(async () => fireEvent.click(submit));
    expect(screen.getByRole('alert').textContent).toContain('Nicht verbunden');
    expect(((await fake.log()) as { path: string }[]).filter((l) => l.path.startsWith('/api/auth'))).toStrictEqual([]);
  });

  it.each([
    ['E_HTTP_409: Org key not active', 'Team-Schlüssel noch nicht aktiv — der Passwortwechsel ist erst nach der Schlüssel-Migration möglich.'],
    ['E_HTTP_401: INVALID CREDENTIALS', 'Aktuelles Passwort ist falsch'],
    ['E_HTTP_401: Invalid Credentials supplied', 'Aktuelles Passwort ist falsch'],
    ['E_NETWORK: Connection refused', 'E_NETWORK: Connection refused'],
  ])('shows %j as %j', (message, shown) => {
    expect(passwordChangeFailure(message, (key) => i18n.t(key))).toBe(shown);
  });
});
