// The shell in server mode against the real fake team server: other users'
// changes over the live channel reload the tenant list, and unsent writes make
// leaving the page ask first.
import 'fake-indexeddb/auto';
import { act, cleanup, render } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../lib/auth-store';
import { useTenantStore } from '../lib/tenant-store';
import { initI18n } from '../i18n';
import { type FakeTeamServer, fakeLog, leaveServerMode, openFakeSession, startFakeTeamServer } from '../test-support/fake-team';
import * as offline from '../server/offline-sync';
import { connectWs, disconnectWs, isWsConnected } from '../server/ws-client';
import { MainLayout } from './MainLayout';

let fake: FakeTeamServer;

beforeAll(async () => {
  initI18n();
  fake = await startFakeTeamServer();
});
afterAll(() => fake.stop());
beforeEach(async () => {
  await offline.clearPendingOperations();
  await openFakeSession(fake);
  useAuthStore.setState({ isLocked: false, isFirstRun: false, isLoading: false });
  useTenantStore.getState().reset();
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});
afterEach(() => {
  cleanup();
  disconnectWs();
  offline.stopRetryTimer();
  leaveServerMode();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const leaving = () => {
  const e = new Event('beforeunload', { cancelable: true });
  window.dispatchEvent(e);
  return e.defaultPrevented;
};

describe('server-mode shell', () => {
  it('asks before leaving while writes are pending, and not at 0', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    render(<MainLayout />);
    await vi.waitFor(async () => expect((await fakeLog(fake)).some((r) => r.path === '/api/tenants')).toBe(true));
    expect(leaving()).toBe(false);
    await offline.queueOperation('create_tenant', { input: { name: 'Wartet' } });
    await act(async () => void vi.advanceTimersByTime(15_000));
    await vi.waitFor(() => expect(leaving()).toBe(true));
    await offline.clearPendingOperations();
    await act(async () => void vi.advanceTimersByTime(15_000));
    await vi.waitFor(() => expect(leaving()).toBe(false));
  });

  it('a change announced over the live channel reloads the tenant list', async () => {
    render(<MainLayout />);
    connectWs();
    await vi.waitFor(() => expect(isWsConnected()).toBe(true));
    await vi.waitFor(async () => expect((await fake.control('ws')).authenticated).toBe(1));
    await fake.control('users', { email: 'b@example.org', auth_key_hex: 'cd'.repeat(32) });
    const other = await fetch(`${fake.url}/api/auth/login`, {
      method: 'POST',
      body: JSON.stringify({ email: 'b@example.org', auth_key_hex: 'cd'.repeat(32) }),
    }).then((r) => r.json());
    await fetch(`${fake.url}/api/tenants`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${other.access_token}` },
      body: JSON.stringify({ name: 'Von nebenan' }),
    });
    await vi.waitFor(() => expect(useTenantStore.getState().tenants.map((t) => t.name)).toContain('Von nebenan'));
  });
});
