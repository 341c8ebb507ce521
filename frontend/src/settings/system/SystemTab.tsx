import { useTranslation } from 'react-i18next';
import { isCommandAvailable } from '../../lib/invoke';
import { AboutBox } from './AboutBox';
import { BackupsSection } from './BackupsSection';
import { DatabaseSection } from './DatabaseSection';
import { IntegrationsSection } from './IntegrationsSection';
import { UpdatesSection } from './UpdatesSection';

/** Updates, clean-up, backups, integrations and the about box; the local-only sections only where their commands are. */
export function SystemTab() {
  const { t } = useTranslation();
  return (
    <div className="flex flex-col gap-4" data-testid="system-tab">
      <h2 className="text-lg font-semibold">{t('settings.tabs.system')}</h2>
      <UpdatesSection />
      <DatabaseSection />
      {isCommandAvailable('restore_backup') && <BackupsSection />}
      {isCommandAvailable('set_api_credential') && <IntegrationsSection />}
      <AboutBox />
    </div>
  );
}
