import { useTranslation } from 'react-i18next';
import { useConnectionStore } from '../../lib/connection-store';
import { ApiTokens } from './ApiTokens';
import { LocalTeam } from './LocalTeam';
import { TeamUsers } from './TeamUsers';

/**
 * The team's administration: in server mode, for an administrator only, the
 * server's users and API tokens; in local mode the open vault's own team
 * users and roles.
 */
export function AdminTab() {
  const { t } = useTranslation();
  const serverMode = useConnectionStore((s) => s.isServerMode());
  const allowed = useConnectionStore((s) => s.isServerMode() && s.userRole === 'admin');
  if (!serverMode)
    return (
      <div className="flex flex-col gap-6" data-testid="admin-tab">
        <h2 className="text-lg font-semibold">{t('settings.tabs.admin')}</h2>
        <LocalTeam />
      </div>
    );
  if (!allowed) return null;
  return (
    <div className="flex flex-col gap-6" data-testid="admin-tab">
      <h2 className="text-lg font-semibold">{t('settings.tabs.admin')}</h2>
      <TeamUsers />
      <ApiTokens />
    </div>
  );
}
