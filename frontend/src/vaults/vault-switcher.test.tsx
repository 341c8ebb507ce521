import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import { useAuthStore } from '../lib/auth-store';
import { useTenantStore } from '../lib/tenant-store';
import { useToastStore } from '../lib/toast';
import { i18n, initI18n } from '../i18n';
import { installFakeHost, removeFakeHost } from '../test-support/fake-host';
import { VaultSwitcher } from './VaultSwitcher';

const initialAuth = useAuthStore.getState();
const VAULTS = [
  { id: 'default', name: 'Standard', is_active: false },
  { id: 'v2', name: 'Privat', is_active: true },
  { id: 'v3', name: 'Archiv', is_active: false },
];

beforeAll(() => {
  initI18n();
});

beforeEach(() => {
  useAuthStore.setState({ ...initialAuth, isLocked: false, isFirstRun: false, isLoading: false }, true);
  useTenantStore.setState({ tenants: [{ id: 'old', name: 'Alt' }], selectedId: 'old' });
  useToastStore.setState({ toasts: [] });
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

afterEach(() => {
  cleanup();
  removeFakeHost();
});

const toasts = () => useToastStore.getState().toasts.map((t) => t.message);

async function openList(handler: (command: string, args: Record<string, unknown>) => unknown) {
  const host = installFakeHost((command, args) => {
    if (command === 'list_vaults') return VAULTS;
    if (command === 'check_first_run') return false;
    if (command === 'get_all_settings') return {};
    if (command === 'get_tenants') return [{ id: 'new', name: 'Neu' }];
    return handler(command, args);
  });
  render(<VaultSwitcher />);
  await act(async () => undefined);
  fireEvent.click(screen.getByRole('button', { name: /Privat/ }));
  return host;
}

const row = (id: string) => document.querySelector(`[data-vault="${id}"]`) as HTMLElement;

describe('vault switcher', () => {
  it('the lock symbol is a button of its own that locks at once; the name opens the list', async () => {
    const host = installFakeHost((command) => (command === 'list_vaults' ? VAULTS : null));
    render(<VaultSwitcher />);
    await act(async () => undefined);
    const lock = screen.getByRole('button', { name: 'Sperren (Strg+L)' });
    expect(lock.getAttribute('title')).toBe('Sperren (Strg+L)');
    await act(async () => void fireEvent.click(lock));
    expect(host.commandCalls().some((c) => c.command === 'lock')).toBe(true);
    expect(useAuthStore.getState().isLocked).toBe(true);
    expect(screen.queryByTestId('vault-list')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: /Privat/ }));
    expect(screen.getByTestId('vault-list')).toBeTruthy();
  });

  it('offers delete only on vaults that are neither active nor default', async () => {
    await openList(() => null);
    expect(within(row('default')).queryByRole('button', { name: 'Löschen' })).toBeNull();
    expect(within(row('v2')).queryByRole('button', { name: 'Löschen' })).toBeNull();
    expect(within(row('v3')).getByRole('button', { name: 'Löschen' })).toBeTruthy();
  });

  it('a wrong password toasts and clears the field; the right one clears the old vault from the page', async () => {
    const host = await openList((command, args) => {
      if (command === 'switch_vault' && args.password !== 'richtig') throw 'E_AUTH: wrong password for this vault';
      return null;
    });
    fireEvent.click(within(row('v3')).getByText('Archiv'));
    fireEvent.change(screen.getByLabelText('Passwort'), { target: { value: 'falsch' } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'OK' })));
    expect(toasts()).toHaveLength(1);
    expect((screen.getByLabelText('Passwort') as HTMLInputElement).value).toBe('');
    fireEvent.change(screen.getByLabelText('Passwort'), { target: { value: 'richtig' } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'OK' })));
    expect(host.commandCalls().filter((c) => c.command === 'switch_vault').at(-1)?.args).toEqual({ vaultId: 'v3', password: 'richtig' });
    expect(toasts()).toContain('Tresor gewechselt');
    expect(useTenantStore.getState().selectedId).toBeNull();
    expect(useTenantStore.getState().tenants).toEqual([{ id: 'new', name: 'Neu' }]);
    expect(host.commandCalls().some((c) => c.command === 'get_all_settings')).toBe(true);
  });

  it('a second factor asks for the code; cancelling locks the page', async () => {
    await openList((command) => {
      if (command === 'switch_vault') throw '2FA_REQUIRED';
      if (command === 'verify_totp') return false;
      return null;
    });
    fireEvent.click(within(row('v3')).getByText('Archiv'));
    fireEvent.change(screen.getByLabelText('Passwort'), { target: { value: 'pw' } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'OK' })));
    fireEvent.change(screen.getByLabelText('TOTP Code'), { target: { value: '12345678' } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Bestätigen' })));
    expect(screen.getByRole('alert').textContent).toBe('Code ungültig. Bitte erneut versuchen.');
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Abbrechen' })));
    expect(useAuthStore.getState().isLocked).toBe(true);
  });

  it('locks the page when the back end drops the half-open vault after too many wrong codes', async () => {
    await openList((command) => {
      if (command === 'switch_vault') throw '2FA_REQUIRED';
      if (command === 'verify_totp') throw 'E_AUTH: too many wrong codes — unlock again';
      return null;
    });
    fireEvent.click(within(row('v3')).getByText('Archiv'));
    fireEvent.change(screen.getByLabelText('Passwort'), { target: { value: 'pw' } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'OK' })));
    fireEvent.change(screen.getByLabelText('TOTP Code'), { target: { value: '123456' } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Bestätigen' })));
    expect(screen.queryByLabelText('TOTP Code')).toBeNull();
    expect(toasts()).toContain('E_AUTH: too many wrong codes — unlock again');
    expect(useAuthStore.getState().isLocked).toBe(true);
  });

  it('names the default vault in the page language and every other vault as it was named', async () => {
    const vaults = [
      { id: 'default', name: 'Standard-Tresor', is_active: true },
      { id: 'v2', name: 'Standard-Tresor', is_active: false },
      { id: 'v3', name: 'Kunden', is_active: false },
    ];
    installFakeHost((command) => (command === 'list_vaults' ? vaults : null));
    await act(async () => {
      await i18n.changeLanguage('en');
    });
    onTestFinished(() => void i18n.changeLanguage('de'));
    render(<VaultSwitcher />);
    await act(async () => undefined);
    fireEvent.click(screen.getByRole('button', { name: /Default vault/ }));
    expect(['default', 'v2', 'v3'].map((id) => row(id).textContent)).toEqual([
      expect.stringContaining('Default vault'), expect.stringContaining('Standard-Tresor'), expect.stringContaining('Kunden'),
    ]);
    await act(async () => {
      await i18n.changeLanguage('de');
    });
    expect(row('default').textContent).toContain('Standard-Tresor');
  });
});
