import { fireEvent, screen } from '@testing-library/react';
import { describe, expect, it, onTestFinished, vi } from 'vitest';
import { i18n } from '../../i18n';
import { useAuthStore } from '../../lib/auth-store';
import { answering, click, mountPanel, setUpPanelTests, toasts } from '../../test-support/panel';
import { BackupsSection } from './BackupsSection';
import { DatabaseSection } from './DatabaseSection';
import { hintKey, isConfigured, reasonKey, restoreMayRetry, sizeText } from './rules';

setUpPanelTests();

describe('database figures', () => {
  it.each([
    ['Optimal', 'optimal'],
    ['Guter Zustand', 'good'],
    ['Aufräumen empfohlen', 'cleanUp'],
    ['Etwas Neues', null],
  ])('the state %s reads by its key %s', (hint, key) => {
    expect(hintKey(hint)).toBe(key);
  });

  it('shows the figures in the page language and reads them again after the clean-up', async () => {
    await i18n.changeLanguage('en');
    onTestFinished(() => void i18n.changeLanguage('de'));
    const host = await mountPanel(
      <DatabaseSection />,
      answering({
        get_db_stats: { size_bytes: 12_582_912, total_entries: 1234, trash_entries: 2, audit_entries: 40, fragmentation_hint: 'Guter Zustand' },
        vacuum_database: 'Cleaned',
      }),
    );
    expect(screen.getByTestId('db-size').textContent).toBe('12.0 MB');
    expect(screen.getByTestId('db-entries').textContent).toBe('1,234');
    expect(screen.getByTestId('db-hint').textContent).toBe('Good condition');
    await click(screen.getByRole('button', { name: /Clean up/ }));
    expect(host.commandCalls().filter((c) => c.command === 'get_db_stats')).toHaveLength(2);
  });
});

describe('backup rows', () => {
  it.each([
    [10, '1 KB'],
    [0, '1 KB'],
    [1536, '2 KB'],
    [1_048_575, '1024 KB'],
    [1_048_576, '1.0 MB'],
    [15_938_355, '15.2 MB'],
  ])('%i bytes read %s', (bytes, text) => {
    expect(sizeText(bytes)).toBe(text);
  });

  it.each([
    ['manual', 'Manuell'],
    ['auto', 'Automatisch'],
    ['pre_update', 'Vor Update'],
    ['pre-restore', 'Vor Wiederherstellung'],
    ['onboarding_complete', 'Onboarding'],
    ['unknown', 'Unbekannt'],
    ['pre_restore', 'Unbekannt'],
  ])('reason %s reads %s', (reason, label) => {
    expect(i18n.t(reasonKey(reason))).toBe(label);
  });
});

describe('integration and restore rules', () => {
  const info = { provider: 'lexoffice', api_url: null, has_key: false, config_json: null, is_enabled: true, last_tested: null };
  it.each([
    ['nothing stored', null, false],
    ['neither key nor address', info, false],
    ['an address only', { ...info, api_url: 'https://api.lexoffice.io' }, true],
    ['a key only', { ...info, has_key: true }, true],
  ])('%s: configured %s', (_name, state, configured) => {
    expect(isConfigured(state)).toBe(configured);
  });

  it.each([
    ['E_AUTH: wrong master password', true],
    ['2FA_REQUIRED', true],
    ['E_IO: restore failed: disk full', false],
    ['Fehler E_AUTH', false],
  ])('%s: may retry %s', (failure, retry) => {
    expect(restoreMayRetry(failure)).toBe(retry);
  });
});

describe('restore dialog', () => {
  it('an empty list says so', async () => {
    await mountPanel(<BackupsSection />, answering({ list_backups: [] }));
    expect(screen.getByText('Noch keine Backups vorhanden.')).toBeTruthy();
  });

  const BACKUP = { file_name: 'b1.db', created_at: '', reason: 'manual', size_bytes: 10, verified: true, app_version: '0.11.0', checksum_sha256: null };

  it.each([
    ['a refused password keeps it open and the vault unlocked', 'E_AUTH: wrong master password', true],
    ['any other failure closes it and locks', 'E_IO: restore failed', false],
  ])('%s', async (_name, failure, staysOpen) => {
    const lock = vi.fn(async () => undefined);
    useAuthStore.setState({ lock });
    await mountPanel(<BackupsSection />, answering({ list_backups: [BACKUP], restore_backup: () => { throw failure; } }));
    expect(screen.getByText('b1.db')).toBeTruthy();
    await click(screen.getByRole('button', { name: 'Wiederherstellen' }));
    fireEvent.change(screen.getByLabelText('Master-Passwort zur Bestätigung'), { target: { value: 'pw' } });
    await click(screen.getByRole('button', { name: 'Jetzt wiederherstellen' }));
    expect(screen.queryByTestId('restore-dialog') !== null).toBe(staysOpen);
    if (staysOpen) expect(screen.getByRole('alert').textContent).toBe(failure);
    expect(lock).toHaveBeenCalledTimes(staysOpen ? 0 : 1);
    expect(toasts()).toEqual(staysOpen ? [] : [['error', failure]]);
  });
});
