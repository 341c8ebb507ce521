import { create } from 'zustand';
import * as api from '../settings/api';
import { log } from './logger';
import { localStore } from './storage';
import { i18n } from '../i18n';
import { languageSaved, shownLanguage, unsavedLanguage } from '../i18n/language';
import { errorText } from '../i18n/user-error';

// Display and working preferences of the page. They live in the open vault's
// settings; the store loads them at page start and after every unlock, applies
// the appearance at once and writes each change back through one queue.

export type Theme = 'light' | 'dark' | 'system';
export type FontSize = 'normal' | 'large' | 'xlarge';

export interface PageSettings {
  theme: Theme;
  fontSize: FontSize;
  highContrast: boolean;
  language: 'de' | 'en';
  glossaryEnabled: boolean;
  expiryWarningDays: number;
  showTrashInCalendar: boolean;
  timerAssignOnStart: boolean;
  globalHourlyRate: number;
  globalVatRate: number;
  currency: string;
  checkUpdatesOnStart: boolean;
  autoInstallUpdates: boolean;
  /** Who approved the last change request in this page: offered for the next approval. */
  changeApprover: string;
}

export const DEFAULT_SETTINGS: PageSettings = {
  theme: 'system',
  fontSize: 'normal',
  highContrast: false,
  language: 'de',
  glossaryEnabled: true,
  expiryWarningDays: 90,
  showTrashInCalendar: true,
  timerAssignOnStart: false,
  globalHourlyRate: 85,
  globalVatRate: 19,
  currency: '€',
  checkUpdatesOnStart: true,
  autoInstallUpdates: false,
  changeApprover: '',
};

type Kind = 'text' | 'onlyTrue' | 'unlessFalse' | 'number';

/** Field → stored setting key and how its text is read. */
const FIELDS: { [F in keyof PageSettings]: { key: string; kind: Kind } } = {
  theme: { key: 'theme', kind: 'text' },
  fontSize: { key: 'fontsize', kind: 'text' },
  highContrast: { key: 'highcontrast', kind: 'onlyTrue' },
  language: { key: 'language', kind: 'text' },
  glossaryEnabled: { key: 'glossary', kind: 'unlessFalse' },
  expiryWarningDays: { key: 'expiry_days', kind: 'number' },
  showTrashInCalendar: { key: 'trash_calendar', kind: 'unlessFalse' },
  timerAssignOnStart: { key: 'timer_assign_start', kind: 'onlyTrue' },
  globalHourlyRate: { key: 'hourly_rate', kind: 'number' },
  globalVatRate: { key: 'vat_rate', kind: 'number' },
  currency: { key: 'currency', kind: 'text' },
  checkUpdatesOnStart: { key: 'check_updates', kind: 'unlessFalse' },
  autoInstallUpdates: { key: 'auto_updates', kind: 'onlyTrue' },
  changeApprover: { key: 'change_approver', kind: 'text' },
};

/** Older pages kept these in local storage; the load moves them into the vault once. */
export const LEGACY_KEYS: ReadonlyArray<readonly [string, string]> = [
  ['brisel_theme', 'theme'],
  ['brisel_fontsize', 'fontsize'],
  ['brisel_highcontrast', 'highcontrast'],
  ['brisel_language', 'language'],
  ['brisel_glossary', 'glossary'],
  ['brisel_expiry_days', 'expiry_days'],
  ['brisel_trash_calendar', 'trash_calendar'],
  ['brisel_timer_assign_start', 'timer_assign_start'],
  ['brisel_hourly_rate', 'hourly_rate'],
  ['brisel_vat_rate', 'vat_rate'],
  ['brisel_currency', 'currency'],
  ['brisel_check_updates', 'check_updates'],
  ['brisel_auto_updates', 'auto_updates'],
  ['brisel_sidebar_width', 'sidebar_width'],
];

function readValue(kind: Kind, stored: string | undefined, fallback: unknown): unknown {
  switch (kind) {
    case 'text':
      return stored ? stored : fallback;
    case 'onlyTrue':
      return stored === 'true';
    case 'unlessFalse':
      return stored !== 'false';
    case 'number': {
      if (stored === undefined || stored.trim() === '') return fallback;
      const n = Number(stored);
      // A text that is no number would show as NaN everywhere; keep the default.
      return Number.isFinite(n) ? n : fallback;
    }
  }
}

/** The page settings that a vault's stored entries give. */
export function readSettings(stored: Record<string, string>): PageSettings {
  const out = { ...DEFAULT_SETTINGS } as Record<string, unknown>;
  for (const [field, { key, kind }] of Object.entries(FIELDS)) {
    out[field] = readValue(kind, stored[key], DEFAULT_SETTINGS[field as keyof PageSettings]);
  }
  return out as unknown as PageSettings;
}

// ---------------------------------------------------------------- appearance

const root = () => document.documentElement;

export function applyTheme(theme: Theme = useSettingsStore.getState().theme): void {
  const systemDark =
    typeof window.matchMedia === 'function' && window.matchMedia('(prefers-color-scheme: dark)').matches;
  root().classList.toggle('dark', theme === 'dark' || (theme === 'system' && systemDark));
}

export function applyFontSize(size: FontSize): void {
  root().classList.remove('font-large', 'font-xlarge');
  if (size === 'large') root().classList.add('font-large');
  if (size === 'xlarge') root().classList.add('font-xlarge');
}

export function applyHighContrast(on: boolean): void {
  root().classList.toggle('high-contrast', on);
}

function applyAppearance(s: Pick<PageSettings, 'theme' | 'fontSize' | 'highContrast' | 'language'>): void {
  applyTheme(s.theme);
  applyFontSize(s.fontSize);
  applyHighContrast(s.highContrast);
  void i18n.changeLanguage(s.language);
}

// ---------------------------------------------------------------- write queue

let writeChain: Promise<void> = Promise.resolve();

function queueWrite(key: string, value: string): Promise<void> {
  writeChain = writeChain.then(async () => {
    try {
      await api.setSetting(key, value);
      if (useSettingsStore.getState().persistError?.key === key) useSettingsStore.setState({ persistError: null });
    } catch (failure) {
      log.warn('Settings', `Persist fehlgeschlagen für '${key}'`, failure);
      useSettingsStore.setState({ persistError: { key, message: errorText(failure) } });
    }
  });
  return writeChain;
}

/** Resolves when every write queued so far has finished. */
export function settingsWritesSettled(): Promise<void> {
  return writeChain;
}

// ---------------------------------------------------------------- store

export interface PersistError {
  key: string;
  message: string;
}

interface SettingsState extends PageSettings {
  persistError: PersistError | null;
  setTheme: (theme: Theme) => void;
  setFontSize: (size: FontSize) => void;
  setLanguage: (language: 'de' | 'en') => void;
  setExpiryWarningDays: (days: number) => void;
  setGlobalHourlyRate: (rate: number) => void;
  setGlobalVatRate: (rate: number) => void;
  setCurrency: (currency: string) => void;
  setChangeApprover: (approver: string) => void;
  toggleHighContrast: () => void;
  toggleGlossary: () => void;
  toggleTrashInCalendar: () => void;
  toggleTimerAssignOnStart: () => void;
  toggleCheckUpdatesOnStart: () => void;
  toggleAutoInstallUpdates: () => void;
  clearPersistError: () => void;
}

export const useSettingsStore = create<SettingsState>()((set, get) => {
  function change<F extends keyof PageSettings>(field: F, value: PageSettings[F]): void {
    set({ [field]: value } as Partial<SettingsState>);
    void queueWrite(FIELDS[field].key, String(value));
  }
  function toggle(field: keyof PageSettings): void {
    change(field, !get()[field] as never);
  }
  return {
    ...DEFAULT_SETTINGS,
    persistError: null,
    setTheme: (theme) => {
      change('theme', theme);
      applyTheme(theme);
    },
    setFontSize: (size) => {
      change('fontSize', size);
      applyFontSize(size);
    },
    setLanguage: (language) => change('language', language),
    setExpiryWarningDays: (days) => change('expiryWarningDays', days),
    setGlobalHourlyRate: (rate) => change('globalHourlyRate', rate),
    setGlobalVatRate: (rate) => change('globalVatRate', rate),
    setCurrency: (currency) => change('currency', currency),
    setChangeApprover: (approver) => change('changeApprover', approver),
    toggleHighContrast: () => {
      toggle('highContrast');
      applyHighContrast(get().highContrast);
    },
    toggleGlossary: () => toggle('glossaryEnabled'),
    toggleTrashInCalendar: () => toggle('showTrashInCalendar'),
    toggleTimerAssignOnStart: () => toggle('timerAssignOnStart'),
    toggleCheckUpdatesOnStart: () => toggle('checkUpdatesOnStart'),
    toggleAutoInstallUpdates: () => toggle('autoInstallUpdates'),
    clearPersistError: () => set({ persistError: null }),
  };
});

// ---------------------------------------------------------------- load

function fallBackToLegacy(): void {
  const storage = localStore();
  const read = (key: string) => {
    try {
      return storage?.getItem(key) ?? null;
    } catch {
      return null;
    }
  };
  const fields = {
    theme: (read('brisel_theme') || 'system') as Theme,
    fontSize: (read('brisel_fontsize') || 'normal') as FontSize,
    language: shownLanguage() ?? 'de',
    highContrast: read('brisel_highcontrast') === 'true',
  };
  useSettingsStore.setState(fields);
  applyAppearance(fields);
}

async function moveLegacyValues(present: Record<string, string>): Promise<void> {
  const storage = localStore();
  if (!storage) return;
  let moved = 0;
  for (const [legacyKey, settingKey] of LEGACY_KEYS) {
    let value: string | null = null;
    try {
      value = storage.getItem(legacyKey);
    } catch {
      value = null;
    }
    if (value === null || Object.prototype.hasOwnProperty.call(present, settingKey)) continue;
    try {
      await api.setSetting(settingKey, value);
      moved += 1;
    } catch {
      // not moved; the legacy key stays unless another row was moved
    }
  }
  if (moved > 0) {
    for (const [legacyKey] of LEGACY_KEYS) {
      try {
        storage.removeItem(legacyKey);
      } catch {
        // nothing more to do
      }
    }
  }
}

/**
 * A language chosen while no vault was open (the first run's welcome page,
 * the lock screen) goes into the vault now open; the vault's own value stands
 * when the write fails.
 */
async function takeUnsavedLanguage(stored: Record<string, string>): Promise<Record<string, string>> {
  const chosen = unsavedLanguage();
  if (!chosen) return stored;
  try {
    if (stored[FIELDS.language.key] !== chosen) await api.setSetting(FIELDS.language.key, chosen);
    languageSaved(chosen);
    return { ...stored, [FIELDS.language.key]: chosen };
  } catch (failure) {
    log.warn('Settings', 'Sprachwahl nicht im Tresor gespeichert', failure);
    return stored;
  }
}

/** Loads the page settings from the open vault, or from local storage while locked. */
export async function loadPageSettings(): Promise<void> {
  let stored: Record<string, string>;
  try {
    stored = await api.getAllSettings();
  } catch {
    fallBackToLegacy();
    return;
  }
  await moveLegacyValues(stored);
  try {
    stored = await api.getAllSettings();
  } catch {
    // the first answer stands
  }
  stored = await takeUnsavedLanguage(stored);
  const settings = readSettings(stored);
  useSettingsStore.setState(settings);
  applyAppearance(settings);
}
