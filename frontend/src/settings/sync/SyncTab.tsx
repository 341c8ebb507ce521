import { useTranslation } from 'react-i18next';
import { PhonePairing } from './PhonePairing';

/** Devices: the device sync's panel joins above the phone pairing when it is built. */
export function SyncTab() {
  const { t } = useTranslation();
  return (
    <div className="flex flex-col gap-4" data-testid="sync-tab">
      <h2 className="text-lg font-semibold">{t('settings.tabs.sync')}</h2>
      <PhonePairing />
    </div>
  );
}
