import { screen, waitFor } from '@testing-library/react';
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

/** The fake vault's one method, switched and removed by the commands as the back end does. */
function vault(first: TwoFactorMethod | null) {
  let stored = first;
  return answering({
    has_active_2fa: () => stored?.is_enabled === true,
    get_backup_codes_status: { exists: true, remaining: 10, total: 10 },
    get_2fa_methods: () => (stored ? [stored] : []),
    toggle_2fa: () => {
      stored = stored && { ...stored, is_enabled: !stored.is_enabled };
      return stored?.is_enabled;
    },
    remove_2fa: () => {
      stored = null;
      return null;
    },
  });
}

const sent = (host: { commandCalls: () => Array<{ command: string }> }, command: string) =>
  host.commandCalls().filter((c) => c.command === command).length;

describe('the configured second factors', () => {
  it.each([
    ['switching an enabled method off', totp(), 'toggle', 'off'],
    ['removing an enabled method', totp(), 'remove', 'remove'],
    ['removing a disabled method', totp({ is_enabled: false }), 'remove', 'remove'],
    ['switching a disabled method on', totp({ is_enabled: false }), 'toggle', null],
  ] as const)('%s', (_name, method, kind, asked) => {
    expect(needsConfirmation(method, kind)?.kind ?? null).toBe(asked);
  });

  it('switches off only after the question, lists the method switched off, and on again without one', async () => {
    const host = await mountPanel(<TwoFactorBox />, vault(totp()));
    await click(screen.getByRole('button', { name: 'Ausschalten' }));
    expect(screen.getByText('Einmalcode ausschalten?')).toBeTruthy();
    expect(sent(host, 'toggle_2fa')).toBe(0);
    await click(screen.getByRole('button', { name: 'Abbrechen' }));
    expect(sent(host, 'toggle_2fa')).toBe(0);

    await click(screen.getByRole('button', { name: 'Ausschalten' }));
    await click(screen.getByTestId('confirm-dialog-confirm'));
    await waitFor(() => expect(screen.getByTestId('two-factor-method').dataset.enabled).toBe('false'));
    expect(toasts()).toContainEqual(['success', 'Einmalcode ausgeschaltet']);
    // With no method on, the box offers the set-up again beside the switched-off method.
    expect(screen.getByRole('button', { name: '2FA einrichten' })).toBeTruthy();

    await click(screen.getByRole('button', { name: 'Einschalten' }));
    await waitFor(() => expect(screen.getByTestId('two-factor-method').dataset.enabled).toBe('true'));
    expect(sent(host, 'toggle_2fa')).toBe(2);
  });

  it('removes after the question; a refusal is shown and the list read again', async () => {
    let refuse = true;
    const base = vault(totp());
    await mountPanel(<TwoFactorBox />, (command, args) => {
      if (command === 'remove_2fa' && refuse) throw 'E_AUTH: database not open';
      return base(command, args);
    });
    await click(screen.getByRole('button', { name: 'Entfernen' }));
    await click(screen.getByTestId('confirm-dialog-confirm'));
    await waitFor(() => expect(toasts()).toContainEqual(['error', expect.stringContaining('Fehler: ')]));
    expect(screen.getByTestId('two-factor-method')).toBeTruthy();
    refuse = false;
    await click(screen.getByRole('button', { name: 'Entfernen' }));
    await click(screen.getByTestId('confirm-dialog-confirm'));
    await waitFor(() => expect(screen.queryByTestId('two-factor-methods')).toBeNull());
  });
});
