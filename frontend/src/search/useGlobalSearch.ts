import { useCallback, useEffect, useRef, useState } from 'react';
import * as api from './api';
import { log } from '../lib/logger';
import type { SearchHit } from './api';

/** Typing sends at most one search per pause of this length. */
export const SEARCH_DELAY_MS = 120;

// The search box's state. Every request takes a number from the counter;
// an answer whose number is no longer the newest is dropped, and a blank
// query moves the counter on so that nothing under way can fill the list.
export function useGlobalSearch() {
  const [query, setQuery] = useState('');
  const [hits, setHits] = useState<SearchHit[]>([]);
  const [truncated, setTruncated] = useState(false);
  const [open, setOpen] = useState(false);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState(false);
  const [active, setActive] = useState(0);
  const counter = useRef(0);
  const timer = useRef<number | null>(null);

  const cancelTimer = () => {
    if (timer.current !== null) window.clearTimeout(timer.current);
    timer.current = null;
  };

  useEffect(() => cancelTimer, []);

  const change = useCallback((next: string) => {
    setQuery(next);
    cancelTimer();
    if (!next.trim()) {
      counter.current += 1;
      setHits([]);
      setTruncated(false);
      setOpen(false);
      setError(false);
      setLoading(false);
      return;
    }
    setLoading(true);
    timer.current = window.setTimeout(() => {
      timer.current = null;
      counter.current += 1;
      const mine = counter.current;
      api.globalSearch(next).then(
        (answer) => {
          if (mine !== counter.current) return;
          setHits(Array.isArray(answer?.hits) ? answer.hits : []);
          setTruncated(answer?.truncated === true);
          setError(false);
          setOpen(true);
          setActive(0);
          setLoading(false);
        },
        (e) => {
          if (mine !== counter.current) return;
          log.warn('global search', e);
          setHits([]);
          setTruncated(false);
          setError(true);
          setOpen(true);
          setLoading(false);
        },
      );
    }, SEARCH_DELAY_MS);
  }, []);

  return { query, change, hits, truncated, open, setOpen, loading, error, active, setActive };
}
