import { hostBridge, hostInvoke } from './host';
import { isServerModeActive } from './connection-store';
import { hasServerMapping, serverMapping } from '../server/mapping';
import { randomId } from './random-id';

// Every command of the page leaves through `invokeCommand`.

export interface OfflineResult {
  id: 'offline-queued';
  _offline: true;
}

export const OFFLINE_RESULT: OfflineResult = Object.freeze({ id: 'offline-queued', _offline: true });

export function isOfflineResult(value: unknown): value is OfflineResult {
  return typeof value === 'object' && value !== null && (value as { _offline?: unknown })._offline === true;
}

/** Writes are every command that neither reads ("get_") nor checks ("check_"). */
export function isWriteCommand(command: string): boolean {
  return !command.startsWith('get_') && !command.startsWith('check_');
}

export function isHostAvailable(): boolean {
  return hostBridge() !== undefined;
}

/** The desktop host is there and the page works against the local back end. */
export function canUseHostFeatures(): boolean {
  return isHostAvailable() && !isServerModeActive();
}

/** Server mode knows only the commands it maps; the local back end knows all. */
export function isCommandAvailable(command: string): boolean {
  return !isServerModeActive() || hasServerMapping(command);
}

/**
 * A write whose network failure waits in the offline queue: a write by name
 * whose request is no GET, and never one that carries a password in clear.
 */
export function isQueueableWrite(command: string, args?: Record<string, unknown>): boolean {
  if (!isWriteCommand(command)) return false;
  const entry = serverMapping(command);
  if (!entry || entry.method === 'GET') return false;
  const input = args?.input;
  if (typeof input === 'object' && input !== null) {
    const password = (input as { password?: unknown }).password;
    if (password !== undefined && password !== null && password !== '') return false;
  }
  return true;
}

function isNetworkFailure(failure: unknown): boolean {
  if (typeof failure === 'string') return failure.startsWith('E_NETWORK');
  return failure instanceof TypeError;
}

export async function invokeCommand<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
  if (isServerModeActive()) {
    if (!hasServerMapping(command)) throw `Command '${command}' not available in server mode`;
    // The transport loads on the first server-mode call; host mode never loads it.
    const { httpInvoke } = await import('../server/http-client');
    // A write carries one key from its first attempt on, so the server applies it once.
    const queueable = isQueueableWrite(command, args);
    const idempotencyKey = isWriteCommand(command) ? randomId() : undefined;
    try {
      return await httpInvoke<T>(command, args ?? {}, idempotencyKey ? { idempotencyKey } : {});
    } catch (failure) {
      if (!queueable || !isNetworkFailure(failure)) throw failure;
      // Kept sealed and sent later with the same key; without a key to seal it the failure stands.
      const offline = await import('../server/offline-sync');
      if (!offline.canQueue()) throw failure;
      await offline.queueOperation(command, args ?? {}, idempotencyKey);
      return OFFLINE_RESULT as T;
    }
  }
  return hostInvoke<T>(command, args);
}
