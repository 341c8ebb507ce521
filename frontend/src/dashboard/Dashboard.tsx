import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Activity, Building2, CalendarClock, Inbox, Timer, type LucideIcon } from 'lucide-react';
import * as calendarApi from '../calendar/api';
import * as ticketsApi from '../tickets/api';
import * as timeApi from '../time/api';
import * as workspaceApi from '../workspace/api';
import { log } from '../lib/logger';
import { pageClock } from '../lib/page-clock';
import { actionLabel, entryWords, timeAgo } from '../activity/model';
import { useRefetchSubscription } from '../lib/refetch';
import { useTenantStore } from '../lib/tenant-store';
import type { ViewKey } from '../lib/views';
import { formatTimerClock } from '../time/format';
import { soonExpiring } from './model';

interface PanelState<T> {
  items: T[];
  failed: boolean;
  loaded: boolean;
}

/** One load of the dashboard: fails alone, can be repeated alone, and reloads when its data changed elsewhere. */
function usePanel<T>(load: () => Promise<T[] | null | undefined>, context: string, types: readonly string[]) {
  const [state, setState] = useState<PanelState<T>>({ items: [], failed: false, loaded: false });
  const latest = useRef(load);
  latest.current = load;
  const reload = useCallback(() => {
    setState((s) => ({ ...s, failed: false }));
    latest.current().then(
      (answer) => setState({ items: Array.isArray(answer) ? answer : [], failed: false, loaded: true }),
      (e) => {
        log.warn(context, e);
        setState({ items: [], failed: true, loaded: true });
      },
    );
  }, [context]);
  useEffect(() => reload(), [reload]);
  useRefetchSubscription(types, reload);
  return { ...state, reload };
}

function Figure({
  icon: Icon,
  label,
  value,
  accent,
  onClick,
  id,
}: {
  icon: LucideIcon;
  label: string;
  value: number;
  accent: boolean;
  onClick?: () => void;
  id: string;
}) {
  const body = (
    <>
      <Icon size={20} className={accent ? 'text-accent' : 'text-muted'} aria-hidden="true" />
      <span className="text-sm text-muted">{label}</span>
      <span className={`text-3xl font-semibold ${accent ? 'text-accent' : ''}`} data-dashboard-value="">
        {value}
      </span>
    </>
  );
  const cls = 'flex flex-col items-start gap-1 rounded-lg border bg-surface p-4 text-left';
  return onClick ? (
    <button type="button" className={`${cls} hover:border-accent`} onClick={onClick} data-dashboard-figure={id}>
      {body}
    </button>
  ) : (
    <div className={cls} data-dashboard-figure={id}>
      {body}
    </div>
  );
}

function Panel({
  title,
  id,
  failed,
  onRetry,
  onAll,
  children,
}: {
  title: string;
  id: string;
  failed: boolean;
  onRetry: () => void;
  onAll?: () => void;
  children: React.ReactNode;
}) {
  const { t } = useTranslation();
  return (
    <section className="rounded-lg border bg-surface p-4" data-dashboard-panel={id}>
      <div className="mb-2 flex items-center justify-between">
        <h2 className="font-medium">{title}</h2>
        {onAll && (
          <button type="button" className="text-xs text-accent hover:underline" onClick={onAll}>
            {t('dashboard.all')}
          </button>
        )}
      </div>
      {failed ? (
        <div className="flex items-center gap-3 text-sm">
          <span className="text-error">{t('dashboard.loadFailed')}</span>
          <button type="button" className="rounded border px-2 py-0.5 text-xs" onClick={onRetry}>
            {t('dashboard.retry')}
          </button>
        </div>
      ) : (
        children
      )}
    </section>
  );
}

const EXPIRY_DOT: Record<string, string> = { expired: 'bg-red-700', red: 'bg-red-400' };

/** The start page: four figures and the short lists behind them. */
// The entity types each panel shows, as `brisel:refetch` names them.
const TICKET_TYPES = ['ticket'];
const TIMER_TYPES = ['timer', 'time_entry'];
const EXPIRY_TYPES = ['license', 'contract', 'certificate', 'infrastructure', 'credential'];
const ACTIVITY_TYPES = ['activity', 'audit_log'];

export function Dashboard({
  onNavigate,
  onSelectTenant,
}: {
  onNavigate: (view: ViewKey) => void;
  onSelectTenant: (tenantId: string) => void;
}) {
  const { t, i18n } = useTranslation();
  const tenantCount = useTenantStore((s) => s.tenants.length);
  const tickets = usePanel(() => ticketsApi.getTickets(null, 'open'), 'load open tickets', TICKET_TYPES);
  const timers = usePanel(() => timeApi.getAllTimers(), 'load timers', TIMER_TYPES);
  const expiry = usePanel(() => calendarApi.getExpiryCalendar(false), 'load expiry calendar', EXPIRY_TYPES);
  const activity = usePanel(() => workspaceApi.getActivityFeed(10, 0, null), 'load activity feed', ACTIVITY_TYPES);

  const soon = soonExpiring(expiry.items);
  const now = pageClock.now();
  const anyRunning = timers.items.some((x) => x.is_running);

  return (
    <div className="space-y-4 p-6" data-testid="dashboard" data-view="empty">
      <h1 className="text-xl font-semibold">{t('dashboard.title')}</h1>
      <div className="grid grid-cols-2 gap-3 xl:grid-cols-4">
        <Figure id="tenants" icon={Building2} label={t('dashboard.tenants')} value={tenantCount} accent={false} />
        <Figure
          id="tickets"
          icon={Inbox}
          label={t('dashboard.open')}
          value={tickets.items.length}
          accent={tickets.items.length > 0}
          onClick={() => onNavigate('tickets')}
        />
        <Figure id="timers" icon={Timer} label={t('dashboard.activeTimers')} value={timers.items.length} accent={anyRunning} />
        <Figure
          id="expiry"
          icon={CalendarClock}
          label={t('dashboard.expiring')}
          value={soon.length}
          accent={soon.length > 0}
          onClick={() => onNavigate('calendar')}
        />
      </div>
      <div className="grid gap-3 lg:grid-cols-2">
        <Panel
          id="tickets"
          title={t('dashboard.open')}
          failed={tickets.failed}
          onRetry={tickets.reload}
          onAll={() => onNavigate('tickets')}
        >
          {tickets.items.length === 0 ? (
            <p className="text-sm text-muted">{t('dashboard.noOpenTickets')}</p>
          ) : (
            <ul className="space-y-1 text-sm">
              {tickets.items.slice(0, 5).map((ticket) => (
                <li key={ticket.id}>
                  <button
                    type="button"
                    className="w-full truncate text-left hover:text-accent"
                    onClick={() => onNavigate('tickets')}
                    data-dashboard-ticket={ticket.id}
                  >
                    {ticket.tenant_name ? `${ticket.tenant_name} — ` : ''}
                    {ticket.subject}
                  </button>
                </li>
              ))}
            </ul>
          )}
        </Panel>
        <Panel
          id="expiry"
          title={t('dashboard.expiring')}
          failed={expiry.failed}
          onRetry={expiry.reload}
          onAll={() => onNavigate('calendar')}
        >
          {soon.length === 0 ? (
            <p className="text-sm text-muted">{t('dashboard.nothingExpires')}</p>
          ) : (
            <ul className="space-y-1 text-sm">
              {soon.map((entry) => (
                <li key={`${entry.entity_type}-${entry.entity_id}`}>
                  <button
                    type="button"
                    className="flex w-full items-center gap-2 text-left hover:text-accent"
                    onClick={() => {
                      if (entry.tenant_id) onSelectTenant(entry.tenant_id);
                    }}
                    data-dashboard-expiry={entry.entity_id}
                  >
                    <span className={`h-2 w-2 shrink-0 rounded-full ${EXPIRY_DOT[entry.status] ?? 'bg-amber-500'}`} />
                    <span className="flex-1 truncate">{entry.name}</span>
                    <span className="text-xs text-muted">{t('dashboard.days', { days: entry.days_remaining })}</span>
                  </button>
                </li>
              ))}
            </ul>
          )}
        </Panel>
        {(timers.items.length > 0 || timers.failed) && (
          <Panel id="timers" title={t('dashboard.activeTimers')} failed={timers.failed} onRetry={timers.reload}>
            <ul className="space-y-1 text-sm">
              {timers.items.map((timer) => (
                <li key={timer.timer_id} className="flex items-center gap-2">
                  <span
                    className={`h-2 w-2 shrink-0 rounded-full ${timer.is_running ? 'animate-pulse bg-green-500' : 'bg-amber-500'}`}
                  />
                  <span className="flex-1 truncate">{timer.tenant_name || timer.task || t('dashboard.timer')}</span>
                  <span className="font-mono text-xs">{formatTimerClock(timer.elapsed_seconds)}</span>
                </li>
              ))}
            </ul>
          </Panel>
        )}
        <Panel
          id="activity"
          title={t('dashboard.recentActivity')}
          failed={activity.failed}
          onRetry={activity.reload}
          onAll={() => onNavigate('activity')}
        >
          <ul className="space-y-1 text-sm">
            {activity.items.slice(0, 8).map((entry, i) => (
              <li key={entry.id ?? i} className="flex items-center gap-2">
                <Activity size={12} className="shrink-0 text-muted" aria-hidden="true" />
                <span className="flex-1 truncate">
                  {entryWords(t, entry).name && <span>{entryWords(t, entry).name} </span>}
                  <span className="text-xs text-muted" data-testid="activity-action">
                    {actionLabel(t, entry.action)}
                  </span>
                </span>
                <span className="text-xs text-muted">{timeAgo(t, entry.created_at, now, i18n.language, entry.time_ago)}</span>
              </li>
            ))}
          </ul>
        </Panel>
      </div>
    </div>
  );
}

export default Dashboard;
