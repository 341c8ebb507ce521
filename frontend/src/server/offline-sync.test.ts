// The offline queue against the real fake team server on 127.0.0.1 and an
// in-memory IndexedDB.
import 'fake-indexeddb/auto';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { type FakeTeamServer, type LoggedRequest, fakeLog, leaveServerMode, openFakeSession, startFakeTeamServer } from '../test-support/fake-team';
import { useConnectionStore } from '../lib/connection-store';
import { OFFLINE_RESULT, invokeCommand, isQueueableWrite } from '../lib/invoke';
import { setPageClock } from '../lib/page-clock';
import { installManualClock } from '../test-support/manual-clock';
import * as offline from './offline-sync';

let fake: FakeTeamServer;
const KEY_A = '00'.repeat(32);
const ORG_KEY = '77'.repeat(32);

async function signIn(userId = 'user-a', fieldKey: string | null = KEY_A) {
  await openFakeSession(fake, fieldKey);
  useConnectionStore.getState().setAuthInfo({
    userId, orgId: 'org-1', role: 'admin', email: 'a@example.org', displayName: 'A', authSalt: 's', fieldKeySalt: 's',
  });
}

/** The stored records as they sit in the database, oldest first. */
async function rawRecords(): Promise<Array<Record<string, unknown>>> {
  const db = await new Promise<IDBDatabase>((resolve, reject) => {
    const r = indexedDB.open(offline.DB_NAME, 1);
    r.onsuccess = () => resolve(r.result);
    r.onerror = () => reject(r.error);
  });
  const rows = await new Promise<Array<Record<string, unknown>>>((resolve) => {
    const r = db.transaction(offline.STORE_NAME).objectStore(offline.STORE_NAME).getAll();
    r.onsuccess = () => resolve(r.result as Array<Record<string, unknown>>);
  });
  db.close();
  return rows.sort((a, b) => Number(a.timestamp) - Number(b.timestamp));
}

async function putRaw(record: Record<string, unknown>) {
  const db = await new Promise<IDBDatabase>((resolve) => {
    const r = indexedDB.open(offline.DB_NAME, 1);
    r.onsuccess = () => resolve(r.result);
  });
  await new Promise<void>((resolve) => {
    const tx = db.transaction(offline.STORE_NAME, 'readwrite');
    tx.objectStore(offline.STORE_NAME).put(record);
    tx.oncomplete = () => resolve();
  });
  db.close();
}

function events(name: string) {
  const seen: unknown[] = [];
  const listener = (e: Event) => seen.push((e as CustomEvent).detail);
  window.addEventListener(name, listener);
  return { seen, stop: () => window.removeEventListener(name, listener) };
}

const writes = async () => (await fakeLog(fake)).filter((r: LoggedRequest) => r.method !== 'GET');
/** The next request of this method is cut off before an answer: the page sees a network failure. */
const cutNext = (method: string, prefix: string, count = 1) => fake.control('close', { method, prefix, count });

beforeAll(async () => {
  fake = await startFakeTeamServer();
});
afterAll(() => fake.stop());
beforeEach(async () => {
  await offline.clearPendingOperations();
  await signIn();
  // No replay without the test: a clean back-off.
  await offline.syncPendingOperations();
  offline.stopRetryTimer();
});
afterEach(() => {
  offline.stopRetryTimer();
  setPageClock(null);
  leaveServerMode();
});

describe('failure classification', () => {
  it.each([
    ['E_HTTP_409: E_IDEMPOTENCY_IN_FLIGHT', 'transient'],
    ['E_HTTP_425: E_IDEMPOTENCY_IN_FLIGHT: request with this key is in progress', 'transient'],
    ['E_HTTP_409: taken', 'conflict'],
    ['E_HTTP_400: Version conflict', 'conflict'],
    ['E_NETWORK: connection refused', 'transient'],
    ['E_HTTP_429: slow down', 'transient'],
    ['E_HTTP_503: down', 'transient'],
    ['E_HTTP_500: boom', 'transient'],
    ['E_HTTP_408: timeout', 'transient'],
    ['E_HTTP_401: expired', 'transient'],
    ['E_HTTP_422: invalid', 'permanent'],
    ['E_HTTP_404: gone', 'permanent'],
  ])('%s → %s', (text, outcome) => {
    expect(offline.classifyFailure(text)).toBe(outcome);
  });
});

describe('what is queued', () => {
  it.each([
    ['create_tenant', { input: { name: 'x' } }, true],
    ['update_credential', { id: 'c', input: { name: 'x' } }, true],
    ['global_search', { query: 'x' }, false],
    ['list_backups', {}, false],
    ['check_sla_breaches', {}, false],
    ['check_permission', {}, false],
    ['get_tenants', {}, false],
    ['save_email_account', { input: { email: 'a@b', password: 'pw' } }, false],
    ['save_email_account', { input: { email: 'a@b', password: '' } }, true],
  ])('%s %j → %s', (command, args, queued) => {
    expect(isQueueableWrite(command, args)).toBe(queued);
  });

  it('a write cut off is stored sealed with its key; a password write and a read fail as they are', async () => {
    await cutNext('POST', '/api/tenants');
    const answer = await invokeCommand('create_tenant', { input: { name: 'Brauerei Süd', notes: 'Hinterhof 7' } });
    expect(answer).toStrictEqual(OFFLINE_RESULT);
    const [record] = await rawRecords();
    expect(record).toMatchObject({ command: 'create_tenant', status: 'pending', retries: 0, userId: 'user-a', orgId: 'org-1', serverUrl: fake.url });
    expect(record).not.toHaveProperty('args');
    expect(typeof record.sealed).toBe('string');
    const text = JSON.stringify(record);
    expect(text).not.toContain('Brauerei');
    expect(text).not.toContain('Hinterhof');
    // The key of the first attempt is the stored one.
    const [first] = await writes();
    expect(record.idempotencyKey).toBe(first.idempotency_key);

    await cutNext('POST', '/api/email-accounts');
    await expect(invokeCommand('save_email_account', { input: { email: 'a@b', password: 'geheim' } })).rejects.toMatch(/^E_NETWORK/);
    await cutNext('GET', '/api/search', 3);
    await expect(invokeCommand('global_search', { query: 'x' })).rejects.toMatch(/^E_NETWORK/);
    expect(await offline.getPendingCount()).toBe(1);

    // Without a field key nothing can be sealed: the failure stands.
    useConnectionStore.setState({ fieldKey: null });
    await cutNext('POST', '/api/tenants');
    await expect(invokeCommand('create_tenant', { input: { name: 'y' } })).rejects.toMatch(/^E_NETWORK/);
    expect(await offline.getPendingCount()).toBe(1);
  });
});

describe('replay', () => {
  async function seedTenant() {
    const [row] = await fake.control('seed', { collection: 'tenants', rows: [{ name: 'Alt' }] });
    return row.id as string;
  }

  it('sends in order with the first keys; a network failure stops the run before the later ones', async () => {
    const id = await seedTenant();
    await offline.queueOperation('create_tenant', { input: { name: 'Neu' } }, 'key-1');
    await offline.queueOperation('update_tenant', { id, input: { name: 'Umbenannt' } }, 'key-2');
    await offline.queueOperation('delete_credential', { id: 'c-1' }, 'key-3');
    await fake.control('clear-log');
    await cutNext('PUT', '/api/tenants');
    const refetch = events('brisel:refetch');
    const first = await offline.syncPendingOperations();
    refetch.stop();
    // The views read again what was replayed.
    expect(refetch.seen).toStrictEqual([{ entities: ['tenant'] }]);
    expect(first).toMatchObject({ synced: 1, failed: 0, skippedForeign: 0 });
    expect((await writes()).map((r) => [r.method, r.idempotency_key])).toStrictEqual([['POST', 'key-1'], ['PUT', 'key-2']]);
    expect((await offline.getPendingOperations()).map((r) => r.command)).toStrictEqual(['update_tenant', 'delete_credential']);

    await fake.control('clear-log');
    const second = await offline.syncPendingOperations();
    // The deletion of a missing row is refused (404): counted once, kept for later runs.
    expect(second).toMatchObject({ synced: 1, failed: 0 });
    const sent = await writes();
    expect(sent.map((r) => [r.method, r.idempotency_key])).toStrictEqual([['PUT', 'key-2'], ['DELETE', 'key-3']]);
    expect(JSON.parse(sent[0].body ?? '{}')).toMatchObject({ name: 'Umbenannt' });
  });

  it('writes queued within one millisecond replay in the order they were queued', async () => {
    const now = vi.spyOn(Date, 'now').mockReturnValue(1_800_000_000_000);
    try {
      for (const name of ['a', 'b', 'c', 'd', 'e', 'f']) await offline.queueOperation('create_tenant', { input: { name } }, `k-${name}`);
    } finally {
      now.mockRestore();
    }
    await fake.control('clear-log');
    expect(await offline.syncPendingOperations()).toMatchObject({ synced: 6 });
    expect((await writes()).map((r) => r.idempotency_key)).toStrictEqual(['k-a', 'k-b', 'k-c', 'k-d', 'k-e', 'k-f']);
  });

  it('five refusals make a record failed with one event; retry puts it back to pending', async () => {
    await offline.queueOperation('create_tenant', { input: { name: 'Falsch' } });
    await fake.control('fail', { method: 'POST', prefix: '/api/tenants', status: 422, count: 5 });
    const failed = events('brisel:offline-failed');
    const runs = [];
    for (let i = 0; i < 6; i++) runs.push((await offline.syncPendingOperations()).failed);
    failed.stop();
    expect(runs).toStrictEqual([0, 0, 0, 0, 1, 0]);
    expect(failed.seen).toHaveLength(1);
    expect(failed.seen[0]).toMatchObject({ command: 'create_tenant' });
    const [record] = await offline.getFailedOperations();
    expect(record.retries).toBe(5);
    expect((await writes()).filter((r) => r.method === 'POST')).toHaveLength(5);

    await offline.retryOperation(record.id);
    expect(offline.isRetryTimerRunning()).toBe(true);
    const [again] = await offline.getPendingOperations();
    expect([again.id, again.retries, again.status]).toStrictEqual([record.id, 0, 'pending']);
    expect((await offline.syncPendingOperations()).synced).toBe(1);
  });

  it('a conflict is kept with its events and the run goes on', async () => {
    const id = await seedTenant();
    await offline.queueOperation('update_tenant', { id, input: { name: 'Alt?', version: 99 } });
    await offline.queueOperation('create_tenant', { input: { name: 'Danach' } });
    const own = events('brisel:offline-conflict');
    const bridge = events('brisel:conflict');
    const result = await offline.syncPendingOperations();
    own.stop();
    bridge.stop();
    expect(result.synced).toBe(1);
    expect(result.conflicts).toHaveLength(1);
    expect(result.conflicts[0]).toMatchObject({ entityType: 'tenant', entityId: id, serverVersion: 0, localVersion: 0 });
    expect(own.seen).toStrictEqual([{ command: 'update_tenant', id: result.conflicts[0].operation.id }]);
    expect(bridge.seen).toHaveLength(1);
    expect((await offline.getConflictOperations()).map((r) => r.command)).toStrictEqual(['update_tenant']);
  });

  it('backs off 1, 2, 4, 8, then 15 minutes and one complete replay resets it', async () => {
    await offline.queueOperation('create_tenant', { input: { name: 'x' } });
    await cutNext('POST', '/api/tenants', 6);
    const waits = [];
    for (let i = 0; i < 6; i++) {
      await offline.syncPendingOperations();
      waits.push(offline.currentBackoffMs() / 60_000);
    }
    expect(waits).toStrictEqual([1, 2, 4, 8, 15, 15]);
    expect((await offline.syncPendingOperations()).synced).toBe(1);
    expect(offline.currentBackoffMs()).toBe(0);
  });

  it('the timer replays every 60 s on the page clock, waits out the back-off, and stops when empty', async () => {
    const clock = installManualClock();
    const advance = clock.advance;
    await cutNext('POST', '/api/tenants');
    await offline.syncPendingOperations(); // empty: no back-off
    await offline.queueOperation('create_tenant', { input: { name: 'Takt' } });
    expect(clock.pending()).toBe(1);
    await offline.syncPendingOperations(); // cut off: 1 minute back-off from now
    advance(30_000);
    advance(30_000);
    // Due now, but the back-off started at 0 ends at 60 s: this tick replays.
    await vi.waitFor(async () => expect(await offline.getPendingCount()).toBe(0));
    await vi.waitFor(() => expect(offline.isRetryTimerRunning()).toBe(false));
  });

  it('leaves every record pending while the page is locked (tokens kept, no field key)', async () => {
    await offline.queueOperation('create_tenant', { input: { name: 'Gesperrt' } });
    useConnectionStore.getState().clearFieldKey();
    window.dispatchEvent(new Event('online'));
    expect(await offline.syncPendingOperations()).toMatchObject({ synced: 0, failed: 0 });
    expect((await offline.getPendingOperations()).map((r) => r.retries)).toStrictEqual([0]);
    expect(await writes()).toStrictEqual([]);
  });

  it('keeps another user\'s record until that user is back', async () => {
    await offline.queueOperation('create_tenant', { input: { name: 'Von A' } });
    await signIn('user-b');
    expect(await offline.syncPendingOperations()).toMatchObject({ synced: 0, skippedForeign: 1 });
    expect(await writes()).toStrictEqual([]);
    await signIn('user-a');
    expect(await offline.syncPendingOperations()).toMatchObject({ synced: 1, skippedForeign: 0 });
  });

  it('drops a command that lost its mapping and fails bad records without sending them', async () => {
    const failed = events('brisel:offline-failed');
    const owner = { orgId: 'org-1', userId: 'user-a', serverUrl: fake.url, retries: 0, idempotencyKey: 'k' };
    await putRaw({ id: 'gone', timestamp: 1, command: 'no_such_command', sealed: 'AAAAAAAAAAAAAAAA', status: 'pending', ...owner });
    await putRaw({ id: 'nocmd', timestamp: 2, sealed: 'AAAAAAAAAAAAAAAA', ...owner });
    await putRaw({ id: 'noseal', timestamp: 3, command: 'create_tenant', ...owner });
    await putRaw({ id: 'notb64', timestamp: 4, command: 'create_tenant', sealed: '**no base64**', ...owner });
    await putRaw({ id: 'short', timestamp: 5, command: 'create_tenant', sealed: 'AAAA', ...owner });
    // No status counts as pending.
    expect(await offline.getPendingCount()).toBe(5);
    const result = await offline.syncPendingOperations();
    failed.stop();
    expect(result).toMatchObject({ synced: 0, failed: 4 });
    expect(failed.seen.map((d) => (d as { id: string }).id)).toStrictEqual(['nocmd', 'noseal', 'notb64', 'short']);
    expect((await rawRecords()).map((r) => [r.id, r.status])).toStrictEqual([
      ['nocmd', 'failed'], ['noseal', 'failed'], ['notb64', 'failed'], ['short', 'failed'],
    ]);
    expect(await writes()).toStrictEqual([]);
  });
});

describe('sealing', () => {
  it('a record opens after a fresh module load and a new sign-in, with its first key', async () => {
    await offline.queueOperation('create_tenant', { input: { name: 'Nach Neustart' } }, 'first-key');
    leaveServerMode();
    vi.resetModules();
    const fresh = await import('./offline-sync');
    const store = (await import('../lib/connection-store')).useConnectionStore;
    await signIn();
    const s = useConnectionStore.getState();
    store.setState({
      mode: s.mode, serverUrl: s.serverUrl, accessToken: s.accessToken, refreshToken: s.refreshToken,
      userId: s.userId, orgId: s.orgId, fieldKey: s.fieldKey,
    });
    expect(await fresh.syncPendingOperations()).toMatchObject({ synced: 1 });
    expect((await writes()).map((r) => r.idempotency_key)).toStrictEqual(['first-key']);
    const state = (await fake.control('state')) as { rows: { tenants: Array<{ name: string }> } };
    expect(state.rows.tenants.map((t) => t.name)).toContain('Nach Neustart');
    fresh.stopRetryTimer();
  });

  it('one flipped byte fails the record at once, with one event and nothing sent', async () => {
    const record = await offline.queueOperation('create_tenant', { input: { name: 'x' } });
    const bytes = Uint8Array.from(atob(record.sealed), (c) => c.charCodeAt(0));
    bytes[bytes.length - 1] ^= 1;
    await putRaw({ ...record, sealed: btoa(String.fromCharCode(...bytes)) });
    const failed = events('brisel:offline-failed');
    expect(await offline.syncPendingOperations()).toMatchObject({ failed: 1, synced: 0 });
    failed.stop();
    expect(failed.seen).toHaveLength(1);
    expect(await writes()).toStrictEqual([]);
  });

  it('a record sealed under the user\'s own key replays after the team key replaced it', async () => {
    await offline.queueOperation('create_tenant', { input: { name: 'Vor Teamschlüssel' } });
    // In the same session: setting the new key reseals.
    useConnectionStore.getState().setFieldKey(ORG_KEY);
    expect(await offline.syncPendingOperations()).toMatchObject({ synced: 1, failed: 0 });

    // A new sign-in that resolves the team key directly reseals with the user's key.
    useConnectionStore.getState().setFieldKey(KEY_A);
    await offline.queueOperation('create_tenant', { input: { name: 'Zweiter' } });
    leaveServerMode();
    await signIn('user-a', ORG_KEY);
    expect(await offline.resealOperations(KEY_A)).toBe(1);
    expect(await offline.syncPendingOperations()).toMatchObject({ synced: 1, failed: 0 });
  });
});
