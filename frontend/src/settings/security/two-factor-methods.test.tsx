import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { answering, click, mountPanel, setUpPanelTests, toasts } from '../../test-support/panel';
import type { TwoFactorMethod } from '../api';
import { TwoFactorBox } from './TwoFactorBox';
import { needsConfirmation } from './TwoFactorMethods';

setUpPanelTests({ language: 'de' });

const totp = (over: Partial<TwoFactorMethod> = {}): TwoFactorMethod => ({
  id: 'm1',
  method: 'totp',
  label: 'Authenticator App',
  is_enabled: true,
  last_used: null,
  ...over,
});

const PASSWORD = 'Kl4r-Wass3r!Berg-2026';

/**
 * The fake vault's one method, switched and removed by the commands as the
 * back end does: switching off and removing need the master password.
 */
function vault(first: TwoFactorMethod | null) {
  let stored = first;
  const confirmed = (args: unknown) => {
    const given = (args as { masterPassword?: string | null }).masterPassword;
    if (given !== PASSWORD) throw given ? 'E_AUTH: wrong master password' : 'E_VALIDATION: master password required';
  };
  return answering({
    has_active_2fa: () => stored?.is_enabled === true,
    get_backup_codes_status: { exists: true, remaining: 10, total: 10 },
    get_2fa_methods: () => (stored ? [stored] : []),
    toggle_2fa: (args: unknown) => {
      if (stored?.is_enabled) confirmed(args);
      stored = stored && { ...stored, is_enabled: !stored.is_enabled };
      return stored?.is_enabled;
    },
    remove_2fa: (args: unknown) => {
      confirmed(args);
      stored = null;
      return null;
    },
  });
}

const sent = (host: { commandCalls: () => Array<{ command: string; args?: unknown }> }, command: string) =>
  host.commandCalls().filter((c) => c.command === command);

const typePassword = (value: string) =>
  act(async () => {
    fireEvent.change(screen.getByLabelText('Master-Passwort'), { target: { value } });
  });

/** The confirming button of the open question (the row's own buttons are hidden meanwhile). */
const confirmButton = (name: string) => within(screen.getByTestId('two-factor-confirm')).getByRole('button', { name });

describe('the configured second factors', () => {
  it.each([
    ['switching an enabled method off', totp(), 'toggle', 'off'],
    ['removing an enabled method', totp(), 'remove', 'remove'],
    ['removing a disabled method', totp({ is_enabled: false }), 'remove', 'remove'],
    ['switching a disabled method on', totp({ is_enabled: false }), 'toggle', null],
  ] as const)('%s', (_name, method, kind, asked) => {
    expect(needsConfirmation(method, kind)?.kind ?? null).toBe(asked);
  });

  it('switches off only with the master password, and on again without one', async () => {
    const host = await mountPanel(<TwoFactorBox />, vault(totp()));
    await click(screen.getByRole('button', { name: 'Ausschalten' }));
    expect(screen.getByText('Einmalcode ausschalten?')).toBeTruthy();
    expect(confirmButton('Ausschalten')).toHaveProperty('disabled', true);
    await click(screen.getByRole('button', { name: 'Abbrechen' }));
    expect(screen.queryByTestId('two-factor-confirm')).toBeNull();
    expect(sent(host, 'toggle_2fa')).toHaveLength(0);

    await click(screen.getByRole('button', { name: 'Ausschalten' }));
    await typePassword(PASSWORD);
    await click(confirmButton('Ausschalten'));
    await waitFor(() => expect(screen.getByTestId('two-factor-method').dataset.enabled).toBe('false'));
    expect(toasts()).toContainEqual(['success', 'Einmalcode ausgeschaltet']);
    expect(screen.queryByTestId('two-factor-confirm')).toBeNull();
    // With no method on, the box offers the set-up again beside the switched-off method.
    expect(screen.getByRole('button', { name: '2FA einrichten' })).toBeTruthy();

    await click(screen.getByRole('button', { name: 'Einschalten' }));
    await waitFor(() => expect(screen.getByTestId('two-factor-method').dataset.enabled).toBe('true'));
    expect(sent(host, 'toggle_2fa').map((c) => c.args)).toStrictEqual([
      { id: 'm1', masterPassword: PASSWORD },
      { id: 'm1', masterPassword: null },
    ]);
  });

  it('keeps the question open after a wrong password, with the field emptied and the lock-out named', async () => {
    await mountPanel(<TwoFactorBox />, vault(totp()));
    await click(screen.getByRole('button', { name: 'Ausschalten' }));
    await typePassword('falsch');
    await click(confirmButton('Ausschalten'));
    await waitFor(() =>
      expect(toasts()).toContainEqual([
        'error',
        'Falsches Master-Passwort. Der Fehlversuch zählt wie beim Entsperren: Nach mehreren Fehlversuchen wird der Tresor für eine Weile gesperrt.',
      ]),
    );
    expect(screen.getByTestId('two-factor-method').dataset.enabled).toBe('true');
    expect(screen.getByLabelText('Master-Passwort')).toHaveProperty('value', '');

    await typePassword(PASSWORD);
    await act(async () => {
      fireEvent.keyDown(screen.getByLabelText('Master-Passwort'), { key: 'Enter' });
    });
    await waitFor(() => expect(screen.getByTestId('two-factor-method').dataset.enabled).toBe('false'));
  });

  it('removes with the master password; another refusal is shown and the list read again', async () => {
    let refuse = true;
    const base = vault(totp());
    const host = await mountPanel(<TwoFactorBox />, (command, args) => {
      if (command === 'remove_2fa' && refuse) throw 'E_AUTH: database not open';
      return base(command, args);
    });
    await click(screen.getByRole('button', { name: 'Entfernen' }));
    expect(screen.getByText('Verfahren entfernen?')).toBeTruthy();
    await typePassword(PASSWORD);
    await click(confirmButton('Entfernen'));
    await waitFor(() => expect(toasts()).toContainEqual(['error', expect.stringContaining('Fehler: ')]));
    expect(screen.getByTestId('two-factor-method')).toBeTruthy();
    refuse = false;
    await typePassword(PASSWORD);
    await click(confirmButton('Entfernen'));
    await waitFor(() => expect(screen.queryByTestId('two-factor-methods')).toBeNull());
    expect(toasts()).toContainEqual(['info', 'Verfahren entfernt']);
    expect(sent(host, 'remove_2fa').at(-1)?.args).toStrictEqual({ id: 'm1', masterPassword: PASSWORD });
  });
});
