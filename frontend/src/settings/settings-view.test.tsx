import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { i18n, initI18n } from '../i18n';
import { useConnectionStore } from '../lib/connection-store';
import { installFakeHost, removeFakeHost } from '../test-support/fake-host';
import { DEFAULT_SETTINGS, settingsWritesSettled, useSettingsStore } from '../lib/settings-store';
import { SettingsView } from './SettingsView';
import { leadingNumber } from './TimeTab';
import { SETTINGS_TABS, firstTabOf, listedSections, visibleTabs, type TabKey } from './tabs';

beforeAll(() => {
  initI18n();
});

beforeEach(() => {
  void i18n.changeLanguage('de');
  useSettingsStore.setState({ ...DEFAULT_SETTINGS, persistError: null });
  useConnectionStore.setState({ mode: 'local', userRole: null });
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

afterEach(() => {
  cleanup();
  removeFakeHost();
  useConnectionStore.setState({ mode: 'local', userRole: null });
});

const ALL: TabKey[] = SETTINGS_TABS.map((t) => t.key);
const without = (...keys: TabKey[]) => ALL.filter((k) => !keys.includes(k));

describe('tab visibility', () => {
  it('holds the 27 tabs in their order and sections', () => {
    expect(ALL).toHaveLength(27);
    expect(SETTINGS_TABS.filter((t) => t.section === 'general').map((t) => t.key)).toEqual([
      'display', 'time', 'sync', 'security', 'email', 'ai',
    ]);
    expect(SETTINGS_TABS.filter((t) => t.section === 'system').map((t) => t.key)).toEqual(['server', 'admin', 'system']);
    expect(SETTINGS_TABS.filter((t) => t.section === 'compliance')).toHaveLength(18);
  });

  it.each([
    ['local mode: the vault holder manages its team users', { serverMode: false, role: null }, without()],
    ['local mode, whatever the stored role', { serverMode: false, role: 'admin' }, without()],
    // The audit trail is the local vault's own: a team server keeps its trail itself.
    ['server mode as admin', { serverMode: true, role: 'admin' }, without('sync', 'audit')],
    ['server mode as techniker', { serverMode: true, role: 'techniker' }, without('sync', 'audit', 'admin')],
    ['server mode as readonly', { serverMode: true, role: 'readonly' }, without('sync', 'audit', 'admin')],
    ['server mode, nobody signed in', { serverMode: true, role: null }, without('sync', 'audit', 'admin')],
  ])('%s', (_name, viewer, expected) => {
    expect(visibleTabs(viewer).map((t) => t.key)).toEqual(expected);
  });

  it('selects the first visible tab of a section: "server" first in System', () => {
    const listed = visibleTabs({ serverMode: true, role: 'admin' });
    expect(firstTabOf('system', listed)).toBe('server');
    expect(firstTabOf('general', listed)).toBe('display');
    expect(firstTabOf('compliance', listed)).toBe('compliance');
    expect(listedSections(listed)).toEqual(['general', 'compliance', 'system']);
    expect(listedSections(listed.filter((t) => t.section === 'general'))).toEqual(['general']);
  });
});

const tabs = () => within(screen.getAllByRole('tablist')[1]).getAllByRole('tab').map((b) => b.textContent);

describe('settings frame', () => {
  it('lists only tabs with a panel, hides sections without one, and follows the connection mode', async () => {
    installFakeHost(() => []);
    render(<SettingsView />);
    expect(within(screen.getAllByRole('tablist')[0]).getAllByRole('tab').map((b) => b.textContent)).toEqual([
      'Allgemein',
      'Compliance & ISO',
      'System',
    ]);
    expect(tabs()).toEqual(['Darstellung', 'Zeiterfassung', 'Sync & Geräte', 'Sicherheit', 'E-Mail', 'KI']);
    expect(screen.getByRole('tab', { name: 'Darstellung' }).getAttribute('aria-selected')).toBe('true');
    fireEvent.click(screen.getByRole('tab', { name: 'Sync & Geräte' }));
    await act(async () => undefined);
    expect(screen.getByTestId('sync-tab')).toBeTruthy();
    // Server mode hides the sync tab at once; the frame falls back to the section's first tab.
    act(() => useConnectionStore.setState({ mode: 'server' }));
    expect(tabs()).toEqual(['Darstellung', 'Zeiterfassung', 'Sicherheit', 'E-Mail', 'KI']);
    expect(screen.getByTestId('display-tab')).toBeTruthy();
  });

  it('remounts a panel each time it is shown, so it reads its data again', async () => {
    const host = installFakeHost(() => []);
    render(<SettingsView />);
    const phoneLoads = () => host.calls.filter((c) => c.command === 'get_paired_phones').length;
    fireEvent.click(screen.getByRole('tab', { name: 'Sync & Geräte' }));
    await act(async () => undefined);
    fireEvent.click(screen.getByRole('tab', { name: 'Darstellung' }));
    fireEvent.click(screen.getByRole('tab', { name: 'Sync & Geräte' }));
    await act(async () => undefined);
    expect(phoneLoads()).toBe(2);
  });
});

describe('display and time preferences', () => {
  it('highlights the chosen value and switches every text at once with EN', async () => {
    installFakeHost();
    render(<SettingsView />);
    fireEvent.click(screen.getByRole('button', { name: 'Dunkel' }));
    expect(useSettingsStore.getState().theme).toBe('dark');
    expect(screen.getByRole('button', { name: 'Dunkel' }).getAttribute('aria-pressed')).toBe('true');
    fireEvent.click(screen.getByRole('button', { name: '120d' }));
    expect(useSettingsStore.getState().expiryWarningDays).toBe(120);
    fireEvent.click(screen.getByRole('switch', { name: 'Hochkontrast' }));
    expect(document.documentElement.classList.contains('high-contrast')).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'EN' }));
    await act(async () => undefined);
    expect(useSettingsStore.getState().language).toBe('en');
    expect(screen.getByRole('tab', { name: 'Display' })).toBeTruthy();
    expect(screen.getByText('High contrast')).toBeTruthy();
    await settingsWritesSettled();
    document.documentElement.className = '';
  });

  it.each([
    ['', 0],
    ['abc', 0],
    ['12.5', 12.5],
    ['7 €', 7],
  ])('a rate field with %j stores %d', async (text, stored) => {
    expect(leadingNumber(text)).toBe(stored);
    const host = installFakeHost();
    render(<SettingsView />);
    fireEvent.click(screen.getByRole('tab', { name: 'Zeiterfassung' }));
    fireEvent.change(screen.getByLabelText('Stundensatz (global)'), { target: { value: text } });
    fireEvent.change(screen.getByLabelText('MwSt'), { target: { value: text } });
    await settingsWritesSettled();
    expect(useSettingsStore.getState().globalHourlyRate).toBe(stored);
    expect(host.calls.filter((c) => c.command === 'set_setting').map((c) => c.args)).toEqual([
      { key: 'hourly_rate', value: String(stored) },
      { key: 'vat_rate', value: String(stored) },
    ]);
  });

  it('names what the assign-on-start switch means in either position', () => {
    installFakeHost();
    render(<SettingsView />);
    fireEvent.click(screen.getByRole('tab', { name: 'Zeiterfassung' }));
    expect(screen.getByTestId('assign-hint').textContent).toBe('Timer startet sofort, Zuordnung erst beim Stoppen');
    fireEvent.click(screen.getByRole('switch', { name: 'Mandant beim Starten zuordnen' }));
    expect(screen.getByTestId('assign-hint').textContent).toBe('Mandant + Grund müssen vor dem Start gewählt werden');
    expect(screen.getByText('€/h')).toBeTruthy();
  });
});
