import { useEffect, useState } from 'react';
import * as api from '../lib/command-api';
import { log } from '../lib/logger';
import { pageClock } from '../lib/page-clock';
import type { Badges } from './ViewToolbar';

export const BADGE_REFRESH_MS = 60_000;

const NO_BADGES: Badges = { insights: 0, calendar: 0, tickets: 0 };

/**
 * The toolbar's badge counts, read at once and then every minute. A failed
 * read is logged and leaves its count as it was.
 */
export function useBadges(): Badges {
  const [badges, setBadges] = useState<Badges>(NO_BADGES);
  useEffect(() => {
    let gone = false;
    let handle: unknown = null;
    const refresh = async () => {
      try {
        const open = await api.getTickets(null, 'open');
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
