import { useEffect, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { Activity, AlertTriangle, Clock, Copy, Download, Eye, Key, Pencil, Trash2, Undo2, Upload } from 'lucide-react';
import * as api from './api';
import { log } from '../lib/logger';
import { pageClock } from '../lib/page-clock';
import { formatDate } from '../lib/times';
import { actionLabel, entityTypeLabel, timeAgo } from '../activity/model';
import { TENANT_FEED_LIMIT, groupByDate } from './model';
import { VirtualChildren } from '../components/record';

const ICONS: Record<string, ReactNode> = {
  revealed: <Eye size={14} />,
  copied: <Copy size={14} />,
  created: <Key size={14} />,
  updated: <Pencil size={14} />,
  deleted: <Trash2 size={14} />,
  exported: <Download size={14} />,
  imported: <Upload size={14} />,
  timer_started: <Clock size={14} />,
  timer_stopped: <Clock size={14} />,
  restored: <Undo2 size={14} />,
  permanently_deleted: <AlertTriangle size={14} />,
  uploaded: <Activity size={14} />,
  login: <Key size={14} />,
};

/** The tenant's access trail; `onCount` hears how many entries it shows. */
export function ActivitySection({ tenantId, onCount }: { tenantId: string; onCount?: (count: number) => void }) {
  const { t, i18n } = useTranslation();
  const [entries, setEntries] = useState<api.ActivityEntry[] | null>(null);

  useEffect(() => {
    let alive = true;
    api.getActivityFeed(TENANT_FEED_LIMIT, 0, tenantId).then(
      (list) => {
        if (!alive) return;
        const shown = Array.isArray(list) ? list : [];
        setEntries(shown);
        onCount?.(shown.length);
      },
      (e) => {
        log.warn('activity feed', e);
        if (alive) setEntries([]);
      },
    );
    return () => {
      alive = false;
    };
    // onCount is a notification only; a new function each render must not reload.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [tenantId]);

  if (entries === null) return <p className="text-sm text-muted">{t('common.loading')}</p>;
  if (entries.length === 0) return <p className="text-sm text-muted">{t('activity.empty')}</p>;
  const now = pageClock.now();

  return (
    <div data-testid="activity-section">
      <h2 className="mb-2 font-semibold">
        {t('activity.title')} ({entries.length})
      </h2>
      {groupByDate(entries).map((group, gi) => (
        <section key={`${group.date}-${gi}`} data-activity-date={group.date}>
          <h3 className="sticky top-0 bg-bg py-1 text-xs font-semibold text-muted">{formatDate(group.date, i18n.language)}</h3>
          <VirtualChildren estimateSize={32}>
            <ol className="border-l border-line pl-3">
              {group.entries.map((entry, i) => {
                return (
                  <li key={entry.id ?? i} className="flex items-center gap-2 py-1 text-sm" data-activity-action={entry.action}>
                    <span className="text-muted" aria-hidden="true">{ICONS[entry.action] ?? <Activity size={14} />}</span>
                    <span className="font-semibold">{actionLabel(t, entry.action)}</span>
                    <span className="text-muted">{entityTypeLabel(t, entry.entity_type)}</span>
                    {entry.entity_name && <span>· {entry.entity_name}</span>}
                    <span className="ml-auto text-xs text-muted">{timeAgo(t, entry.created_at, now, i18n.language, entry.time_ago)}</span>
                  </li>
                );
              })}
            </ol>
          </VirtualChildren>
        </section>
      ))}
    </div>
  );
}
