import { useTranslation } from 'react-i18next';
import { Activity, BookOpen, Brain, Calendar, Download, LayoutDashboard, Settings, Ticket, Trash2 } from 'lucide-react';
import type { ComponentType } from 'react';
import { isServerModeActive } from '../lib/connection-store';
import type { ViewKey } from '../lib/views';

export interface Badges {
  insights: number;
  calendar: number;
  tickets: number;
}

type Entry = { key: ViewKey; label: string; icon: ComponentType<{ size?: number }>; badge?: keyof Badges };

const ENTRIES: Entry[] = [
  { key: 'empty', label: 'dashboard.title', icon: LayoutDashboard },
  { key: 'tickets', label: 'tickets.title', icon: Ticket, badge: 'tickets' },
  { key: 'trash', label: 'trash.title', icon: Trash2 },
  { key: 'calendar', label: 'calendar.title', icon: Calendar, badge: 'calendar' },
  { key: 'activity', label: 'activity.title', icon: Activity },
  { key: 'import', label: 'common.import', icon: Download },
  { key: 'insights', label: 'insights.title', icon: Brain, badge: 'insights' },
  { key: 'handbook', label: 'handbook.title', icon: BookOpen },
];

function ToolButton({ active, label, pulse, onClick, children }: {
  active: boolean; label: string; pulse?: boolean; onClick: () => void; children: React.ReactNode;
}) {
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      aria-current={active ? 'page' : undefined}
      onClick={onClick}
      className={`rounded p-2 ${active ? 'bg-accent-light text-accent' : 'text-muted hover:text-fg'} ${pulse ? 'animate-pulse' : ''}`}
    >
      {children}
    </button>
  );
}

export function ViewToolbar({ view, badges, navigate }: { view: ViewKey; badges: Badges; navigate: (v: ViewKey) => void }) {
  const { t } = useTranslation();
  const entries = ENTRIES.filter((e) => e.key !== 'import' || !isServerModeActive());
  return (
    <div className="flex flex-wrap items-center gap-1 border-t p-2" data-testid="view-toolbar">
      {entries.map(({ key, label, icon: Icon, badge }) => (
        <ToolButton key={key} active={view === key} label={t(label)} pulse={badge ? badges[badge] > 0 : false} onClick={() => navigate(key)}>
          <Icon size={18} />
        </ToolButton>
      ))}
      <div className="flex-1" />
      <ToolButton active={view === 'settings'} label={t('settings.title')} onClick={() => navigate('settings')}>
        <Settings size={18} />
      </ToolButton>
    </div>
  );
}

export function MobileNavigation({ view, navigate, openTickets }: { view: ViewKey; navigate: (v: ViewKey) => void; openTickets: number }) {
  const { t } = useTranslation();
  const entries: { key: ViewKey; label: string; icon: ComponentType<{ size?: number }> }[] = [
    { key: 'empty', label: 'dashboard.title', icon: LayoutDashboard },
    { key: 'tickets', label: 'tickets.title', icon: Ticket },
    { key: 'calendar', label: 'calendar.title', icon: Calendar },
    { key: 'settings', label: 'settings.title', icon: Settings },
  ];
  return (
    <nav className="fixed inset-x-0 bottom-0 flex justify-around border-t bg-surface md:hidden" data-testid="mobile-nav">
      {entries.map(({ key, label, icon: Icon }) => {
        const active = view === key || (key === 'empty' && view === 'tenant');
        return (
          <button
            key={key}
            type="button"
            onClick={() => navigate(key)}
            className={`relative flex min-h-12 min-w-16 flex-col items-center justify-center text-xs ${active ? 'text-accent' : 'text-muted'}`}
          >
            <Icon size={20} />
            {t(label)}
            {key === 'tickets' && openTickets > 0 && (
              <span className="absolute right-2 top-1 rounded-full bg-error px-1 text-[10px] text-white">
                {openTickets > 9 ? '9+' : openTickets}
              </span>
            )}
          </button>
        );
      })}
    </nav>
  );
}
