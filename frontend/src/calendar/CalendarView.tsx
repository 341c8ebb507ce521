import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import {
  AlertTriangle,
  BellOff,
  Calendar,
  CheckCircle2,
  Clock,
  Download,
  Globe,
  Key,
  Lock,
  MoreVertical,
  ScrollText,
  Server,
  Shield,
  Trash2,
  XCircle,
  type LucideIcon,
} from 'lucide-react';
import * as api from './api';
import { isCommandAvailable } from '../lib/invoke';
import { log } from '../lib/logger';
import { pageClock } from '../lib/page-clock';
import { toast } from '../lib/toast';
import { useRefetchSubscription } from '../lib/refetch';
import { VirtualChildren, toastQueued } from '../components/record';
import { useSettingsStore } from '../lib/settings-store';
import { SECTION_OF_TYPE, TYPE_FILTERS, calendarGroups, snoozeKey, snoozeMap, utcToday, type CalendarRow, type SnoozeMap, type TypeFilter } from './model';

// What the calendar lists, as `brisel:refetch` names it; the snoozes are its own.
const CALENDAR_TYPES = ['license', 'contract', 'certificate', 'infrastructure', 'credential', 'snooze'];

// The expiry calendar of all tenants: grouped by month, filtered by type,
// with a snooze menu per entry and the export as an ICS file.

const STATUS_MARKS: Record<string, { icon: LucideIcon; color: string }> = {
  green: { icon: CheckCircle2, color: 'var(--color-success)' },
  yellow: { icon: Clock, color: 'var(--color-warning)' },
  red: { icon: AlertTriangle, color: 'var(--color-error)' },
  expired: { icon: XCircle, color: 'var(--color-error)' },
};

const TYPE_ICONS: Record<string, LucideIcon> = {
  shield: Shield,
  scroll: ScrollText,
  globe: Globe,
  server: Server,
  lock: Lock,
  key: Key,
  trash: Trash2,
};

const SNOOZE_DAYS = [10, 30, 60] as const;

export interface CalendarViewProps {
  onNavigate?: (tenantId: string, section: string) => void;
}

function SnoozeMenu({
  snoozed,
  onSnooze,
  onUnsnooze,
  onClose,
  anchor,
}: {
  snoozed: boolean;
  onSnooze: (days: number | 'permanent') => void;
  onUnsnooze: () => void;
  onClose: () => void;
  anchor: React.RefObject<HTMLElement | null>;
}) {
  const { t } = useTranslation();
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const down = (e: MouseEvent) => {
      const target = e.target as Node;
      if (ref.current?.contains(target) || anchor.current?.contains(target)) return;
      onClose();
    };
    document.addEventListener('mousedown', down);
    return () => document.removeEventListener('mousedown', down);
  }, [onClose, anchor]);
  const item = 'block w-full px-3 py-1.5 text-left text-sm hover:bg-sidebar';
  return (
    <div ref={ref} role="menu" className="absolute right-0 top-full z-20 mt-1 min-w-48 rounded border border-line bg-surface py-1 shadow-lg">
      {snoozed ? (
        <button type="button" role="menuitem" className={item} onClick={onUnsnooze}>
          {t('calendar.unsnooze')}
        </button>
      ) : (
        <>
          {SNOOZE_DAYS.map((days) => (
            <button key={days} type="button" role="menuitem" className={item} onClick={() => onSnooze(days)}>
              {t('calendar.ignoreForDays', { label: t('calendar.snoozeDays', { count: days }) })}
            </button>
          ))}
          <button type="button" role="menuitem" className={item} onClick={() => onSnooze('permanent')}>
            {t('calendar.ignorePermanent')}
          </button>
        </>
      )}
    </div>
  );
}

function EntryRow({
  row,
  menuOpen,
  onToggleMenu,
  onCloseMenu,
  onSnooze,
  onUnsnooze,
  onOpen,
  clickable,
}: {
  row: CalendarRow;
  menuOpen: boolean;
  onToggleMenu: () => void;
  onCloseMenu: () => void;
  onSnooze: (days: number | 'permanent') => void;
  onUnsnooze: () => void;
  onOpen: () => void;
  clickable: boolean;
}) {
  const { t } = useTranslation();
  const { entry, snoozed } = row;
  const mark = STATUS_MARKS[entry.status];
  const MarkIcon = mark?.icon ?? CheckCircle2;
  const color = snoozed ? 'var(--color-muted, #888)' : mark?.color;
  const TypeIcon = TYPE_ICONS[entry.icon_hint] ?? Shield;
  const button = useRef<HTMLButtonElement>(null);
  const days = entry.days_remaining;
  // The row is faded when snoozed; its menu is drawn outside the faded part.
  return (
    <li
      className={`relative flex items-center gap-3 rounded-lg border border-line bg-surface px-3 py-2 ${clickable ? 'cursor-pointer hover:bg-sidebar' : ''}`}
      data-calendar-entry={`${entry.entity_type}_${entry.entity_id}`}
      data-snoozed={snoozed ? 'true' : 'false'}
      onClick={onOpen}
    >
      <div className="flex min-w-0 flex-1 items-center gap-3" style={snoozed ? { opacity: 0.4 } : undefined} data-row-body>
        <MarkIcon size={16} style={color ? { color } : undefined} data-status={entry.status} aria-hidden />
        <TypeIcon size={16} className="text-muted" aria-hidden />
        <div className="min-w-0 flex-1">
          <div className={`truncate text-sm ${snoozed ? 'text-muted line-through' : ''}`} data-entry-name>
            {entry.name}
          </div>
          <div className="truncate text-xs text-muted">{entry.tenant_name}</div>
        </div>
        {snoozed && <BellOff size={14} className="text-muted" aria-label="snoozed" />}
        <span className="shrink-0 text-xs font-medium" style={color ? { color } : undefined} data-days>
          {days < 0 ? t('calendar.overdue', { days: Math.abs(days) }) : t('calendar.inDays', { days })}
        </span>
      </div>
      <div className="relative" onClick={(e) => e.stopPropagation()}>
        <button
          ref={button}
          type="button"
          title={t('calendar.snooze')}
          aria-label={t('calendar.snooze')}
          aria-expanded={menuOpen}
          className="rounded p-1 text-muted hover:bg-sidebar"
          style={snoozed ? { opacity: 0.4 } : undefined}
          onClick={onToggleMenu}
        >
          <MoreVertical size={16} />
        </button>
        {menuOpen && (
          <SnoozeMenu snoozed={snoozed} onSnooze={onSnooze} onUnsnooze={onUnsnooze} onClose={onCloseMenu} anchor={button} />
        )}
      </div>
    </li>
  );
}

export default function CalendarView({ onNavigate }: CalendarViewProps) {
  const { t } = useTranslation();
  const includeTrash = useSettingsStore((s) => s.showTrashInCalendar);
  const [entries, setEntries] = useState<api.CalendarEntry[]>([]);
  const [snoozes, setSnoozes] = useState<SnoozeMap>({});
  const [filter, setFilter] = useState<TypeFilter>('all');
  const [menu, setMenu] = useState<string | null>(null);
  const [exporting, setExporting] = useState(false);
  const [loaded, setLoaded] = useState(false);

  const load = useCallback(async () => {
    await Promise.all([
      api.getExpiryCalendar(includeTrash).then(
        (list) => setEntries(Array.isArray(list) ? list : []),
        (e) => log.warn('load expiry calendar', e),
      ),
      api.getSnoozedEntries().then(
        (list) => setSnoozes(snoozeMap(Array.isArray(list) ? list : [])),
        (e) => log.warn('load snoozed entries', e),
      ),
    ]);
    setLoaded(true);
  }, [includeTrash]);

  useEffect(() => {
    void load();
  }, [load]);
  useRefetchSubscription(CALENDAR_TYPES, () => void load());

  const closeMenu = useCallback(() => setMenu(null), []);

  // A failed snooze is left to the page's global error handler; the menu stays open.
  const snooze = async (entry: api.CalendarEntry, days: number | 'permanent') => {
    toastQueued(
      await api.snoozeCalendarEntry(
        days === 'permanent'
          ? { entity_type: entry.entity_type, entity_id: entry.entity_id, permanent: true }
          : { entity_type: entry.entity_type, entity_id: entry.entity_id, days },
      ),
    );
    setMenu(null);
    await load();
  };
  const unsnooze = async (entry: api.CalendarEntry) => {
    toastQueued(await api.unsnoozeCalendarEntry(entry.entity_type, entry.entity_id));
    setMenu(null);
    await load();
  };

  const open = (entry: api.CalendarEntry) => {
    if (entry.entity_type === 'ticket') {
      window.dispatchEvent(new CustomEvent('brisel:navigate', { detail: { view: 'tickets', ticketId: entry.entity_id } }));
      return;
    }
    const section = SECTION_OF_TYPE[entry.entity_type];
    if (entry.tenant_id && entry.entity_type !== 'trash' && section && onNavigate) onNavigate(entry.tenant_id, section);
  };

  const exportIcs = async () => {
    setExporting(true);
    try {
      const path = await api.exportCalendarIcs();
      toast('success', t('calendar.exported', { path }));
    } catch (e) {
      log.error('ics export', e);
      toast('error', t('common.error'));
    } finally {
      setExporting(false);
    }
  };

  const groups = calendarGroups(entries, filter, snoozes, utcToday(pageClock.now()));

  return (
    <div className="space-y-4 p-6" data-testid="calendar-view">
      <div className="flex items-center gap-2">
        <Calendar size={20} className="text-accent" />
        <h1 className="text-lg font-semibold">{t('calendar.title')}</h1>
        <div className="flex-1" />
        {isCommandAvailable('export_calendar_ics') && (
          <button
            type="button"
            disabled={exporting}
            onClick={() => void exportIcs()}
            className="flex items-center gap-1 rounded border border-line px-3 py-1 text-sm hover:bg-sidebar disabled:opacity-50"
          >
            <Download size={14} /> {t('calendar.export')}
          </button>
        )}
      </div>
      <div className="flex flex-wrap gap-2" role="group" aria-label={t('calendar.filter')}>
        {TYPE_FILTERS.map((f) => (
          <button
            key={f}
            type="button"
            aria-pressed={filter === f}
            data-filter={f}
            onClick={() => setFilter(f)}
            className={`rounded-full px-3 py-1 text-xs ${filter === f ? 'bg-accent text-white' : 'border border-line hover:bg-sidebar'}`}
          >
            {t(`calendar.filters.${f}`)}
          </button>
        ))}
      </div>
      {loaded && groups.length === 0 && (
        <p className="text-sm text-muted" data-testid="calendar-empty">
          {t('calendar.empty')}
        </p>
      )}
      {groups.map((group) => (
        <section key={group.key} data-month={group.key}>
          <h2 className="mb-2 text-sm font-semibold text-muted" data-month-heading>
            {group.heading}
          </h2>
          <VirtualChildren estimateSize={44}>
            <ul className="space-y-1">
              {group.rows.map((row) => {
                const key = snoozeKey(row.entry.entity_type, row.entry.entity_id);
                const clickable = !!row.entry.tenant_id && row.entry.entity_type !== 'trash' && !!onNavigate;
                return (
                  <EntryRow
                    key={key}
                    row={row}
                    clickable={clickable}
                    menuOpen={menu === key}
                    onToggleMenu={() => setMenu((m) => (m === key ? null : key))}
                    onCloseMenu={closeMenu}
                    onSnooze={(days) => void snooze(row.entry, days)}
                    onUnsnooze={() => void unsnooze(row.entry)}
                    onOpen={() => open(row.entry)}
                  />
                );
              })}
            </ul>
          </VirtualChildren>
        </section>
      ))}
    </div>
  );
}
