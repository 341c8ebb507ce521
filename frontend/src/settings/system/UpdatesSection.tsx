import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { errorText } from '../../i18n/user-error';
import { toast } from '../../lib/toast';
import { checkForAppUpdate } from '../../updater/updater';
import { useInlineText } from '../inline-text';
import { SettingSwitch } from '../SettingSwitch';
import { useSettingsStore } from '../../lib/settings-store';
import { SecurityBox, secondaryButton } from '../security/ui';

const TEXT = {
  de: {
    check: 'Jetzt auf Updates prüfen',
    checking: 'Prüfe...',
    available: 'Update verfügbar: v',
    upToDate: 'BRISEL ist auf dem neuesten Stand.',
    failed: 'Update-Prüfung fehlgeschlagen: ',
  },
  en: {
    check: 'Check for updates now',
    checking: 'Checking...',
    available: 'Update available: v',
    upToDate: 'BRISEL is up to date.',
    failed: 'Update check failed: ',
  },
};

export function UpdatesSection() {
  const { t } = useTranslation();
  const x = useInlineText(TEXT);
  const s = useSettingsStore();
  const [checking, setChecking] = useState(false);

  const check = async () => {
    setChecking(true);
    try {
      const info = await checkForAppUpdate();
      if (info.available) toast('info', x.available + info.latest_version);
      else toast('success', x.upToDate);
    } catch (failure) {
      toast('error', x.failed + errorText(failure));
    } finally {
      setChecking(false);
    }
  };

  return (
    <SecurityBox title={t('settings.system.updates')} testId="system-updates">
      <div className="flex flex-col gap-3">
        <div className="flex items-center justify-between gap-2">
          <span className="text-sm">{t('settings.system.checkOnStart')}</span>
          <SettingSwitch checked={s.checkUpdatesOnStart} onToggle={s.toggleCheckUpdatesOnStart} label={t('settings.system.checkOnStart')} />
        </div>
        <div className="flex items-center justify-between gap-2">
          <div>
            <p className="text-sm">{t('settings.system.autoInstall')}</p>
            <p className="text-xs text-muted">{s.autoInstallUpdates ? t('settings.system.autoInstallOn') : t('settings.system.autoInstallOff')}</p>
          </div>
          <SettingSwitch checked={s.autoInstallUpdates} onToggle={s.toggleAutoInstallUpdates} label={t('settings.system.autoInstall')} />
        </div>
        <button type="button" className={secondaryButton} disabled={checking} onClick={() => void check()}>
          {checking ? x.checking : x.check}
        </button>
      </div>
    </SecurityBox>
  );
}
