import { useCallback, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Database } from 'lucide-react';
import { errorText } from '../../i18n/user-error';
import { log } from '../../lib/logger';
import { toast } from '../../lib/toast';
import { getDbStats, vacuumDatabase, type DbStats } from '../api';
import { SecurityBox, secondaryButton } from '../security/ui';
import { hintKey, sizeText } from './rules';

export function DatabaseSection() {
  const { t, i18n } = useTranslation();
  const [busy, setBusy] = useState(false);
  const [stats, setStats] = useState<DbStats | null>(null);

  const loadStats = useCallback(async () => {
    try {
      setStats(await getDbStats());
    } catch (failure) {
      log.warn('database stats', failure);
    }
  }, []);

  useEffect(() => {
    void loadStats();
  }, [loadStats]);

  const run = async () => {
    setBusy(true);
    try {
      toast('success', await vacuumDatabase());
    } catch (failure) {
      toast('error', errorText(failure));
    } finally {
      setBusy(false);
      void loadStats();
    }
  };
  return (
    <SecurityBox title={t('settings.system.database')} testId="system-database">
      {stats && (
        <dl className="mb-3 grid grid-cols-2 gap-x-4 gap-y-1 text-sm" data-testid="db-stats">
          <dt className="text-muted">{t('settings.system.dbSize')}</dt>
          <dd data-testid="db-size">{sizeText(stats.size_bytes)}</dd>
          <dt className="text-muted">{t('settings.system.dbEntries')}</dt>
          <dd data-testid="db-entries">{stats.total_entries.toLocaleString(i18n.language)}</dd>
          <dt className="text-muted">{t('settings.system.dbTrash')}</dt>
          <dd>{stats.trash_entries.toLocaleString(i18n.language)}</dd>
          <dt className="text-muted">{t('settings.system.dbAudit')}</dt>
          <dd>{stats.audit_entries.toLocaleString(i18n.language)}</dd>
          <dt className="text-muted">{t('settings.system.dbState')}</dt>
          <dd data-testid="db-hint">{hintKey(stats.fragmentation_hint) ? t(`settings.system.dbHints.${hintKey(stats.fragmentation_hint)}`) : stats.fragmentation_hint}</dd>
        </dl>
      )}
      <button type="button" className={`${secondaryButton} w-full`} disabled={busy} onClick={() => void run()}>
        <Database size={16} aria-hidden="true" /> {t('settings.system.vacuum')}
      </button>
      <p className="mt-2 text-xs text-muted">{t('settings.system.vacuumHint')}</p>
    </SecurityBox>
  );
}

