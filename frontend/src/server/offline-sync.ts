import { useConnectionStore, isServerModeActive } from '../lib/connection-store';
import { serverLog as log } from '../lib/server-hooks';
import { pageClock } from '../lib/page-clock';
import { OFFLINE_QUEUE_EVENT, registerServerStop } from '../lib/server-stops';
import { randomId } from '../lib/random-id';
import { base64ToBytes, bytesToBase64 } from '../lib/host-files';
import { hexToBytes } from './browser-crypto';
import { checkServerHealth } from './proxy';
import { failureText, httpInvoke } from './http-client';
import { hasServerMapping } from './mapping';

// Writes that could not reach the team server wait in the page's IndexedDB and
// are replayed later, oldest first, each with the idempotency key of its first
// attempt. A record's arguments are sealed: AES-256-GCM under a key derived
// from the session's field key, with the record's id as additional data, so
// the web data never holds the customer texts of a queued write. Command,
// time, owner and status stay readable for the order, the owner check and the
// settings list. Server mode only; host mode never loads this module.

export const DB_NAME = 'brisel-offline';
export const STORE_NAME = 'operations';
export const MAX_RETRIES = 5;
export const RETRY_INTERVAL_MS = 60_000;
export const MAX_BACKOFF_MS = 900_000;
const IV_LENGTH = 12;
const QUEUE_KEY_INFO = 'brisel-offline-queue';

export type OperationStatus = 'pending' | 'failed' | 'conflict';

export interface QueuedOperation {
  id: string;
  timestamp: number;
  command: string;
  /** Base64 of the 12-byte IV and the ciphertext with tag of the JSON text of the arguments. */
  sealed: string;
  retries: number;
  idempotencyKey: string;
  status?: OperationStatus;
  orgId: string | null;
  userId: string | null;
  serverUrl: string | null;
}

export interface SyncConflict {
  operation: QueuedOperation;
  serverVersion: number;
  localVersion: number;
  entityType: string;
  entityId: string;
}

export interface SyncResult {
  synced: number;
  failed: number;
  conflicts: SyncConflict[];
  skippedForeign: number;
}

// ---- The store ----

let database: Promise<IDBDatabase> | null = null;

function openDatabase(): Promise<IDBDatabase> {
  database ??= new Promise<IDBDatabase>((resolve, reject) => {
    const request = indexedDB.open(DB_NAME, 1);
    request.onupgradeneeded = () => {
      if (!request.result.objectStoreNames.contains(STORE_NAME)) {
        request.result.createObjectStore(STORE_NAME, { keyPath: 'id' });
      }
    };
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  }).catch((failure) => {
    database = null; // the next call tries again
    throw failure;
  });
  return database;
}

async function withStore<T>(mode: IDBTransactionMode, work: (store: IDBObjectStore) => IDBRequest<T>): Promise<T> {
  const db = await openDatabase();
  return new Promise<T>((resolve, reject) => {
    const tx = db.transaction(STORE_NAME, mode);
    const request = work(tx.objectStore(STORE_NAME));
    tx.oncomplete = () => resolve(request.result);
    tx.onerror = () => reject(tx.error ?? request.error);
    tx.onabort = () => reject(tx.error ?? new Error('transaction aborted'));
  });
}

const allRecords = () => withStore<QueuedOperation[]>('readonly', (s) => s.getAll() as IDBRequest<QueuedOperation[]>);
const putRecord = (record: QueuedOperation) => withStore('readwrite', (s) => s.put(record));
const deleteRecord = (id: string) => withStore('readwrite', (s) => s.delete(id));

const statusOf = (record: QueuedOperation): OperationStatus => record.status ?? 'pending';

async function recordsWithStatus(status: OperationStatus): Promise<QueuedOperation[]> {
  const records = await allRecords();
  return records.filter((r) => statusOf(r) === status).sort((a, b) => (a.timestamp ?? 0) - (b.timestamp ?? 0));
}

// ---- The seal ----

// The key follows the session's field key: made for the current one, dropped
// with it (lock, sign-out), never extractable.
let queueKey: { fieldKey: string; key: Promise<CryptoKey> } | null = null;

function deriveQueueKey(fieldKeyHex: string): Promise<CryptoKey> {
  return crypto.subtle
    .importKey('raw', hexToBytes(fieldKeyHex) as BufferSource, 'HKDF', false, ['deriveKey'])
    .then((base) =>
      crypto.subtle.deriveKey(
        { name: 'HKDF', hash: 'SHA-256', salt: new Uint8Array(), info: new TextEncoder().encode(QUEUE_KEY_INFO) },
        base,
        { name: 'AES-GCM', length: 256 },
        false,
        ['encrypt', 'decrypt'],
      ),
    );
}

function currentQueueKey(): Promise<CryptoKey> | null {
  const fieldKey = useConnectionStore.getState().fieldKey;
  if (!fieldKey) {
    queueKey = null;
    return null;
  }
  if (queueKey?.fieldKey !== fieldKey) queueKey = { fieldKey, key: deriveQueueKey(fieldKey) };
  return queueKey.key;
}

useConnectionStore.subscribe((state, previous) => {
  if (state.fieldKey === previous.fieldKey) return;
  if (queueKey && queueKey.fieldKey !== state.fieldKey) queueKey = null;
  // A replaced key: what was sealed under it is sealed again before the next replay.
  if (previous.fieldKey && state.fieldKey) void resealOperations(previous.fieldKey).catch(() => undefined);
});

async function seal(id: string, args: unknown, key: CryptoKey): Promise<string> {
  const iv = crypto.getRandomValues(new Uint8Array(IV_LENGTH));
  const plain = new TextEncoder().encode(JSON.stringify(args ?? {}));
  const cipher = new Uint8Array(
    await crypto.subtle.encrypt(
      { name: 'AES-GCM', iv, additionalData: new TextEncoder().encode(id) },
      key,
      plain as BufferSource,
    ),
  );
  const out = new Uint8Array(IV_LENGTH + cipher.length);
  out.set(iv);
  out.set(cipher, IV_LENGTH);
  return bytesToBase64(out);
}

/** The record's arguments, or null when it does not open under this key (or is no seal at all). */
async function open(record: QueuedOperation, key: CryptoKey): Promise<Record<string, unknown> | null> {
  if (typeof record.sealed !== 'string' || !/^[A-Za-z0-9+/]*={0,2}$/.test(record.sealed)) return null;
  let raw: Uint8Array;
  try {
    raw = base64ToBytes(record.sealed);
  } catch {
    return null;
  }
  if (raw.length < IV_LENGTH) return null;
  try {
    const plain = await crypto.subtle.decrypt(
      { name: 'AES-GCM', iv: raw.subarray(0, IV_LENGTH) as BufferSource, additionalData: new TextEncoder().encode(String(record.id)) },
      key,
      raw.subarray(IV_LENGTH) as BufferSource,
    );
    const args = JSON.parse(new TextDecoder().decode(plain)) as unknown;
    return typeof args === 'object' && args !== null ? (args as Record<string, unknown>) : {};
  } catch {
    return null;
  }
}

// ---- The owner ----

function session() {
  const { orgId, userId, serverUrl } = useConnectionStore.getState();
  return { orgId: orgId ?? null, userId: userId ?? null, serverUrl: serverUrl || null };
}

function isForeign(record: QueuedOperation): boolean {
  const own = session();
  return (
    (!!record.orgId && record.orgId !== own.orgId) ||
    (!!record.userId && record.userId !== own.userId) ||
    (!!record.serverUrl && record.serverUrl !== own.serverUrl)
  );
}

// ---- Queue operations ----

/** Whether a write's failure can be queued now: a field key to seal it with exists. */
export function canQueue(): boolean {
  return !!useConnectionStore.getState().fieldKey;
}

// Replay follows the stamps, so writes queued within one millisecond get
// stamps that still keep the order they were queued in.
let lastStamp = 0;
function nextStamp(): number {
  lastStamp = Math.max(Date.now(), lastStamp + 1);
  return lastStamp;
}

export async function queueOperation(
  command: string,
  args: Record<string, unknown>,
  idempotencyKey?: string,
): Promise<QueuedOperation> {
  const key = currentQueueKey();
  if (!key) throw new Error('no session key to seal the queued write');
  const id = randomId();
  const timestamp = nextStamp();
  const record: QueuedOperation = {
    id,
    timestamp,
    command,
    sealed: await seal(id, args, await key),
    retries: 0,
    idempotencyKey: idempotencyKey || randomId(),
    status: 'pending',
    ...session(),
  };
  await putRecord(record);
  ensureRetryTimer();
  window.dispatchEvent(new Event(OFFLINE_QUEUE_EVENT));
  return record;
}

export const getPendingOperations = () => recordsWithStatus('pending');
export const getFailedOperations = () => recordsWithStatus('failed');
export const getConflictOperations = () => recordsWithStatus('conflict');

export async function getPendingCount(): Promise<number> {
  return (await getPendingOperations()).length;
}

export async function retryOperation(id: string): Promise<void> {
  const record = (await allRecords()).find((r) => r.id === id);
  if (!record) return;
  await putRecord({ ...record, status: 'pending', retries: 0 });
  ensureRetryTimer();
}

export const discardOperation = (id: string): Promise<unknown> => deleteRecord(id);

export const clearPendingOperations = (): Promise<unknown> =>
  withStore('readwrite', (s) => s.clear()).finally(() => window.dispatchEvent(new Event(OFFLINE_QUEUE_EVENT)));

/**
 * Seals the signed-in owner's records that open only under the old field key
 * again under the current one (the team key replaced the user's own key).
 */
let resealing: Promise<unknown> = Promise.resolve();

export function resealOperations(oldKeyHex: string): Promise<number> {
  // A replay waits for it, so no record is judged before it had its new seal.
  const run = resealing.then(() => reseal(oldKeyHex));
  resealing = run.catch(() => undefined);
  return run;
}

async function reseal(oldKeyHex: string): Promise<number> {
  const current = currentQueueKey();
  if (!current) return 0;
  const key = await current;
  const old = await deriveQueueKey(oldKeyHex);
  let resealed = 0;
  for (const record of await allRecords()) {
    if (isForeign(record) || (await open(record, key)) !== null) continue;
    const args = await open(record, old);
    if (args === null) continue;
    await putRecord({ ...record, sealed: await seal(record.id, args, key) });
    resealed++;
  }
  return resealed;
}

// ---- Replay ----

type Outcome = 'transient' | 'conflict' | 'permanent';

/** How a replayed write's failure is handled; the in-flight check comes first. */
export function classifyFailure(text: string): Outcome {
  if (text.includes('E_IDEMPOTENCY_IN_FLIGHT')) return 'transient';
  if (text.startsWith('E_HTTP_409') || text.includes('Version conflict')) return 'conflict';
  if (['E_NETWORK', 'E_HTTP_429', 'E_HTTP_5', 'E_HTTP_408', 'E_HTTP_401'].some((p) => text.startsWith(p))) {
    return 'transient';
  }
  return 'permanent';
}

let transientStops = 0;
let replayNotBefore = 0;

/** The wait the timer keeps after the last replay; 0 when none. */
export function currentBackoffMs(): number {
  return transientStops === 0 ? 0 : Math.min(RETRY_INTERVAL_MS * 2 ** (transientStops - 1), MAX_BACKOFF_MS);
}

function raise(name: string, record: Partial<QueuedOperation>) {
  window.dispatchEvent(
    new CustomEvent(name, { detail: { command: typeof record.command === 'string' ? record.command : '?', id: record.id } }),
  );
}

async function markFailed(record: QueuedOperation, result: SyncResult) {
  await putRecord({ ...record, status: 'failed' });
  result.failed++;
  raise('brisel:offline-failed', record);
}

/** The last "_"-separated word of a command: "update_tenant" → "tenant". */
function entityTypeOf(command: string): string {
  const parts = command.split('_');
  return parts.length > 1 ? parts[parts.length - 1] : 'unknown';
}

function conflictOf(record: QueuedOperation, args: Record<string, unknown>): SyncConflict {
  const entityId = args.id;
  return {
    operation: record,
    serverVersion: 0,
    localVersion: 0,
    entityType: entityTypeOf(record.command),
    entityId: typeof entityId === 'string' || typeof entityId === 'number' ? String(entityId) : 'unknown',
  };
}

export async function syncPendingOperations(): Promise<SyncResult> {
  const result: SyncResult = { synced: 0, failed: 0, conflicts: [], skippedForeign: 0 };
  const changed = new Set<string>();
  let stoppedTransient = false;
  await resealing;
  // Locked (no field key): nothing can be opened, so nothing is judged either.
  const key = currentQueueKey();
  if (!key) return result;
  for (const record of await getPendingOperations()) {
    if (typeof record.command !== 'string' || !record.command || typeof record.sealed !== 'string') {
      await markFailed(record, result);
      continue;
    }
    if (!hasServerMapping(record.command)) {
      await deleteRecord(record.id);
      continue;
    }
    if (isForeign(record)) {
      result.skippedForeign++;
      continue;
    }
    const args = await open(record, await key);
    if (args === null) {
      // Opens under no key of this session: never sent.
      await markFailed(record, result);
      continue;
    }
    try {
      await httpInvoke(record.command, args, { idempotencyKey: record.idempotencyKey });
      await deleteRecord(record.id);
      result.synced++;
      changed.add(entityTypeOf(record.command));
      continue;
    } catch (failure) {
      const outcome = classifyFailure(failureText(failure));
      if (outcome === 'transient') {
        stoppedTransient = true;
        break;
      }
      if (outcome === 'conflict') {
        await putRecord({ ...record, status: 'conflict' });
        result.conflicts.push(conflictOf(record, args));
        raise('brisel:offline-conflict', record);
        continue;
      }
      const retries = (record.retries ?? 0) + 1;
      if (retries >= MAX_RETRIES) {
        await markFailed({ ...record, retries }, result);
      } else {
        await putRecord({ ...record, retries, status: 'pending' });
      }
    }
  }
  // The views show the replayed changes only after reading again.
  if (changed.size > 0) window.dispatchEvent(new CustomEvent('brisel:refetch', { detail: { entities: [...changed] } }));
  window.dispatchEvent(new Event(OFFLINE_QUEUE_EVENT));
  if (stoppedTransient) {
    transientStops++;
    replayNotBefore = pageClock.now() + currentBackoffMs();
  } else {
    transientStops = 0;
    replayNotBefore = 0;
  }
  return result;
}

// ---- Online check ----

const HEALTH_TIMEOUT_MS = 5_000;

export async function checkOnline(): Promise<boolean> {
  if (!isServerModeActive()) return true;
  const { serverUrl } = useConnectionStore.getState();
  try {
    await checkServerHealth(serverUrl);
    return true;
  } catch {
    // no host, or the host's check failed: the page asks itself
  }
  try {
    const signal = typeof AbortSignal.timeout === 'function' ? AbortSignal.timeout(HEALTH_TIMEOUT_MS) : undefined;
    const response = await fetch(`${serverUrl}/api/health`, { signal });
    return response.status >= 200 && response.status <= 299;
  } catch {
    return false;
  }
}

// ---- Replay timer ----

let timer: unknown = null;

// Signed in and not locked: the lock keeps the tokens but drops the field key.
const hasSession = () => isServerModeActive() && useConnectionStore.getState().isServerAuthenticated();

const counts = (r: SyncResult) => `${r.synced}, Failed: ${r.failed}, Conflicts: ${r.conflicts.length}`;

async function tick(): Promise<void> {
  timer = null;
  try {
    if ((await getPendingCount()) === 0) return;
    schedule();
    if (pageClock.now() < replayNotBefore) return;
    if (!hasSession() || !(await checkOnline())) return;
    const result = await syncPendingOperations();
    log.info('Sync', `Interval replay — Synced: ${counts(result)}, Foreign: ${result.skippedForeign}`);
    if ((await getPendingCount()) === 0) stopRetryTimer();
  } catch (failure) {
    log.warn('Sync', `Interval replay error: ${failureText(failure)}`);
    if (timer === null) schedule();
  }
}

function schedule() {
  timer = pageClock.set(() => void tick(), RETRY_INTERVAL_MS);
}

export function ensureRetryTimer(): void {
  if (timer === null) schedule();
}

export function stopRetryTimer(): void {
  if (timer !== null) pageClock.clear(timer);
  timer = null;
}

export const isRetryTimerRunning = (): boolean => timer !== null;

registerServerStop('offline-replay', stopRetryTimer);

// The network is back: replay at once, without back-off or online check.
window.addEventListener('online', () => {
  if (!hasSession()) return;
  log.info('Sync', 'Back online, syncing pending operations...');
  syncPendingOperations()
    .then((result) => log.info('Sync', `Synced: ${counts(result)}`))
    .catch((failure) => log.warn('Sync', `Interval replay error: ${failureText(failure)}`));
});

// Records left from an earlier page load start the timer.
getPendingCount()
  .then((n) => {
    if (n > 0) ensureRetryTimer();
  })
  .catch(() => undefined);
