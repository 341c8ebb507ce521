import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { AppRoot } from '../shell/AppRoot';
import { useAuthStore } from '../lib/auth-store';
import { i18n, initI18n } from '../i18n';
import { installFakeHost, removeFakeHost } from '../test-support/fake-host';

// The language a person chooses on the first screens, before any vault is
// open: kept for the next start, stored with the vault once one is open, and
// named on the document.

const initialAuth = useAuthStore.getState();
const STRONG = 'Kl4r-Wass3r!Berg';

/** A back end with one vault: made by the first run, its settings readable only while it is open. */
function backEnd(made: boolean) {
  const state = { settings: made ? { language: 'de', theme: 'system' } as Record<string, string> : null, open: false };
  const written: string[] = [];
  const host = installFakeHost((command, args) => {
    const closed = () => {
      throw 'E_AUTH: database not open';
    };
    switch (command) {
      case 'check_first_run':
        return state.settings === null;
      case 'setup_master_password':
        // The first schema step seeds the vault's language with "de".
        state.settings = { language: 'de', theme: 'system' };
        state.open = true;
        return null;
      case 'unlock':
        state.open = true;
        return null;
      case 'get_all_settings':
        return state.open && state.settings ? { ...state.settings } : closed();
      case 'set_setting':
        if (!state.open || !state.settings) return closed();
        state.settings[String(args.key)] = String(args.value);
        return null;
      case 'check_password_strength':
        return { score: 90, label: 'very strong', meets_minimum: true };
      case 'generate_recovery_key':
        return { key: 'ABCD-EFGH-JKLM-NPQR-STUV-WXYZ' };
      case 'plugin:dialog|save':
        return '/home/u/key.html';
      case 'plugin:fs|write_text_file':
        written.push(String(args.contents));
        return null;
      case 'create_tenant':
        return { id: 't1', ...(args.input as object) };
      default:
        return null;
    }
  });
  return { state, host, written };
}

const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;
const screenShown = (container: HTMLElement) => container.querySelector('[data-screen]')?.getAttribute('data-screen');

/** The first run in English: the password, the recovery key saved and noted, then the first tenant. */
async function finishFirstRun() {
  fireEvent.click(button("Let's go"));
  fireEvent.change(screen.getByLabelText('Enter password'), { target: { value: STRONG } });
  fireEvent.change(screen.getByLabelText('Repeat password'), { target: { value: STRONG } });
  await act(async () => undefined);
  await act(async () => fireEvent.click(button('Next')));
  await act(async () => fireEvent.click(await screen.findByRole('button', { name: 'Download Recovery Key' })));
  fireEvent.click(screen.getByLabelText('I have noted the Recovery Key'));
  fireEvent.click(button('Next'));
  await act(async () => fireEvent.click(button('Create first tenant')));
}

beforeAll(async () => {
  initI18n();
  await import('../shell/MainLayout');
});

beforeEach(async () => {
  useAuthStore.setState(initialAuth, true);
  await i18n.changeLanguage('de');
  localStorage.clear();
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

afterEach(() => {
  cleanup();
  removeFakeHost();
});

describe('the language chosen before a vault is open', () => {
  it('English on the welcome page stays through the first run and goes into the new vault', async () => {
    const { state, host, written } = backEnd(false);
    URL.createObjectURL = () => 'blob:x';
    URL.revokeObjectURL = () => undefined;
    const { container } = render(<AppRoot />);
    await waitFor(() => expect(screenShown(container)).toBe('first-run'));
    expect(document.documentElement.lang).toBe('de');
    fireEvent.click(button('Sprache'));
    await waitFor(() => expect(screen.getByText('Welcome to BRISEL')).toBeTruthy());
    expect(document.documentElement.lang).toBe('en');

    await finishFirstRun();
    // The recovery key's file speaks the chosen language.
    expect(written).toHaveLength(1);
    expect(written[0]).toContain('<html lang="en">');
    expect(written[0]).toContain('IMPORTANT: Keep it safe! Without this key the vault cannot be recovered.');
    expect(written[0]).toContain('Ctrl+P to print / save as PDF');
    expect(written[0]).not.toMatch(/WICHTIG|Erstellt|Strg/);

    // The first tenant is named in English, the vault holds the choice, the page stays English.
    expect(host.commandCalls().find((c) => c.command === 'create_tenant')?.args).toEqual({ input: { name: 'My first tenant', color: '#6B8F71' } });
    await waitFor(() => expect(screenShown(container)).toBe('main'));
    await waitFor(() => expect(state.settings?.language).toBe('en'));
    await act(async () => undefined);
    expect(i18n.language).toBe('en');
    expect(document.documentElement.lang).toBe('en');
    expect(localStorage.getItem('brisel.language')).toBe('en');
    expect(localStorage.getItem('brisel.language.unsaved')).toBeNull();
  });

  it('a first run shown in English from the start, with no choice made, makes an English vault', async () => {
    localStorage.setItem('brisel.language', 'en');
    const { state } = backEnd(false);
    URL.createObjectURL = () => 'blob:x';
    URL.revokeObjectURL = () => undefined;
    const { container } = render(<AppRoot />);
    await waitFor(() => expect(screen.getByText('Welcome to BRISEL')).toBeTruthy());
    await finishFirstRun();
    await waitFor(() => expect(screenShown(container)).toBe('main'));
    await waitFor(() => expect(state.settings?.language).toBe('en'));
    expect(i18n.language).toBe('en');
  });

  it('the lock screen starts in the language last shown, before the unlock', async () => {
    localStorage.setItem('brisel.language', 'en');
    backEnd(true);
    const { container } = render(<AppRoot />);
    await waitFor(() => expect(screenShown(container)).toBe('lock'));
    await act(async () => undefined);
    expect(screen.getByRole('button', { name: 'Unlock' })).toBeTruthy();
    expect(document.documentElement.lang).toBe('en');
  });

  it('a choice made on the lock screen goes into the vault at its unlock; without one the vault says', async () => {
    const { state } = backEnd(true);
    const { container } = render(<AppRoot />);
    await waitFor(() => expect(screenShown(container)).toBe('lock'));
    fireEvent.click(button('Sprache'));
    await waitFor(() => expect(screen.getByRole('button', { name: 'Unlock' })).toBeTruthy());
    await act(async () => {
      await useAuthStore.getState().unlock('pw');
    });
    await waitFor(() => expect(screenShown(container)).toBe('main'));
    await waitFor(() => expect(state.settings?.language).toBe('en'));
    expect(i18n.language).toBe('en');

    // The next unlock with no new choice takes the vault's own language.
    cleanup();
    useAuthStore.setState(initialAuth, true);
    state.open = false;
    state.settings = { language: 'de' };
    render(<AppRoot />);
    await act(async () => {
      await useAuthStore.getState().unlock('pw');
    });
    await waitFor(() => expect(i18n.language).toBe('de'));
    expect(state.settings.language).toBe('de');
    expect(document.documentElement.lang).toBe('de');
  });
});
