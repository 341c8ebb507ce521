// The live channel and the sync-state check against the real fake team server
// on 127.0.0.1 (its WebSocket included); the page clock is driven by the test.
import 'fake-indexeddb/auto';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { type FakeTeamServer, fakeLog, leaveServerMode, openFakeSession, startFakeTeamServer } from '../test-support/fake-team';
import { installManualClock } from '../test-support/manual-clock';
import { useConnectionStore } from '../lib/connection-store';
import { invokeCommand } from '../lib/invoke';
import { connectWs, disconnectWs, isWsConnected, onWsEvent, reconnectDelayMs } from './ws-client';
import { checkSyncDrift, isSyncStatePolling, resetSyncStateBaseline } from './sync-state';

let fake: FakeTeamServer;
let clock: ReturnType<typeof installManualClock>;

type WsView = { open: number; authenticated: number; closed: number; auths: number };
const wsView = () => fake.control('ws') as Promise<WsView>;

function events(name: string) {
  const seen: unknown[] = [];
  const listener = (e: Event) => seen.push((e as CustomEvent).detail ?? null);
  window.addEventListener(name, listener);
  return { seen, stop: () => window.removeEventListener(name, listener) };
}

/** A second user's session of the same organisation, outside the page. */
async function otherSession() {
  await fake.control('users', { email: 'b@example.org', auth_key_hex: 'cd'.repeat(32) });
  const answer = await fetch(`${fake.url}/api/auth/login`, {
    method: 'POST',
    body: JSON.stringify({ email: 'b@example.org', auth_key_hex: 'cd'.repeat(32) }),
  }).then((r) => r.json());
  return (path: string, method: string, body: unknown) =>
    fetch(`${fake.url}${path}`, { method, headers: { Authorization: `Bearer ${answer.access_token}` }, body: JSON.stringify(body) });
}

/** Lets the next reconnection delay pass once the channel asked for one. */
async function passReconnectDelay(asked: number) {
  await vi.waitFor(() => expect(clock.waits.length).toBeGreaterThan(asked));
  clock.advance(clock.waits[clock.waits.length - 1]);
}

async function authenticated() {
  await vi.waitFor(async () => expect((await wsView()).authenticated).toBe(1));
  await vi.waitFor(() => expect(isWsConnected()).toBe(true));
}

beforeAll(async () => {
  fake = await startFakeTeamServer();
});
afterAll(() => fake.stop());
beforeEach(async () => {
  clock = installManualClock();
  await openFakeSession(fake);
});
afterEach(() => {
  disconnectWs();
  clock.uninstall();
  leaveServerMode();
  vi.unstubAllGlobals();
});

describe('live channel', () => {
  it('authenticates, hears other sessions\' changes and not its own, and passes on resync as a refetch', async () => {
    const heard: unknown[] = [];
    const stop = onWsEvent((m) => heard.push(m));
    connectWs();
    await authenticated();
    const write = await otherSession();
    await write('/api/tenants', 'POST', { name: 'Von B' });
    await invokeCommand('create_tenant', { input: { name: 'Von mir' } });
    await vi.waitFor(() => expect(heard).toHaveLength(1));
    expect(heard[0]).toMatchObject({ type: 'change', entity_type: 'tenant' });

    const refetch = events('brisel:refetch');
    await fake.control('ws-resync');
    await vi.waitFor(() => expect(refetch.seen).toStrictEqual([null]));
    refetch.stop();

    // Text that is no JSON is ignored; the channel stays up.
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    await fake.control('ws-send', { text: 'kein JSON' });
    await vi.waitFor(() => expect(warn.mock.calls.some((c) => c.includes('invalid message'))).toBe(true));
    warn.mockRestore();
    expect(heard).toHaveLength(1);
    expect(isWsConnected()).toBe(true);
    stop();
  });

  it('renews the token before reconnecting a socket closed before auth_ok, and not after it', async () => {
    await fake.control('ws-refuse', { count: 1 });
    connectWs();
    await vi.waitFor(async () => expect((await wsView()).auths).toBe(1));
    await vi.waitFor(() => expect(clock.pending()).toBe(1));
    await fake.control('clear-log');
    clock.advance(1_300);
    await authenticated();
    expect((await fakeLog(fake)).map((r) => r.path)).toContain('/api/auth/refresh');

    await fake.control('clear-log');
    const asked = clock.waits.length;
    await fake.control('ws-drop');
    await passReconnectDelay(asked);
    await authenticated();
    expect((await fakeLog(fake)).map((r) => r.path)).not.toContain('/api/auth/refresh');
  });

  it('waits longer with each attempt: the third 4 to 5.2 s, never more than 30 s plus 30 %', async () => {
    expect([0, 0.999999].map((r) => reconnectDelayMs(3, () => r))).toStrictEqual([4_000, 5_199]);
    expect([1, 2, 5, 6, 12].map((n) => reconnectDelayMs(n, () => 0))).toStrictEqual([1_000, 2_000, 16_000, 30_000, 30_000]);
    expect(reconnectDelayMs(12, () => 0.999999)).toBe(38_999);

    await fake.control('ws-refuse', { count: 3 });
    connectWs();
    for (let attempt = 1; attempt <= 3; attempt++) {
      await vi.waitFor(async () => expect((await wsView()).auths).toBe(attempt));
      await vi.waitFor(() => expect(clock.pending()).toBe(1));
      const wait = clock.waits[clock.waits.length - 1];
      const base = 1_000 * 2 ** (attempt - 1);
      expect(wait).toBeGreaterThanOrEqual(base);
      expect(wait).toBeLessThan(base * 1.3);
      clock.advance(wait);
    }
    await authenticated();
  });

  it('a socket the web view refuses to make is a failed attempt: back-off, nothing thrown', () => {
    vi.stubGlobal(
      'WebSocket',
      class {
        constructor() {
          throw new DOMException('insecure', 'SecurityError');
        }
      },
    );
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(() => connectWs()).not.toThrow();
    expect(clock.pending()).toBe(1);
    expect(clock.waits[clock.waits.length - 1]).toBeGreaterThanOrEqual(1_000);
    expect(error).not.toHaveBeenCalled();
    error.mockRestore();
  });

  it('disconnectWs ends it for good and forgets the baseline; a reconnection keeps it', async () => {
    const drift = events('brisel:sync-drift');
    connectWs();
    await authenticated();
    expect(isSyncStatePolling()).toBe(true);
    // The check after auth_ok recorded the baseline; a change while the socket is down shows after reconnecting.
    await vi.waitFor(async () => expect((await fakeLog(fake)).some((r) => r.path === '/api/sync/state')).toBe(true));
    const asked = clock.waits.length;
    await fake.control('ws-drop');
    const write = await otherSession();
    await write('/api/tenants', 'POST', { name: 'Während der Pause' });
    await passReconnectDelay(asked);
    await authenticated();
    await vi.waitFor(() => expect(drift.seen).toStrictEqual([{ entities: ['tenants'] }]));

    const before = (await wsView()).closed;
    disconnectWs();
    await vi.waitFor(async () => expect((await wsView()).closed).toBe(before + 1));
    expect([clock.pending(), isWsConnected(), isSyncStatePolling()]).toStrictEqual([0, false, false]);
    await write('/api/tenants', 'POST', { name: 'Nach dem Ende' });
    // A fresh connection only records a new baseline.
    await fake.control('clear-log');
    connectWs();
    await authenticated();
    await vi.waitFor(async () => expect((await fakeLog(fake)).some((r) => r.path === '/api/sync/state')).toBe(true));
    expect(drift.seen).toHaveLength(1);
    drift.stop();
  });
});

describe('sync state', () => {
  it('records first, then reports grown counts; an answer without entities keeps the baseline', async () => {
    resetSyncStateBaseline();
    const drift = events('brisel:sync-drift');
    const refetch = events('brisel:refetch');
    const write = await otherSession();
    await write('/api/tenants', 'POST', { name: 'Eins' });
    expect(await checkSyncDrift()).toStrictEqual([]);
    await write('/api/tenants', 'POST', { name: 'Zwei' });
    expect(await checkSyncDrift()).toStrictEqual(['tenants']);
    expect(drift.seen).toStrictEqual([{ entities: ['tenants'] }]);
    expect(refetch.seen).toStrictEqual([{ entities: ['tenants'] }]);

    await fake.control('fail', { method: 'GET', prefix: '/api/sync/state', status: 200, body: '{}' });
    expect(await checkSyncDrift()).toStrictEqual([]);
    await write('/api/tenants', 'POST', { name: 'Drei' });
    // Compared with the answer before the empty one.
    expect(await checkSyncDrift()).toStrictEqual(['tenants']);
    // Outside a session: nothing asked.
    useConnectionStore.setState({ accessToken: null });
    await fake.control('clear-log');
    expect(await checkSyncDrift()).toStrictEqual([]);
    expect(await fakeLog(fake)).toStrictEqual([]);
    drift.stop();
    refetch.stop();
  });
});
