// The team administration against the real fake team server on 127.0.0.1
// (no host: the page's own HTTP carries the requests).
import { act, cleanup, fireEvent, render, screen, waitFor as waitForOnce, within } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { initI18n, i18n } from '../../i18n';
import { useConnectionStore } from '../../lib/connection-store';
import { inviteCodeToKek, unwrapKey } from '../../server/browser-crypto';
import { FAKE_EMAIL, type FakeTeamServer, fakeLog, leaveServerMode, openFakeSession, startFakeTeamServer } from '../../test-support/fake-team';
import { AdminTab } from './AdminTab';

let fake: FakeTeamServer;
type FakeUser = { id: string; email: string; is_active: boolean; invite_wrapped_org_key: string | null };
const fakeUsers = async () => ((await fake.control('state')) as { users: FakeUser[] }).users;

// The fake answers slowly on a loaded machine: every wait allows 15 seconds unless it says otherwise.
const waitFor = <T,>(check: () => T, options?: { timeout?: number }) => waitForOnce(check, { timeout: 15_000, ...options });

beforeAll(async () => {
  initI18n();
  fake = await startFakeTeamServer();
});
afterAll(() => fake.stop());
beforeEach(async () => {
  await i18n.changeLanguage('de');
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});
afterEach(() => {
  cleanup();
  leaveServerMode();
});

/** Signed in as the fake's administrator, in an organisation whose team key is at `version`. */
async function signInAsAdmin(version: number) {
  await openFakeSession(fake);
  const [admin] = await fakeUsers();
  await fake.control('users', { email: FAKE_EMAIL, org_key_version: version });
  useConnectionStore.getState().setAuthInfo({
    userId: admin.id, orgId: 'org-1', role: 'admin', email: FAKE_EMAIL, displayName: 'Ada', authSalt: null, fieldKeySalt: null,
  });
  await fake.control('clear-log');
}

const rowOf = (email: string) => document.querySelector(`[data-user="${email}"]`) as HTMLElement;
const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });

describe('team users', () => {
  it('marks oneself and deactivated users, labels roles, and deactivates after asking', async () => {
    await signInAsAdmin(0);
    await fake.control('users', { email: 'tom@example.org', display_name: 'Tom', role: 'techniker', last_login: '2026-03-04T10:00:00Z' });
    await fake.control('users', { email: 'old@example.org', display_name: 'Alt', role: 'readonly', is_active: false });
    render(<AdminTab />);
    await waitFor(() => expect(rowOf('tom@example.org')).toBeTruthy());
    expect(rowOf(FAKE_EMAIL).textContent).toContain('Du');
    expect(rowOf(FAKE_EMAIL).textContent).toContain('Administrator');
    expect(within(rowOf(FAKE_EMAIL)).queryByRole('button', { name: 'Entfernen' })).toBeNull();
    expect(rowOf('tom@example.org').textContent).toContain(
      `tom@example.org · Techniker · Letzter Login: ${new Date('2026-03-04T10:00:00Z').toLocaleDateString()}`,
    );
    expect(rowOf('old@example.org').textContent).toContain('Deaktiviert');
    expect(rowOf('old@example.org').textContent).toContain('Nur Lesen');
    expect(rowOf('old@example.org').className).toContain('opacity-50');
    expect(within(rowOf('old@example.org')).queryByRole('button', { name: 'Entfernen' })).toBeNull();

    fireEvent.click(within(rowOf('tom@example.org')).getByRole('button', { name: 'Entfernen' }));
    expect(screen.getByRole('dialog').textContent).toContain('tom@example.org wirklich deaktivieren?');
    await act(async () => fireEvent.click(screen.getByTestId('confirm-dialog-confirm')));
    await waitFor(() => expect(rowOf('tom@example.org').textContent).toContain('Deaktiviert'));
    expect((await fakeUsers()).find((u) => u.email === 'tom@example.org')?.is_active).toBe(false);
  });

  it.each([
    [0, false],
    [1, true],
  ])('an invitation in an organisation at key version %i shows a code: %s', async (version, coded) => {
    await signInAsAdmin(version);
    render(<AdminTab />);
    await waitFor(() => expect(rowOf(FAKE_EMAIL)).toBeTruthy());
    fireEvent.click(screen.getByTestId('open-invite'));
    const send = screen.getByTestId('send-invite') as HTMLButtonElement;
    expect(send.disabled).toBe(true);
    type('E-Mail', 'neu@example.org');
    fireEvent.change(screen.getByLabelText('Rolle'), { target: { value: 'readonly' } });
    await act(async () => fireEvent.click(send));
    await waitFor(() => expect(rowOf('neu@example.org')).toBeTruthy());
    expect(screen.queryByTestId('invite-form')).toBeNull();
    const posted = (await fakeLog(fake)).find((l) => l.method === 'POST' && l.path === '/api/users');
    expect(JSON.parse(posted!.body!)).toStrictEqual({ email: 'neu@example.org', display_name: 'neu', role: 'readonly' });
    const invited = (await fakeUsers()).find((u) => u.email === 'neu@example.org')!;
    if (!coded) {
      expect(screen.queryByTestId('invite-code')).toBeNull();
      expect(invited.invite_wrapped_org_key).toBeNull();
      return;
    }
    await waitFor(() => expect(screen.getByTestId('invite-code')).toBeTruthy());
    expect(screen.getByTestId('invite-code').textContent).toContain('Einladungs-Code für neu@example.org');
    const code = screen.getByTestId('invite-code-value').textContent!;
    // The code opens the organisation key that the server holds for the invited user.
    expect(await unwrapKey(invited.invite_wrapped_org_key!, inviteCodeToKek(code))).toBe(useConnectionStore.getState().fieldKey);
    fireEvent.click(within(screen.getByTestId('invite-code')).getByRole('button', { name: 'Schließen' }));
    expect(screen.queryByTestId('invite-code')).toBeNull();
  });

  it('shows nothing to a techniker', async () => {
    await signInAsAdmin(0);
    useConnectionStore.setState({ userRole: 'techniker' });
    const { container } = render(<AdminTab />);
    expect(container.innerHTML).toBe('');
  });
});

describe('API tokens', () => {
  it('sends the scopes in the order ticked, shows the token once, and revokes after asking', async () => {
    await signInAsAdmin(0);
    const past = new Date(Date.now() - 86_400_000).toISOString();
    await fake.control('api-tokens', { rows: [{ name: 'alt', expires_at: past, last_used_at: past }] });
    render(<AdminTab />);
    await waitFor(() => expect(document.querySelector('[data-token="alt"]')).toBeTruthy());
    const old = document.querySelector('[data-token="alt"]') as HTMLElement;
    expect(old.textContent).toContain('Abgelaufen');
    expect(old.textContent).toContain(`Zuletzt benutzt: ${new Date(past).toLocaleString()}`);

    fireEvent.click(screen.getByTestId('open-token-form'));
    const create = screen.getByTestId('create-token') as HTMLButtonElement;
    expect(create.disabled).toBe(true); // blank name
    type('Name (z.B. claude-desktop)', '  claude-desktop  ');
    expect(create.disabled).toBe(false);
    const chip = (scope: string) => document.querySelector(`[data-scope="${scope}"]`) as HTMLElement;
    fireEvent.click(chip('read:tenants'));
    expect(create.disabled).toBe(true); // no scope
    for (const scope of ['write:tickets', 'read:risks', 'read:tenants']) fireEvent.click(chip(scope));
    const validity = screen.getByLabelText('Gültig (Tage, 1–365):') as HTMLInputElement;
    for (const [typed, kept] of [['400', '365'], ['0', '90'], ['', '90'], ['7', '7']]) {
      fireEvent.change(validity, { target: { value: typed } });
      expect(validity.value).toBe(kept);
    }
    await act(async () => fireEvent.click(create));
    await waitFor(() => expect(screen.getByTestId('created-token')).toBeTruthy());
    const posted = (await fakeLog(fake)).find((l) => l.method === 'POST' && l.path === '/api/api-tokens');
    expect(JSON.parse(posted!.body!)).toStrictEqual({ name: 'claude-desktop', scopes: ['write:tickets', 'read:risks', 'read:tenants'], expires_days: 7 });
    expect(screen.getByTestId('created-token').textContent).toContain('Token "claude-desktop" erstellt — jetzt kopieren!');
    expect(screen.getByTestId('created-token-value').textContent).toMatch(/^brisel_/);
    await waitFor(() => expect(document.querySelector('[data-token="claude-desktop"]')).toBeTruthy());
    const row = document.querySelector('[data-token="claude-desktop"]') as HTMLElement;
    expect(row.textContent).toContain('write:tickets, read:risks, read:tenants');
    expect(row.textContent).toContain('Nie benutzt');
    fireEvent.click(within(screen.getByTestId('created-token')).getByRole('button', { name: 'Schließen' }));
    expect(screen.queryByTestId('created-token')).toBeNull();

    fireEvent.click(within(row).getByRole('button', { name: 'Widerrufen' }));
    expect(screen.getByRole('dialog').textContent).toContain(
      'Token "claude-desktop" wirklich widerrufen? Laufende Integrationen verlieren sofort den Zugriff.',
    );
    await act(async () => fireEvent.click(screen.getByTestId('confirm-dialog-confirm')));
    await waitFor(() => expect((document.querySelector('[data-token="claude-desktop"]') as HTMLElement).textContent).toContain('Widerrufen'));
    expect(within(document.querySelector('[data-token="claude-desktop"]') as HTMLElement).queryByRole('button')).toBeNull();
  });

  it('says so when there is no token', async () => {
    await signInAsAdmin(0);
    render(<AdminTab />);
    expect(await screen.findByText('Noch keine API-Tokens. Tokens ermöglichen z.B. Claude, Bestandsdaten zu lesen und Tickets zu sortieren.', {}, { timeout: 15_000 })).toBeTruthy();
  });
});
