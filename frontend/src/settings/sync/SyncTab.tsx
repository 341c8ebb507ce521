import { useTranslation } from 'react-i18next';
import { DeviceSync } from './DeviceSync';
import { PhonePairing } from './PhonePairing';

/** Devices: the device sync with another installation, then the phone pairing. */
export function SyncTab() {
  const { t } = useTranslation();
  return (
    <div className="flex flex-col gap-4" data-testid="sync-tab">
      <h2 className="text-lg font-semibold">{t('settings.tabs.sync')}</h2>
      <DeviceSync />
      <PhonePairing />
    </div>
  );
}
