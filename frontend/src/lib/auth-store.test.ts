import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useAuthStore } from './auth-store';
import { useTenantStore } from './tenant-store';
import { toast, useToastStore } from './toast';
import { installFakeHost, removeFakeHost, type HostHandler } from '../test-support/fake-host';

const initial = useAuthStore.getState();

beforeEach(() => {
  useAuthStore.setState(initial, true);
  useTenantStore.getState().reset();
  sessionStorage.clear();
});

afterEach(removeFakeHost);

const host = (handler: HostHandler) => installFakeHost(handler);

describe('authentication store', () => {
  it('starts locked and loading, then takes the first-run answer', async () => {
    expect(useAuthStore.getState()).toMatchObject({ isFirstRun: true, isLocked: true, isLoading: true });
    host(() => false);
    await useAuthStore.getState().checkFirstRun();
    expect(useAuthStore.getState()).toMatchObject({ isFirstRun: false, isLocked: true, isLoading: false });
  });

  it('stops loading when the first-run question fails', async () => {
    host(() => {
      throw 'E_IO: unreadable';
    });
    await useAuthStore.getState().checkFirstRun();
    expect(useAuthStore.getState()).toMatchObject({ isFirstRun: true, isLoading: false });
  });

  it('keeps the page locked with the error text after a wrong password', async () => {
    host(() => {
      throw 'E_AUTH: wrong password';
    });
    await expect(useAuthStore.getState().unlock('nope')).rejects.toBe('E_AUTH: wrong password');
    expect(useAuthStore.getState()).toMatchObject({ isLocked: true, needs2fa: false, error: 'E_AUTH: wrong password' });
  });

  it('moves to the second factor when the back end asks for it', async () => {
    host(() => {
      throw '2FA_REQUIRED';
    });
    await expect(useAuthStore.getState().unlock('right')).resolves.toBe(true);
    expect(useAuthStore.getState()).toMatchObject({ isLocked: true, needs2fa: true, error: null });
    useAuthStore.getState().complete2fa();
    expect(useAuthStore.getState()).toMatchObject({ isLocked: false, needs2fa: false });
  });

  it('unlocks, locks again and forgets the session storage and every toast', async () => {
    const h = host(() => null);
    await expect(useAuthStore.getState().unlock('right')).resolves.toBe(false);
    expect(useAuthStore.getState().isLocked).toBe(false);
    sessionStorage.setItem('draft', 'x');
    // A timed toast and two that stay until closed.
    toast('success', 'Mandant angelegt');
    toast('error', 'Fehler: x');
    toast('warning', 'Achtung');
    expect(useToastStore.getState().toasts).toHaveLength(3);
    await useAuthStore.getState().lock();
    expect(useAuthStore.getState()).toMatchObject({ isLocked: true, error: null });
    expect(sessionStorage.getItem('draft')).toBeNull();
    expect(useToastStore.getState().toasts).toEqual([]);
    expect(h.commandCalls().map((c) => c.command)).toEqual(['unlock', 'lock']);
  });

  it('stays unlocked and keeps the session storage when lock fails', async () => {
    useAuthStore.setState({ isLocked: false });
    sessionStorage.setItem('draft', 'x');
    host(() => {
      throw 'E_INTERNAL: poisoned lock: another task failed inside';
    });
    toast('info', 'bleibt');
    await useAuthStore.getState().lock();
    expect(useAuthStore.getState()).toMatchObject({ isLocked: false, error: 'E_INTERNAL: poisoned lock: another task failed inside' });
    expect(sessionStorage.getItem('draft')).toBe('x');
    // Still unlocked: the session's toasts stay.
    expect(useToastStore.getState().toasts.map((t) => t.message)).toEqual(['bleibt']);
    useToastStore.getState().clear();
  });

  it('stores the failure of the first set-up and passes it on', async () => {
    host(() => {
      throw 'E_VALIDATION: password too weak';
    });
    await expect(useAuthStore.getState().setupMasterPassword('123')).rejects.toBe('E_VALIDATION: password too weak');
    expect(useAuthStore.getState()).toMatchObject({ isLocked: true, error: 'E_VALIDATION: password too weak' });
  });
});

describe('tenant store', () => {
  it('selects a created tenant after reloading the list', async () => {
    const tenants = [{ id: 't1', name: 'Acme' }];
    host((command) => (command === 'create_tenant' ? tenants[0] : command === 'get_tenants' ? tenants : null));
    await useTenantStore.getState().createTenant({ name: 'Acme' });
    expect(useTenantStore.getState()).toMatchObject({ tenants, selectedId: 't1', isLoading: false });
  });

  it('clears the selection when the selected tenant is deleted', async () => {
    useTenantStore.setState({ selectedId: 't1', tenants: [{ id: 't1', name: 'Acme' }] });
    host((command) => (command === 'get_tenants' ? [] : null));
    await useTenantStore.getState().deleteTenant('t1');
    expect(useTenantStore.getState()).toMatchObject({ selectedId: null, tenants: [] });
  });

  it('only logs a failed load', async () => {
    host((command) => {
      if (command === 'get_tenants') throw 'E_AUTH: database not open';
      return null;
    });
    await expect(useTenantStore.getState().fetchTenants()).resolves.toBeUndefined();
    expect(useTenantStore.getState().isLoading).toBe(false);
  });
});
