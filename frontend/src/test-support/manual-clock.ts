import { setPageClock } from '../lib/page-clock';

/** A page clock that moves only when the test advances it; records every wait it was asked for. */
export function installManualClock() {
  let now = 0;
  let next = 1;
  const timers = new Map<number, { at: number; run: () => void }>();
  const waits: number[] = [];
  setPageClock({
    set: (run, ms) => {
      waits.push(ms);
      timers.set(next, { at: now + ms, run });
      return next++;
    },
    clear: (handle) => void timers.delete(handle as number),
    now: () => now,
  });
  return {
    waits,
    pending: () => timers.size,
    advance(ms: number) {
      now += ms;
      for (const [id, t] of [...timers]) if (t.at <= now && timers.delete(id)) t.run();
    },
    uninstall: () => setPageClock(null),
  };
}
