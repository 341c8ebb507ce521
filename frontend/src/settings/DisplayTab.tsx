import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { Monitor, Moon, Sun } from 'lucide-react';
import { useSettingsStore, type FontSize, type Theme } from '../lib/settings-store';
import { SettingSwitch } from './SettingSwitch';

export function SettingRow({ label, children, hint }: { label: string; children: ReactNode; hint?: ReactNode }) {
  return (
    <div className="flex flex-col gap-1 border-b border-line py-3 last:border-b-0" data-setting-row={label}>
      <div className="flex items-center justify-between gap-4">
        <span className="text-sm font-medium">{label}</span>
        <div className="flex items-center gap-2">{children}</div>
      </div>
      {hint}
    </div>
  );
}

/** One button of a row's choices; the chosen one is highlighted. */
export function Choice({ active, onClick, label, children }: {
  active: boolean; onClick: () => void; label?: string; children: ReactNode;
}) {
  return (
    <button
      type="button"
      aria-pressed={active}
      aria-label={label}
      title={label}
      onClick={onClick}
      className={`flex min-w-[2.5rem] items-center justify-center rounded border px-2 py-1 text-sm ${
        active ? 'border-accent bg-accent text-white' : 'border-line hover:border-accent'
      }`}
    >
      {children}
    </button>
  );
}

const THEMES: ReadonlyArray<{ value: Theme; label: string; icon: typeof Sun }> = [
  { value: 'light', label: 'settings.display.light', icon: Sun },
  { value: 'dark', label: 'settings.display.dark', icon: Moon },
  { value: 'system', label: 'settings.display.system', icon: Monitor },
];
const FONT_SIZES: ReadonlyArray<{ value: FontSize; text: string }> = [
  { value: 'normal', text: 'A' },
  { value: 'large', text: 'A+' },
  { value: 'xlarge', text: 'A++' },
];
const EXPIRY_DAYS = [30, 60, 90, 120] as const;
const LANGUAGES = [
  { value: 'de', text: 'DE' },
  { value: 'en', text: 'EN' },
] as const;

export function DisplayTab() {
  const { t, i18n } = useTranslation();
  const s = useSettingsStore();
  return (
    <div data-testid="display-tab">
      <SettingRow label={t('settings.display.theme')}>
        {THEMES.map(({ value, label, icon: Icon }) => (
          <Choice key={value} active={s.theme === value} onClick={() => s.setTheme(value)} label={t(label)}>
            <Icon size={16} aria-hidden="true" />
          </Choice>
        ))}
      </SettingRow>
      <SettingRow label={t('settings.display.fontSize')}>
        {FONT_SIZES.map(({ value, text }) => (
          <Choice key={value} active={s.fontSize === value} onClick={() => s.setFontSize(value)}>
            {text}
          </Choice>
        ))}
      </SettingRow>
      <SettingRow label={t('settings.display.highContrast')}>
        <SettingSwitch checked={s.highContrast} onToggle={s.toggleHighContrast} label={t('settings.display.highContrast')} />
      </SettingRow>
      <SettingRow label={t('settings.display.expiryDays')}>
        {EXPIRY_DAYS.map((days) => (
          <Choice key={days} active={s.expiryWarningDays === days} onClick={() => s.setExpiryWarningDays(days)}>
            {days}d
          </Choice>
        ))}
      </SettingRow>
      <SettingRow label={t('settings.display.glossary')}>
        <SettingSwitch checked={s.glossaryEnabled} onToggle={s.toggleGlossary} label={t('settings.display.glossary')} />
      </SettingRow>
      <SettingRow label={t('settings.display.trashInCalendar')}>
        <SettingSwitch
          checked={s.showTrashInCalendar}
          onToggle={s.toggleTrashInCalendar}
          label={t('settings.display.trashInCalendar')}
        />
      </SettingRow>
      <SettingRow label={t('common.language')}>
        {LANGUAGES.map(({ value, text }) => (
          <Choice
            key={value}
            active={s.language === value}
            onClick={() => {
              void i18n.changeLanguage(value);
              s.setLanguage(value);
            }}
          >
            {text}
          </Choice>
        ))}
      </SettingRow>
    </div>
  );
}
