import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import {
  DEFAULT_SETTINGS,
  LEGACY_KEYS,
  loadPageSettings,
  readSettings,
  settingsWritesSettled,
  useSettingsStore,
} from './settings-store';
import { PersistErrorNotice } from '../settings/PersistErrorNotice';
import { i18n, initI18n } from '../i18n';
import { useToastStore } from './toast';
import { installFakeHost, removeFakeHost } from '../test-support/fake-host';

const html = document.documentElement;

function preferDark(dark: boolean) {
  window.matchMedia = ((query: string) => ({
    matches: dark && query === '(prefers-color-scheme: dark)',
    media: query,
    addEventListener: () => undefined,
    removeEventListener: () => undefined,
  })) as unknown as typeof window.matchMedia;
}

beforeAll(() => {
  initI18n();
});

beforeEach(() => {
  useSettingsStore.setState({ ...DEFAULT_SETTINGS, persistError: null });
  useToastStore.setState({ toasts: [] });
  localStorage.clear();
  html.className = '';
  preferDark(false);
  installFakeHost();
});

afterEach(async () => {
  cleanup();
  await settingsWritesSettled();
  removeFakeHost();
  await i18n.changeLanguage('de');
});

describe('reading stored settings', () => {
  it('gives the defaults for an empty vault', () => {
    expect(readSettings({})).toEqual(DEFAULT_SETTINGS);
  });

  it.each([
    // only "true" switches these on
    ['highcontrast', 'true', 'highContrast', true],
    ['highcontrast', '1', 'highContrast', false],
    ['auto_updates', '1', 'autoInstallUpdates', false],
    ['timer_assign_start', 'TRUE', 'timerAssignOnStart', false],
    // only "false" switches these off
    ['glossary', '0', 'glossaryEnabled', true],
    ['glossary', 'false', 'glossaryEnabled', false],
    ['trash_calendar', '', 'showTrashInCalendar', true],
    ['check_updates', 'false', 'checkUpdatesOnStart', false],
    // numbers, with the default for an empty text
    ['expiry_days', '', 'expiryWarningDays', 90],
    ['expiry_days', '30', 'expiryWarningDays', 30],
    ['hourly_rate', '92.5', 'globalHourlyRate', 92.5],
    ['vat_rate', '7', 'globalVatRate', 7],
    ['vat_rate', 'abc', 'globalVatRate', 19],
    // texts, with the default for an empty text
    ['theme', 'dark', 'theme', 'dark'],
    ['theme', '', 'theme', 'system'],
    ['fontsize', 'xlarge', 'fontSize', 'xlarge'],
    ['language', 'en', 'language', 'en'],
    ['currency', 'CHF', 'currency', 'CHF'],
    ['currency', '', 'currency', '€'],
    ['change_approver', 'Anna Admin', 'changeApprover', 'Anna Admin'],
  ])('%s = %j gives %s = %j', (key, stored, field, expected) => {
    expect(readSettings({ [key]: stored })[field as keyof typeof DEFAULT_SETTINGS]).toBe(expected);
  });
});

describe('appearance', () => {
  it('sets and removes the document classes', () => {
    const s = useSettingsStore.getState();
    s.setTheme('dark');
    expect(html.classList.contains('dark')).toBe(true);
    s.setTheme('light');
    expect(html.classList.contains('dark')).toBe(false);
    s.setFontSize('xlarge');
    expect(html.className).toBe('font-xlarge');
    s.setFontSize('large');
    expect(html.className).toBe('font-large');
    s.setFontSize('normal');
    expect(html.classList.length).toBe(0);
    s.toggleHighContrast();
    expect(html.classList.contains('high-contrast')).toBe(true);
  });

  it('follows the system preference only at the moment the theme is applied', () => {
    preferDark(true);
    useSettingsStore.getState().setTheme('system');
    expect(html.classList.contains('dark')).toBe(true);
    preferDark(false);
    expect(html.classList.contains('dark')).toBe(true);
    useSettingsStore.getState().setTheme('system');
    expect(html.classList.contains('dark')).toBe(false);
  });
});

describe('loading', () => {
  it('falls back to the legacy local values while the vault is locked', async () => {
    installFakeHost(() => {
      throw 'E_AUTH: database not open';
    });
    localStorage.setItem('brisel_theme', 'dark');
    localStorage.setItem('brisel_language', 'en');
    localStorage.setItem('brisel_highcontrast', 'true');
    localStorage.setItem('brisel_currency', 'CHF');
    useSettingsStore.setState({ expiryWarningDays: 7 });
    await loadPageSettings();
    const s = useSettingsStore.getState();
    expect([s.theme, s.fontSize, s.language, s.highContrast]).toEqual(['dark', 'normal', 'en', true]);
    expect(s.currency).toBe('€'); // only the four appearance fields are read
    expect(s.expiryWarningDays).toBe(7); // the others keep their values
    expect(html.className.split(' ').sort()).toEqual(['dark', 'high-contrast']);
    expect(i18n.language).toBe('en');
    expect(localStorage.getItem('brisel_theme')).toBe('dark');
  });

  it('applies the vault settings and removes classes the previous vault set', async () => {
    html.className = 'dark high-contrast font-large';
    installFakeHost((command) => (command === 'get_all_settings' ? { language: 'en', fontsize: 'xlarge' } : null));
    await loadPageSettings();
    expect(html.className).toBe('font-xlarge');
    expect(useSettingsStore.getState().language).toBe('en');
    expect(i18n.language).toBe('en');
  });

  it('moves legacy values the vault lacks, in order, then removes all legacy keys', async () => {
    const stored: Record<string, string> = { theme: 'light' };
    const host = installFakeHost((command, args) => {
      if (command === 'get_all_settings') return { ...stored };
      if (command === 'set_setting') {
        if (args.key === 'vat_rate') throw 'E_DB: disk full';
        stored[args.key as string] = args.value as string;
      }
      return null;
    });
    for (const [legacyKey] of LEGACY_KEYS) localStorage.setItem(legacyKey, 'x');
    localStorage.setItem('brisel_theme', 'dark');
    localStorage.setItem('brisel_currency', 'CHF');
    localStorage.setItem('brisel_sidebar_width', '320');
    localStorage.setItem('unrelated', 'stays');
    await loadPageSettings();
    const moved = host.commandCalls().filter((c) => c.command === 'set_setting').map((c) => c.args.key);
    expect(moved).toEqual(LEGACY_KEYS.map(([, k]) => k).filter((k) => k !== 'theme'));
    for (const [legacyKey] of LEGACY_KEYS) expect(localStorage.getItem(legacyKey)).toBeNull();
    expect(localStorage.getItem('unrelated')).toBe('stays');
    // the second read gives the moved values; the vault's own theme wins
    const s = useSettingsStore.getState();
    expect(s.theme).toBe('light');
    expect(s.currency).toBe('CHF');
    expect(stored.sidebar_width).toBe('320');
  });

  it('moves nothing and keeps the legacy keys when the vault has every value', async () => {
    const host = installFakeHost((command) => (command === 'get_all_settings' ? { theme: 'light' } : null));
    localStorage.setItem('brisel_theme', 'dark');
    await loadPageSettings();
    expect(host.commandCalls().map((c) => c.command)).toEqual(['get_all_settings', 'get_all_settings']);
    expect(localStorage.getItem('brisel_theme')).toBe('dark');
    expect(useSettingsStore.getState().theme).toBe('light');
  });

  it('keeps the first answer when the second read fails', async () => {
    let reads = 0;
    installFakeHost((command) => {
      if (command !== 'get_all_settings') return null;
      reads += 1;
      if (reads > 1) throw 'E_DB: gone';
      return { currency: 'CHF' };
    });
    await loadPageSettings();
    expect(useSettingsStore.getState().currency).toBe('CHF');
  });
});

describe('write queue', () => {
  it('writes one change after another in the order made, even when answers are slow', async () => {
    const started: string[] = [];
    const finished: string[] = [];
    let inFlight = 0;
    installFakeHost(async (command, args) => {
      if (command !== 'set_setting') return null;
      inFlight += 1;
      expect(inFlight).toBe(1);
      started.push(`${args.key}=${args.value}`);
      // the first write is the slowest
      await new Promise((r) => setTimeout(r, started.length === 1 ? 30 : 1));
      finished.push(`${args.key}=${args.value}`);
      inFlight -= 1;
      return null;
    });
    const s = useSettingsStore.getState();
    s.setCurrency('CHF');
    s.setCurrency('USD');
    s.toggleGlossary();
    s.setExpiryWarningDays(30);
    expect(useSettingsStore.getState().currency).toBe('USD'); // the field changes at once
    await settingsWritesSettled();
    expect(finished).toEqual(['currency=CHF', 'currency=USD', 'glossary=false', 'expiry_days=30']);
  });

  it('keeps the new value after a failed write and reports the key once', async () => {
    installFakeHost((command, args) => {
      if (command === 'set_setting' && args.key === 'currency') throw 'E_AUTH: database not open';
      return null;
    });
    render(<PersistErrorNotice />);
    await act(async () => {
      useSettingsStore.getState().setCurrency('$');
      await settingsWritesSettled();
    });
    expect(useSettingsStore.getState().currency).toBe('$');
    const toasts = useToastStore.getState().toasts;
    expect(toasts).toHaveLength(1);
    expect(toasts[0]).toMatchObject({
      type: 'error',
      message: 'Einstellung "currency" konnte nicht gespeichert werden: E_AUTH: database not open',
    });
    expect(useSettingsStore.getState().persistError).toBeNull();
  });

  it('clears a persist error when the same key is later written', async () => {
    let fail = true;
    installFakeHost((command) => {
      if (command === 'set_setting' && fail) throw 'E_DB: locked';
      return null;
    });
    useSettingsStore.getState().setCurrency('$');
    await settingsWritesSettled();
    expect(useSettingsStore.getState().persistError).toEqual({ key: 'currency', message: 'E_DB: locked' });
    fail = false;
    useSettingsStore.getState().setGlobalVatRate(7);
    await settingsWritesSettled();
    expect(useSettingsStore.getState().persistError?.key).toBe('currency'); // another key leaves it
    useSettingsStore.getState().setCurrency('€');
    await settingsWritesSettled();
    expect(useSettingsStore.getState().persistError).toBeNull();
  });

  it('stores booleans and numbers as their texts', async () => {
    const host = installFakeHost();
    const s = useSettingsStore.getState();
    s.toggleHighContrast();
    s.toggleAutoInstallUpdates();
    s.setGlobalHourlyRate(92.5);
    s.setLanguage('en');
    s.setTheme('dark');
    s.setFontSize('large');
    await settingsWritesSettled();
    expect(host.commandCalls().map((c) => [c.args.key, c.args.value])).toEqual([
      ['highcontrast', 'true'],
      ['auto_updates', 'true'],
      ['hourly_rate', '92.5'],
      ['language', 'en'],
      ['theme', 'dark'],
      ['fontsize', 'large'],
    ]);
    expect(i18n.language).toBe('de'); // setLanguage leaves the text library to its caller
  });
});
