import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../lib/auth-store';
import { useToastStore } from '../lib/toast';
import { initI18n } from '../i18n';
import { useSettingsStore } from '../lib/settings-store';
import { MainLayout } from '../shell/MainLayout';
import { installFakeHost, removeFakeHost, type HostHandler } from '../test-support/fake-host';
import { UpdateDialog } from './UpdateDialog';
import { UPDATER_EVENT, checkForAppUpdate, installAppUpdate, noUpdate, resetUpdaterForTests } from './updater';

const OFFER = { rid: 3, currentVersion: '2610.1.0', version: '2611.0.0', date: '2026-12-01', body: 'Zeile 1\nZeile 2' };
const REFUSAL =
  'E_FORBIDDEN: installing updates is not supported on this platform — the verified update is at /d/updates/b.AppImage';

type Listener = (e: { event: string; payload: unknown }) => void;

// The fake host with the bridge's event side: the download emits its events
// to the page's listeners before it answers.
function installUpdaterHost(handler: HostHandler, events: unknown[] = []) {
  const host = installFakeHost(async (command, args) => {
    if (command === 'plugin:updater|download_and_install') {
      for (const payload of events) for (const l of listeners) l({ event: UPDATER_EVENT, payload });
    }
    return handler(command, args);
  });
  const listeners = new Set<Listener>();
  const bridge = (window as unknown as { __BRISEL__: Record<string, unknown> }).__BRISEL__;
  bridge.listen = async (event: string, l: Listener) => {
    expect(event).toBe(UPDATER_EVENT);
    listeners.add(l);
    return () => listeners.delete(l);
  };
  return { host, listeners };
}

beforeAll(() => {
  initI18n();
});

beforeEach(() => {
  resetUpdaterForTests();
  useToastStore.setState({ toasts: [] });
  useAuthStore.setState({ isLocked: false, isFirstRun: false, isLoading: false });
  useSettingsStore.setState({ checkUpdatesOnStart: true, autoInstallUpdates: false });
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

afterEach(() => {
  cleanup();
  removeFakeHost();
});

const toastTexts = () => useToastStore.getState().toasts.map((t) => t.message);

describe('updater module', () => {
  it('outside the host answers no update with the page version', async () => {
    removeFakeHost();
    expect(await checkForAppUpdate()).toEqual({
      available: false,
      current_version: '0.11.0',
      latest_version: '0.11.0',
      download_url: '',
      release_notes: '',
      published_at: '',
    });
    await expect(installAppUpdate()).rejects.toBe('E_NOT_FOUND: no update available');
  });

  it('reports the offer, adds up the progress and forgets the update after the install', async () => {
    const { host, listeners } = installUpdaterHost(
      (command) => (command === 'plugin:updater|check' ? OFFER : null),
      [
        { rid: 3, event: 'Started', data: { contentLength: 30 } },
        { rid: 9, event: 'Progress', data: { chunkLength: 1000 } },
        { rid: 3, event: 'Progress', data: { chunkLength: 10 } },
        { rid: 3, event: 'Progress', data: { chunkLength: 20 } },
        { rid: 3, event: 'Finished' },
      ],
    );
    expect(await checkForAppUpdate()).toEqual({
      available: true,
      current_version: '2610.1.0',
      latest_version: '2611.0.0',
      download_url: '',
      release_notes: 'Zeile 1\nZeile 2',
      published_at: '2026-12-01',
    });
    const progress = vi.fn();
    await installAppUpdate(progress);
    expect(progress.mock.calls.map((c) => c[0])).toEqual([
      { downloaded: 0, total: 30 },
      { downloaded: 10, total: 30 },
      { downloaded: 30, total: 30 },
      { downloaded: 30, total: 30 },
    ]);
    expect(listeners.size).toBe(0);
    expect(host.commandCalls().map((c) => [c.command, c.args])).toEqual([
      ['plugin:updater|check', {}],
      ['plugin:updater|download_and_install', { rid: 3 }],
      ['plugin:process|restart', {}],
    ]);
  });

  it('passes the install refusal on and does not relaunch', async () => {
    const { host } = installUpdaterHost((command) => {
      if (command === 'plugin:updater|check') return OFFER;
      if (command === 'plugin:updater|download_and_install') throw REFUSAL;
      return null;
    });
    await expect(installAppUpdate()).rejects.toBe(REFUSAL);
    expect(host.commandCalls().some((c) => c.command === 'plugin:process|restart')).toBe(false);
  });

  it('a check without an offer forgets an earlier one', async () => {
    let offered: unknown = OFFER;
    installUpdaterHost((command) => (command === 'plugin:updater|check' ? offered : null));
    expect((await checkForAppUpdate()).available).toBe(true);
    offered = null;
    expect(await checkForAppUpdate()).toEqual({ ...noUpdate() });
    await expect(installAppUpdate()).rejects.toBe('E_NOT_FOUND: no update available');
  });
});

describe('UpdateDialog', () => {
  const info = { ...noUpdate(), available: true, current_version: '2610.1.0', latest_version: '2611.0.0', release_notes: 'A\nB' };

  it('shows both versions, the notes with their line breaks and the backup note', () => {
    const onClose = vi.fn();
    const onDownload = vi.fn();
    render(<UpdateDialog info={info} downloading={false} onDownload={onDownload} onClose={onClose} />);
    expect(screen.getByRole('dialog', { name: 'Update verfügbar' })).toBeTruthy();
    expect(screen.getByText('Aktuelle Version')).toBeTruthy();
    expect(screen.getByTestId('update-current').textContent).toBe('v2610.1.0');
    expect(screen.getByText('Neue Version')).toBeTruthy();
    expect(screen.getByTestId('update-latest').textContent).toBe('v2611.0.0');
    expect(screen.getByText('Änderungen')).toBeTruthy();
    expect(screen.getByTestId('update-notes').textContent).toBe('A\nB');
    expect(screen.getByTestId('update-notes').className).toContain('whitespace-pre-wrap');
    expect(screen.getByText('Vor dem Update wird automatisch ein Backup erstellt.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Jetzt aktualisieren' }));
    expect(onDownload).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByTestId('update-dialog'));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(screen.getByTestId('update-backdrop'));
    fireEvent.click(screen.getByRole('button', { name: 'Schließen' }));
    fireEvent.click(screen.getByRole('button', { name: 'Später' }));
    expect(onClose).toHaveBeenCalledTimes(3);
  });

  it('while downloading the button is disabled, and without notes there is no notes box', () => {
    render(<UpdateDialog info={{ ...info, release_notes: '' }} downloading onDownload={() => undefined} onClose={() => undefined} />);
    const button = screen.getByRole('button', { name: 'Wird heruntergeladen...' }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    expect(screen.queryByText('Änderungen')).toBeNull();
  });
});

describe('update notice in the main layout', () => {
  function mount(handler: HostHandler) {
    const fake = installUpdaterHost((command, args) => (command === 'get_tenants' ? [] : handler(command, args)));
    render(<MainLayout />);
    return fake.host;
  }

  it('without an offer there is no badge', async () => {
    const host = mount(() => null);
    await waitFor(() => expect(host.calls.some((c) => c.command === 'plugin:updater|check')).toBe(true));
    await act(async () => undefined);
    expect(screen.queryByTestId('update-badge')).toBeNull();
  });

  it('does not check when the start-up check is off', async () => {
    useSettingsStore.setState({ checkUpdatesOnStart: false });
    const host = mount(() => null);
    await act(async () => undefined);
    expect(host.calls.some((c) => c.command === 'plugin:updater|check')).toBe(false);
  });

  it('the manual update waits for the backup, then shows the refusal and keeps the dialog open', async () => {
    let finishBackup: () => void = () => undefined;
    const host = mount((command) => {
      if (command === 'plugin:updater|check') return OFFER;
      if (command === 'create_backup') return new Promise<null>((resolve) => (finishBackup = () => resolve(null)));
      if (command === 'plugin:updater|download_and_install') throw REFUSAL;
      return null;
    });
    fireEvent.click(await screen.findByTestId('update-badge'));
    fireEvent.click(screen.getByRole('button', { name: 'Jetzt aktualisieren' }));
    expect(await screen.findByRole('button', { name: 'Wird heruntergeladen...' })).toBeTruthy();
    await waitFor(() => expect(host.calls.some((c) => c.command === 'create_backup')).toBe(true));
    await act(async () => undefined);
    expect(host.calls.some((c) => c.command === 'plugin:updater|download_and_install')).toBe(false);
    await act(async () => finishBackup());
    await waitFor(() => expect(toastTexts()).toContain(`Update-Fehler: ${REFUSAL}`));
    expect(host.calls.find((c) => c.command === 'create_backup')?.args).toEqual({ reason: 'pre_update' });
    expect(screen.getByRole('dialog', { name: 'Update verfügbar' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Jetzt aktualisieren' })).toBeTruthy();
    expect(screen.getByTestId('update-badge')).toBeTruthy();
  });

  it('on Linux the automatic path installs nothing and shows nothing; the log says why', async () => {
    useSettingsStore.setState({ autoInstallUpdates: true });
    vi.spyOn(navigator, 'platform', 'get').mockReturnValue('Linux x86_64');
    const host = mount((command) => (command === 'plugin:updater|check' ? OFFER : null));
    expect(await screen.findByTestId('update-badge')).toBeTruthy();
    await act(async () => undefined);
    const commands = host.calls.map((c) => c.command);
    expect(commands.filter((c) => c === 'create_backup' || c.startsWith('plugin:updater|download'))).toEqual([]);
    expect(toastTexts()).toEqual([]);
    const logged = host.calls.filter((c) => c.command === 'frontend_log').map((c) => JSON.stringify(c.args));
    expect(logged.some((l) => l.includes('auto update install') && l.includes('not supported on this platform'))).toBe(true);
  });

  it('where the host installs, the automatic path starts the backup and the install without waiting, and shows a failure', async () => {
    useSettingsStore.setState({ autoInstallUpdates: true });
    vi.spyOn(navigator, 'platform', 'get').mockReturnValue('MacIntel');
    const host = mount((command) => {
      if (command === 'plugin:updater|check') return OFFER;
      if (command === 'create_backup') return new Promise(() => undefined);  // never finishes
      if (command === 'plugin:updater|download_and_install') throw REFUSAL;
      return null;
    });
    await waitFor(() => expect(toastTexts().some((t) => t.startsWith('Update-Fehler: '))).toBe(true));
    expect(toastTexts()).toContain('Update auf v2611.0.0 wird automatisch installiert — die App startet gleich neu');
    const order = host.calls.map((c) => c.command).filter((c) => c === 'create_backup' || c.startsWith('plugin:updater|download'));
    expect(order).toEqual(['create_backup', 'plugin:updater|download_and_install']);
    expect(screen.getByTestId('update-badge')).toBeTruthy();
  });
});
