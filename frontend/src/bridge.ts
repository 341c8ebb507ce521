// The host's IPC bridge object; present only when the page runs inside the
// application window.
export interface HostBridge {
  invoke<T = unknown>(cmd: string, args?: unknown): Promise<T>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
}

declare global {
  interface Window {
    __BRISEL__?: HostBridge;
  }
}

export function isHostAvailable(): boolean {
  return typeof window !== "undefined" && window.__BRISEL__ !== undefined;
}

export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  const bridge = window.__BRISEL__;
  if (!bridge) return Promise.reject(`BRISEL host not available (${cmd})`);
  return bridge.invoke<T>(cmd, args ?? {});
}
