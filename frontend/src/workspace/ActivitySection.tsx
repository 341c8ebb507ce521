import { useEffect, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { Activity, AlertTriangle, Clock, Copy, Download, Key, Pencil, Trash2, Undo2, Upload } from 'lucide-react';
import * as api from './api';
import { log } from '../lib/logger';
import { parseTime } from '../lib/times';
import { groupByDate } from './model';

const ACTIONS: Record<string, { label?: string; icon: ReactNode }> = {
  copied: { label: 'activity.actions.copied', icon: <Copy size={14} /> },
  created: { label: 'activity.actions.created', icon: <Key size={14} /> },
  updated: { label: 'activity.actions.updated', icon: <Pencil size={14} /> },
  deleted: { label: 'activity.actions.deleted', icon: <Trash2 size={14} /> },
  exported: { label: 'activity.actions.exported', icon: <Download size={14} /> },
  imported: { label: 'activity.actions.imported', icon: <Upload size={14} /> },
  timer_started: { label: 'activity.actions.timer_started', icon: <Clock size={14} /> },
  timer_stopped: { label: 'activity.actions.timer_stopped', icon: <Clock size={14} /> },
  restored: { label: 'activity.actions.restored', icon: <Undo2 size={14} /> },
  permanently_deleted: { label: 'activity.actions.permanently_deleted', icon: <AlertTriangle size={14} /> },
  uploaded: { label: 'activity.actions.uploaded', icon: <Activity size={14} /> },
  login: { icon: <Key size={14} /> },
};

function dayHeading(date: string): string {
  const at = parseTime(date);
  return at === null ? date : new Date(at).toLocaleDateString(undefined, { timeZone: 'UTC' });
}

export function ActivitySection({ tenantId }: { tenantId: string }) {
  const { t } = useTranslation();
  const [entries, setEntries] = useState<api.ActivityEntry[] | null>(null);

  useEffect(() => {
    let alive = true;
    api.getActivityFeed(100, 0, tenantId).then(
      (list) => alive && setEntries(Array.isArray(list) ? list : []),
      (e) => {
        log.warn('activity feed', e);
        if (alive) setEntries([]);
      },
    );
    return () => {
      alive = false;
    };
  }, [tenantId]);

  if (entries === null) return <p className="text-sm text-muted">{t('common.loading')}</p>;
  if (entries.length === 0) return <p className="text-sm text-muted">{t('activity.empty')}</p>;

  return (
    <div data-testid="activity-section">
      <h2 className="mb-2 font-semibold">
        {t('activity.title')} ({entries.length})
      </h2>
      {groupByDate(entries).map((group, gi) => (
        <section key={`${group.date}-${gi}`} data-activity-date={group.date}>
          <h3 className="sticky top-0 bg-bg py-1 text-xs font-semibold text-muted">{dayHeading(group.date)}</h3>
          <ol className="border-l border-line pl-3">
            {group.entries.map((entry, i) => {
              const known = ACTIONS[entry.action];
              return (
                <li key={entry.id ?? i} className="flex items-center gap-2 py-1 text-sm" data-activity-action={entry.action}>
                  <span className="text-muted" aria-hidden="true">{known?.icon ?? <Activity size={14} />}</span>
                  <span className="font-semibold">{known?.label ? t(known.label) : entry.action}</span>
                  <span className="text-muted">{entry.entity_type}</span>
                  {entry.entity_name && <span>· {entry.entity_name}</span>}
                  <span className="ml-auto text-xs text-muted">{entry.time_ago}</span>
                </li>
              );
            })}
          </ol>
        </section>
      ))}
    </div>
  );
}
