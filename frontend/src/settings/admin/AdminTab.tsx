import { useTranslation } from 'react-i18next';
import { useConnectionStore } from '../../lib/connection-store';
import { ApiTokens } from './ApiTokens';
import { TeamUsers } from './TeamUsers';

/** The team's administration, for a server-mode administrator only: users, then API tokens. */
export function AdminTab() {
  const { t } = useTranslation();
  const allowed = useConnectionStore((s) => s.isServerMode() && s.userRole === 'admin');
  if (!allowed) return null;
  return (
    <div className="flex flex-col gap-6" data-testid="admin-tab">
      <h2 className="text-lg font-semibold">{t('settings.tabs.admin')}</h2>
      <TeamUsers />
      <ApiTokens />
    </div>
  );
}
