import { useTranslation } from 'react-i18next';
import { Lock } from 'lucide-react';
import { useAuthStore } from '../../lib/auth-store';
import { BiometricBox } from './BiometricBox';
import { MasterPasswordBox } from './MasterPasswordBox';
import { RecoveryKeyBox } from './RecoveryKeyBox';
import { TwoFactorBox } from './TwoFactorBox';
import { YubikeyBox } from './YubikeyBox';
import { secondaryButton } from './ui';

export function SecurityTab() {
  const { t } = useTranslation();
  return (
    <div className="flex flex-col gap-4" data-testid="security-tab">
      <h2 className="text-lg font-semibold">{t('settings.security.title')}</h2>
      <MasterPasswordBox />
      <RecoveryKeyBox />
      <TwoFactorBox />
      <YubikeyBox />
      <BiometricBox />
      <button type="button" className={`${secondaryButton} w-full`} onClick={() => void useAuthStore.getState().lock()}>
        <Lock size={16} aria-hidden="true" /> {t('settings.security.lockNow')}
      </button>
    </div>
  );
}
