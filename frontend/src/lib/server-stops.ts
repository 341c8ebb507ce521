// The server mode's background work (the live channel, the offline replay
// timer) registers how it stops when its module loads, so the lock and the
// reset can stop it without loading those modules in host mode.

const stops = new Map<string, () => void>();

export function registerServerStop(name: string, stop: () => void): void {
  stops.set(name, stop);
}

/** Stops every registered piece of background work; one that fails does not keep the others running. */
export function stopServerBackground(): void {
  for (const stop of stops.values()) {
    try {
      stop();
    } catch {
      // a stop never fails its caller
    }
  }
}

/** Told on the window whenever the number of server mode's waiting writes may have changed. */
export const OFFLINE_QUEUE_EVENT = 'brisel:offline-queue';
