import { useConnectionStore, isServerModeActive } from '../lib/connection-store';
import { serverLog as log } from '../lib/server-hooks';
import { pageClock } from '../lib/page-clock';
import { failureText, httpInvoke } from './http-client';

// The server's per-entity counters, compared every ten minutes and after each
// authentication of the live channel: changes missed while the socket was down
// are noticed too. The first answer after a page load (or after the channel
// was ended) only becomes the baseline.

export const SYNC_POLL_INTERVAL_MS = 600_000;

interface EntityState {
  count?: unknown;
  max_updated_at?: unknown;
}
type Entities = Record<string, EntityState>;

let baseline: Entities | null = null;
let poll: unknown = null;

const valueOf = (entity: EntityState | undefined, member: keyof EntityState) => entity?.[member] ?? null;

export async function checkSyncDrift(): Promise<string[]> {
  if (!isServerModeActive() || !useConnectionStore.getState().accessToken) return [];
  let answer: { entities?: unknown } | undefined;
  try {
    answer = await httpInvoke<{ entities?: unknown }>('get_sync_state');
  } catch (failure) {
    log.warn('Sync', 'sync-state check failed', failureText(failure));
    return [];
  }
  const entities = answer?.entities;
  if (typeof entities !== 'object' || entities === null || Array.isArray(entities)) return [];
  const before = baseline;
  baseline = entities as Entities;
  if (before === null) return [];
  const names = new Set([...Object.keys(before), ...Object.keys(baseline)]);
  const changed = [...names].filter(
    (name) =>
      valueOf(before[name], 'count') !== valueOf(baseline?.[name], 'count') ||
      valueOf(before[name], 'max_updated_at') !== valueOf(baseline?.[name], 'max_updated_at'),
  );
  if (changed.length > 0) {
    window.dispatchEvent(new CustomEvent('brisel:sync-drift', { detail: { entities: changed } }));
    window.dispatchEvent(new CustomEvent('brisel:refetch', { detail: { entities: changed } }));
  }
  return changed;
}

export function startSyncStatePolling(): void {
  if (poll !== null) return;
  const next = () => {
    poll = pageClock.set(() => {
      next();
      void checkSyncDrift();
    }, SYNC_POLL_INTERVAL_MS);
  };
  next();
}

export function stopSyncStatePolling(): void {
  if (poll !== null) pageClock.clear(poll);
  poll = null;
}

export function resetSyncStateBaseline(): void {
  baseline = null;
}

export const isSyncStatePolling = (): boolean => poll !== null;
