import { useEffect, useState } from 'react';
import * as calendarApi from '../calendar/api';
import * as insightsApi from '../insights/api';
import * as ticketsApi from '../tickets/api';
import { isCommandAvailable } from '../lib/invoke';
import { log } from '../lib/logger';
import { pageClock } from '../lib/page-clock';
import type { Badges } from './ViewToolbar';

export const BADGE_REFRESH_MS = 60_000;

const NO_BADGES: Badges = { insights: 0, calendar: 0, tickets: 0 };

/**
 * The toolbar's badge counts, read at once and then every minute: insights
 * that are critical or warnings, calendar entries due today or overdue, and
 * open tickets. A failed read is logged and leaves its count as it was.
 */
export function useBadges(): Badges {
  const [badges, setBadges] = useState<Badges>(NO_BADGES);
  useEffect(() => {
    let gone = false;
    let handle: unknown = null;
    const refresh = async () => {
      if (isCommandAvailable('get_insights')) {
        try {
          const insights = await insightsApi.getInsights();
          const urgent = Array.isArray(insights)
            ? insights.filter((i) => i.severity === 'critical' || i.severity === 'warning').length
            : 0;
          if (!gone && Array.isArray(insights)) setBadges((b) => ({ ...b, insights: urgent }));
        } catch (e) {
          log.warn('load insights', e);
        }
      }
      try {
        const entries = await calendarApi.getExpiryCalendar(false);
        if (!gone && Array.isArray(entries)) {
          const due = entries.filter((e) => typeof e.days_remaining === 'number' && e.days_remaining <= 0).length;
          setBadges((b) => ({ ...b, calendar: due }));
        }
      } catch (e) {
        log.warn('load calendar', e);
      }
      try {
        const open = await ticketsApi.getTickets(null, 'open');
        if (!gone && Array.isArray(open)) setBadges((b) => ({ ...b, tickets: open.length }));
      } catch (e) {
        log.warn('load tickets', e);
      }
      if (!gone) handle = pageClock.set(() => void refresh(), BADGE_REFRESH_MS);
    };
    void refresh();
    return () => {
      gone = true;
      if (handle !== null) pageClock.clear(handle);
    };
  }, []);
  return badges;
}
