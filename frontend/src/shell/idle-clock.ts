// The timer source of the idle lock. Test builds swap in a clock they drive,
// so that fifteen minutes pass in an instant; the shipped page keeps this one.

export interface IdleClock {
  set(callback: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

const windowClock: IdleClock = {
  set: (callback, ms) => window.setTimeout(callback, ms),
  clear: (handle) => window.clearTimeout(handle as number),
};

let current: IdleClock = windowClock;

export const idleClock: IdleClock = {
  set: (callback, ms) => current.set(callback, ms),
  clear: (handle) => current.clear(handle),
};

export function setIdleClock(clock: IdleClock | null): void {
  current = clock ?? windowClock;
}
