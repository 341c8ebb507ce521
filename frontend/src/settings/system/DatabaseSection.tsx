import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Database } from 'lucide-react';
import { errorText } from '../../i18n/user-error';
import { toast } from '../../lib/toast';
import { vacuumDatabase } from '../api';
import { SecurityBox, secondaryButton } from '../security/ui';

export function DatabaseSection() {
  const { t } = useTranslation();
  const [busy, setBusy] = useState(false);
  const run = async () => {
    setBusy(true);
    try {
      toast('success', await vacuumDatabase());
    } catch (failure) {
      toast('error', errorText(failure));
    } finally {
      setBusy(false);
    }
  };
  return (
    <SecurityBox title={t('settings.system.database')} testId="system-database">
      <button type="button" className={`${secondaryButton} w-full`} disabled={busy} onClick={() => void run()}>
        <Database size={16} aria-hidden="true" /> {t('settings.system.vacuum')}
      </button>
      <p className="mt-2 text-xs text-muted">{t('settings.system.vacuumHint')}</p>
    </SecurityBox>
  );
}
