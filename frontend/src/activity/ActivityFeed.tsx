import { useEffect, useRef, useState, type ComponentType } from 'react';
import { useTranslation } from 'react-i18next';
import { Clock, Copy, Download, Eye, Lock, LogIn, Pencil, Plus, Trash2, Upload } from 'lucide-react';
import * as api from '../workspace/api';
import { log } from '../lib/logger';
import { pageClock } from '../lib/page-clock';
import { formatDate } from '../lib/times';
import { useRefetchSubscription } from '../lib/refetch';
import { FEED_PAGE, dayHeading, entryWords, groupByDate, timeAgo } from './model';
import { VirtualChildren } from '../components/record';

// The audit trail of the whole vault as a feed: newest first, grouped by day,
// fetched a page at a time.

const ICONS: Record<string, ComponentType<{ size?: number }>> = {
  revealed: Eye,
  copied: Copy,
  created: Plus,
  updated: Pencil,
  deleted: Trash2,
  exported: Download,
  imported: Upload,
  login: LogIn,
  lock: Lock,
  timer_started: Clock,
  timer_stopped: Clock,
};

const ACTIVITY_TYPES = ['activity', 'audit_log'];

const DAY_MS = 86_400_000;

// Draws the feed again when the page clock passes a UTC midnight: a feed left
// open overnight would still head the evening's entries "Heute".
function useRedrawAtMidnight(): void {
  const [day, setDay] = useState(0);
  useEffect(() => {
    const handle = pageClock.set(() => setDay(day + 1), DAY_MS - (pageClock.now() % DAY_MS));
    return () => pageClock.clear(handle);
  }, [day]);
}

export function ActivityFeed() {
  const { t, i18n } = useTranslation();
  const [entries, setEntries] = useState<api.ActivityEntry[]>([]);
  const [more, setMore] = useState(false);
  const [loading, setLoading] = useState(false);
  const alive = useRef(true);
  useRedrawAtMidnight();

  const loadFirst = () =>
    api.getActivityFeed(FEED_PAGE, 0, null).then(
      (page) => {
        if (!alive.current) return;
        const list = Array.isArray(page) ? page : [];
        setEntries(list);
        setMore(list.length === FEED_PAGE);
      },
      (e) => log.warn('load activity feed', e),
    );

  useEffect(() => {
    alive.current = true;
    void loadFirst();
    return () => {
      alive.current = false;
    };
  }, []);
  // A change elsewhere starts the feed again from its newest page.
  useRefetchSubscription(ACTIVITY_TYPES, () => void loadFirst());

  const loadMore = async () => {
    setLoading(true);
    try {
      const page = await api.getActivityFeed(FEED_PAGE, entries.length, null);
      if (!alive.current) return;
      const list = Array.isArray(page) ? page : [];
      setEntries((held) => [...held, ...list]);
      setMore(list.length === FEED_PAGE);
    } catch (e) {
      log.warn('load more activity', e);
    } finally {
      if (alive.current) setLoading(false);
    }
  };

  const now = pageClock.now();
  return (
    <div className="mx-auto max-w-3xl p-6" data-view="activity" data-testid="activity-feed">
      <h1 className="mb-4 text-xl font-semibold">{t('activity.title')}</h1>
      {entries.length === 0 ? (
        <p className="text-sm text-muted" data-testid="activity-empty">
          {t('activity.feedEmpty')}
        </p>
      ) : (
        groupByDate(entries).map((group) => {
          const heading = dayHeading(group.date, now);
          return (
            <section key={group.date} className="mb-4" data-activity-day={group.date}>
              <h2 className="mb-1 text-xs font-semibold uppercase text-muted">
                {'key' in heading ? t(`activity.${heading.key}`) : formatDate(heading.text, i18n.language)}
              </h2>
              <VirtualChildren estimateSize={36}>
                <ol className="flex flex-col">
                  {group.entries.map((entry, i) => {
                    const Icon = ICONS[entry.action] ?? ICONS.created;
                    const words = entryWords(t, entry);
                    return (
                      <li
                        key={`${entry.created_at}-${i}`}
                        className="flex items-center gap-2 border-b border-line py-1.5 text-sm"
                        data-activity-action={entry.action}
                      >
                        <span className="text-muted" aria-hidden="true">
                          <Icon size={14} />
                        </span>
                        <span className="min-w-0 flex-1 truncate">
                          <span className="font-medium">{words.name}</span>{' '}
                          <span className="text-muted">{words.action}</span>
                        </span>
                        <span className="shrink-0 text-xs text-muted">
                          {timeAgo(t, entry.created_at, now, i18n.language, entry.time_ago)}
                        </span>
                      </li>
                    );
                  })}
                </ol>
              </VirtualChildren>
            </section>
          );
        })
      )}
      {more && entries.length > 0 && (
        <button
          type="button"
          disabled={loading}
          onClick={() => void loadMore()}
          className="mt-2 rounded border border-line px-3 py-1 text-sm hover:bg-sidebar disabled:opacity-60"
        >
          {t('activity.loadMore')}
        </button>
      )}
    </div>
  );
}

export default ActivityFeed;
