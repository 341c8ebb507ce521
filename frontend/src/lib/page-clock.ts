// The timers of the page's views (masking a revealed secret, emptying the
// clipboard, the one-time-code countdown). Test builds swap in a clock they
// drive, so that 30 seconds pass in an instant; the shipped page keeps this one.

export interface PageClock {
  set(callback: () => void, ms: number): unknown;
  clear(handle: unknown): void;
  now(): number;
}

const windowClock: PageClock = {
  set: (callback, ms) => window.setTimeout(callback, ms),
  clear: (handle) => window.clearTimeout(handle as number),
  now: () => Date.now(),
};

let current: PageClock = windowClock;

export const pageClock: PageClock = {
  set: (callback, ms) => current.set(callback, ms),
  clear: (handle) => current.clear(handle),
  now: () => current.now(),
};

export function setPageClock(clock: PageClock | null): void {
  current = clock ?? windowClock;
}
