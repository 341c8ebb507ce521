// The page's one contact with the desktop host's IPC bridge. The host injects
// the bridge object into the window at document start; its presence is what
// tells host mode from a plain browser. The bridge carries arguments and
// answers as JSON text (a live object would lose member order) and rejects a
// failed command with the back end's error text as a plain string.

/** Name of the bridge object the host puts on `window`. */
export const HOST_BRIDGE_NAME = '__BRISEL__';

/** What the page uses of the injected bridge object. */
export interface HostBridge {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  /** Host events; resolves with the function that stops listening. */
  listen?(event: string, handler: (e: { event: string; payload: unknown }) => void): Promise<() => unknown>;
}

export function hostBridge(): HostBridge | undefined {
  if (typeof window === 'undefined') return undefined;
  const bridge = (window as unknown as Record<string, unknown>)[HOST_BRIDGE_NAME];
  if (bridge && typeof (bridge as HostBridge).invoke === 'function') return bridge as HostBridge;
  return undefined;
}

/**
 * Sends one command to the back end through the bridge. Resolves with the
 * answer; rejects with the back end's error text unchanged.
 */
export async function hostInvoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
  const bridge = hostBridge();
  if (!bridge) throw new Error(`BRISEL host not available (${command})`);
  try {
    return (await transport(bridge, command, args ?? {})) as T;
  } catch (failure) {
    throw errorText(failure);
  }
}

// The one place that knows how the bridge object is called.
function transport(bridge: HostBridge, command: string, args: Record<string, unknown>): Promise<unknown> {
  return bridge.invoke(command, args);
}

// The bridge rejects with the error string; should the engine ever wrap it in
// an Error object, the page still passes on the plain text.
function errorText(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  if (failure instanceof Error) return failure.message;
  if (failure && typeof failure === 'object' && 'message' in failure) {
    return String((failure as { message: unknown }).message);
  }
  return String(failure);
}
