import { useEffect, useRef } from 'react';

// The page's way of reloading a view when a `brisel:refetch` event names its
// data (the live channel, the offline replay, the sync check, a migration).

const normalise = (name: string) => name.toLowerCase().replace(/s$/, '');

/** Whether a refetch event's entity list concerns a view subscribed to `names`. */
export function refetchMatches(entities: unknown, names: readonly string[]): boolean {
  if (!Array.isArray(entities) || entities.length === 0) return true;
  const wanted = new Set(names.map(normalise));
  return entities.some((e) => typeof e === 'string' && wanted.has(normalise(e)));
}

/** Runs the latest `callback` for every `brisel:refetch` event that names one of `names`. */
export function useRefetchSubscription(names: readonly string[], callback: () => void): void {
  const latest = useRef(callback);
  latest.current = callback;
  const key = names.join('\u0000');
  useEffect(() => {
    const list = key.split('\u0000');
    const onRefetch = (e: Event) => {
      const detail = (e as CustomEvent).detail as { entities?: unknown } | null | undefined;
      if (refetchMatches(detail?.entities, list)) latest.current();
    };
    window.addEventListener('brisel:refetch', onRefetch);
    return () => window.removeEventListener('brisel:refetch', onRefetch);
  }, [key]);
}
