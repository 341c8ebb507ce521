import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useSettingsStore } from '../lib/settings-store';
import { SettingRow } from './DisplayTab';
import { SettingSwitch } from './SettingSwitch';

/** The number a text starts with ("7 €" → 7), or 0 when it starts with none. */
export function leadingNumber(text: string): number {
  const n = parseFloat(text);
  return Number.isFinite(n) ? n : 0;
}

const field = 'w-24 rounded border border-line bg-surface px-2 py-1 text-right text-sm outline-none focus:border-accent';

/** A decimal field that keeps what the user typed and stores the number it starts with. */
function RateField({ value, onChange, label }: { value: number; onChange: (n: number) => void; label: string }) {
  const [text, setText] = useState(String(value));
  return (
    <input
      className={field}
      inputMode="decimal"
      aria-label={label}
      value={text}
      onChange={(e) => {
        setText(e.target.value);
        onChange(leadingNumber(e.target.value));
      }}
    />
  );
}

export function TimeTab() {
  const { t } = useTranslation();
  const s = useSettingsStore();
  return (
    <div data-testid="time-tab">
      <SettingRow
        label={t('settings.time.assignOnStart')}
        hint={
          <p className="text-xs text-muted" data-testid="assign-hint">
            {s.timerAssignOnStart ? t('settings.time.assignOnStartOn') : t('settings.time.assignOnStartOff')}
          </p>
        }
      >
        <SettingSwitch
          checked={s.timerAssignOnStart}
          onToggle={s.toggleTimerAssignOnStart}
          label={t('settings.time.assignOnStart')}
        />
      </SettingRow>
      <SettingRow label={t('settings.time.currency')}>
        <input
          className="w-16 rounded border border-line bg-surface px-2 py-1 text-center text-sm outline-none focus:border-accent"
          aria-label={t('settings.time.currency')}
          maxLength={8}
          value={s.currency}
          onChange={(e) => s.setCurrency(e.target.value)}
        />
      </SettingRow>
      <SettingRow label={t('settings.time.hourlyRate')}>
        <RateField value={s.globalHourlyRate} onChange={s.setGlobalHourlyRate} label={t('settings.time.hourlyRate')} />
        <span className="text-sm text-muted">{s.currency}/h</span>
      </SettingRow>
      <SettingRow
        label={t('settings.time.vatRate')}
        hint={<p className="text-xs text-muted">{t('settings.time.vatHint')}</p>}
      >
        <RateField value={s.globalVatRate} onChange={s.setGlobalVatRate} label={t('settings.time.vatRate')} />
        <span className="text-sm text-muted">%</span>
      </SettingRow>
    </div>
  );
}
