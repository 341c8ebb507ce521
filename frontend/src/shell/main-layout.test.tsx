import { act, cleanup, fireEvent, render, waitFor } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../lib/auth-store';
import { useTenantStore } from '../lib/tenant-store';
import { useToastStore } from '../lib/toast';
import { initI18n } from '../i18n';
import { installFakeHost, removeFakeHost } from '../test-support/fake-host';
import { useFocusStore } from '../lib/focus-store';
import { MainLayout, clampSidebar } from './MainLayout';

const initialAuth = useAuthStore.getState();
const initialFocus = useFocusStore.getState();

beforeAll(() => {
  initI18n();
});

beforeEach(() => {
  useAuthStore.setState({ ...initialAuth, isLocked: false, isFirstRun: false, isLoading: false }, true);
  useFocusStore.setState(initialFocus, true);
  useTenantStore.getState().reset();
  useToastStore.getState().clear();
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

afterEach(() => {
  cleanup();
  removeFakeHost();
  vi.useRealTimers();
});

const TENANTS = [{ id: 't1', name: 'Meier AG' }];

function mount(handler: (command: string, args: Record<string, unknown>) => unknown = () => null) {
  const host = installFakeHost((command, args) => {
    if (command === 'get_tenants') return TENANTS;
    return handler(command, args);
  });
  const view = render(<MainLayout />);
  const current = () => view.container.querySelector('[data-screen="main"]')?.getAttribute('data-view');
  return { host, view, current };
}

const ctrl = (key: string, extra: KeyboardEventInit = {}) => {
  const e = new KeyboardEvent('keydown', { key, ctrlKey: true, cancelable: true, bubbles: true, ...extra });
  window.dispatchEvent(e);
  return e;
};

describe('focus store', () => {
  it('keeps only the newest request; clearing an older nonce changes nothing', () => {
    const s = useFocusStore.getState();
    s.focusEntity({ tenantId: 'a', section: 'licenses', action: 'highlight' });
    s.focusEntity({ tenantId: 'b', section: 'kb', action: 'edit', entityId: 'x' });
    useFocusStore.getState().clearFocus(1);
    expect(useFocusStore.getState().pendingFocus).toEqual({ tenantId: 'b', section: 'kb', action: 'edit', entityId: 'x', nonce: 2 });
    useFocusStore.getState().clearFocus(2);
    expect(useFocusStore.getState().pendingFocus).toBeNull();
  });
});

describe('main layout', () => {
  it('shortcuts: Ctrl+I import, Ctrl+comma settings, Ctrl+L locks, matched keys are consumed, others pass', async () => {
    const { current, host } = mount();
    await act(async () => undefined);
    expect(current()).toBe('empty');
    act(() => void ctrl('i'));
    expect(current()).toBe('import');
    act(() => void ctrl(','));
    expect(current()).toBe('settings');
    expect(ctrl('p').defaultPrevented).toBe(true);
    expect(ctrl('x').defaultPrevented).toBe(false);
    const search = document.querySelector<HTMLInputElement>('input[aria-label="Globale Suche"]');
    act(() => void ctrl('K', { shiftKey: true }));
    expect(document.activeElement).toBe(search);
    (document.activeElement as HTMLElement).blur();
    act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'k', metaKey: true })));
    expect(document.activeElement).toBe(search);
    await act(async () => void ctrl('l'));
    expect(host.commandCalls().some((c) => c.command === 'lock')).toBe(true);
    expect(useAuthStore.getState().isLocked).toBe(true);
  });

  it('the toolbar\'s "Dashboard" and the header logo lead back to the dashboard from a workspace and a view', async () => {
    const { view, current } = mount();
    await act(async () => undefined);
    const toolbar = (name: string) => view.container.querySelector<HTMLElement>(`[data-testid="view-toolbar"] button[aria-label="${name}"]`)!;
    const dashboard = toolbar('Dashboard');
    expect(dashboard.getAttribute('title')).toBe('Dashboard');
    expect(dashboard.getAttribute('aria-current')).toBe('page');
    act(() => useTenantStore.getState().selectTenant('t1'));
    await waitFor(() => expect(current()).toBe('tenant'));
    expect(dashboard.getAttribute('aria-current')).toBeNull();
    fireEvent.click(dashboard);
    expect(current()).toBe('empty');
    expect(useTenantStore.getState().selectedId).toBeNull();
    expect(dashboard.getAttribute('aria-current')).toBe('page');

    const logo = view.container.querySelector<HTMLElement>('header button[aria-label="Dashboard"]')!;
    expect(logo.querySelector('img')?.getAttribute('alt')).toBe('BRISEL');
    act(() => useTenantStore.getState().selectTenant('t1'));
    await waitFor(() => expect(current()).toBe('tenant'));
    fireEvent.click(logo);
    expect(current()).toBe('empty');
    expect(useTenantStore.getState().selectedId).toBeNull();
    fireEvent.click(toolbar('Papierkorb'));
    expect(current()).toBe('trash');
    fireEvent.click(logo);
    expect(current()).toBe('empty');
  });

  it('the sign-in\'s migration mark opens the settings once at the server tab and is removed', async () => {
    sessionStorage.setItem('brisel_open_migration', 'true');
    const { current, view } = mount();
    await waitFor(() => expect(view.container.querySelector('[data-panel="server"] [data-testid="server-tab"]')).not.toBeNull(), { timeout: 20_000 });
    expect(current()).toBe('settings');
    expect(view.container.querySelector('[data-section="system"]')?.getAttribute('aria-selected')).toBe('true');
    expect(sessionStorage.getItem('brisel_open_migration')).toBeNull();
    act(() => void ctrl('i'));
    act(() => void ctrl(','));
    await waitFor(() => expect(view.container.querySelector('[data-panel="display"]')).not.toBeNull(), { timeout: 20_000 });
  });

  it('idle lock after 15 minutes; a mouse move at minute 14 restarts the full time', async () => {
    vi.useFakeTimers();
    const { host } = mount();
    await act(async () => undefined);
    const locked = () => host.commandCalls().some((c) => c.command === 'lock');
    act(() => void vi.advanceTimersByTime(14 * 60_000));
    fireEvent.mouseMove(window);
    act(() => void vi.advanceTimersByTime(14 * 60_000));
    expect(locked()).toBe(false);
    await act(async () => void vi.advanceTimersByTime(60_000));
    expect(locked()).toBe(true);
  });

  it('brisel:navigate: a non-empty ticketId wins over view; an empty one shows the view', async () => {
    const { current } = mount();
    await act(async () => undefined);
    act(() => void window.dispatchEvent(new CustomEvent('brisel:navigate', { detail: { view: 'trash', ticketId: '' } })));
    expect(current()).toBe('trash');
    act(() => void window.dispatchEvent(new CustomEvent('brisel:navigate', { detail: { view: 'trash', ticketId: 'k9' } })));
    expect(current()).toBe('tickets');
    expect(useFocusStore.getState().pendingTicketId).toBe('k9');
  });

  it('brisel:refetch reloads the tenants for "tenants" and not for "credentials"; a focus request opens its tenant', async () => {
    const { host, current } = mount();
    await act(async () => undefined);
    const loads = () => host.calls.filter((c) => c.command === 'get_tenants').length;
    const before = loads();
    await act(async () => void window.dispatchEvent(new CustomEvent('brisel:refetch', { detail: { entities: ['credentials'] } })));
    expect(loads()).toBe(before);
    await act(async () => void window.dispatchEvent(new CustomEvent('brisel:refetch', { detail: { entities: ['tenants'] } })));
    expect(loads()).toBe(before + 1);
    // Names are compared lower-cased, one trailing "s" dropped.
    await act(async () => void window.dispatchEvent(new CustomEvent('brisel:refetch', { detail: { entities: ['Tenant'] } })));
    expect(loads()).toBe(before + 2);
    act(() => useFocusStore.getState().focusEntity({ tenantId: 't1', section: 'kb', action: 'edit' }));
    expect(current()).toBe('tenant');
    expect(useTenantStore.getState().selectedId).toBe('t1');
  });

  // answer of check_auto_backup → the toasts of the start check
  it.each<[string, () => unknown, Array<[string, string]>]>([
    ['made now', () => true, [['success', 'Automatisches Backup erstellt']]],
    ['not due', () => false, []],
    [
      'failed',
      () => {
        throw 'E_IO: backup failed: No space left on device';
      },
      [['error', 'Backup fehlgeschlagen: E_IO: backup failed: No space left on device']],
    ],
    [
      'stopped by a lock',
      () => {
        throw 'E_AUTH: database not open';
      },
      [],
    ],
  ])('start check of the automatic backup (%s) runs once', async (name, answer, expected) => {
    const { host, view } = mount((command) => (command === 'check_auto_backup' ? answer() : null));
    await act(async () => undefined);
    view.rerender(<MainLayout />);
    await act(async () => undefined);
    expect(host.commandCalls().filter((c) => c.command === 'check_auto_backup')).toHaveLength(1);
    const toasts = useToastStore.getState().toasts.map((x) => [x.type, x.message]);
    expect(toasts).toEqual(expected);
    const logged = host.calls.filter((c) => c.command === 'frontend_log' && c.args.context === 'auto backup check');
    expect(logged).toHaveLength(name === 'failed' || name === 'stopped by a lock' ? 1 : 0);
  });

  // answer of rmm_run_due_syncs → the toasts of the start run
  it.each<[string, () => unknown, Array<[string, string]>, number]>([
    [
      'two jobs',
      () => [
        { provider: 'netbox', created: 2, updated: 0, total: 2, errors: 0 },
        { provider: 'zabbix', created: 1, updated: 4, total: 6, errors: 1 },
      ],
      [['info', 'RMM-Auto-Sync: 7 Geräte aktualisiert']],
      0,
    ],
    ['nothing new', () => [{ provider: 'netbox', created: 0, updated: 0, total: 0, errors: 0 }], [], 0],
    ['no job due', () => [], [], 0],
    [
      'failed',
      () => {
        throw 'E_AUTH: database not open';
      },
      [],
      1,
    ],
  ])('start run of the due RMM jobs (%s) runs once and only logs failures', async (_name, answer, expected, logged) => {
    const { host, view } = mount((command) => (command === 'rmm_run_due_syncs' ? answer() : null));
    await act(async () => undefined);
    view.rerender(<MainLayout />);
    await act(async () => undefined);
    expect(host.commandCalls().filter((c) => c.command === 'rmm_run_due_syncs')).toHaveLength(1);
    expect(useToastStore.getState().toasts.map((x) => [x.type, x.message])).toEqual(expected);
    const logs = host.calls.filter((c) => c.command === 'frontend_log' && c.args.context === 'rmm auto sync');
    expect(logs).toHaveLength(logged);
  });

  it('Ctrl+B makes a manual backup and tells how it went', async () => {
    let failure: string | null = null;
    const { host } = mount((command) => {
      if (command === 'create_backup' && failure) throw failure;
      return command === 'create_backup' ? { path: '/d/backups/b.brisel-backup' } : false;
    });
    await act(async () => undefined);
    const messages = () => useToastStore.getState().toasts.map((x) => x.message);
    await act(async () => void ctrl('b'));
    expect(host.commandCalls().filter((c) => c.command === 'create_backup').map((c) => c.args)).toEqual([{ reason: 'manual' }]);
    expect(messages()).toEqual(['Backup erstellt']);
    failure = 'E_IO: backup failed: File exists (os error 17)';
    await act(async () => void ctrl('B', { shiftKey: true }));
    expect(messages().at(-1)).toBe('Backup fehlgeschlagen: E_IO: backup failed: File exists (os error 17)');
  });

  it('a tenant choice reminds of a running timer; a language change does not; the page asks before leaving', async () => {
    let running = true;
    mount((command) => {
      if (command === 'get_timer_status') return { is_running: running, elapsed_seconds: 5 };
      if (command === 'get_all_timers') return [];
      return null;
    });
    const flush = () => act(async () => {
      for (let i = 0; i < 5; i += 1) await Promise.resolve();
    });
    await flush();
    const unload = new Event('beforeunload', { cancelable: true });
    window.dispatchEvent(unload);
    expect(unload.defaultPrevented).toBe(true);
    await act(async () => useTenantStore.getState().selectTenant('t1'));
    await flush();
    const reminders = () => useToastStore.getState().toasts.filter((x) => x.message === 'Timer läuft noch – vergiss nicht ihn zu stoppen.');
    expect(reminders().length).toBe(1);
    const { i18n } = await import('../i18n');
    await act(async () => {
      await i18n.changeLanguage('en');
      await i18n.changeLanguage('de');
    });
    await flush();
    expect(reminders().length).toBe(1);
    running = false;
  });

  it('counts the open tickets at once and every minute: the toolbar icon pulses, the bottom bar shows 9+', async () => {
    vi.useFakeTimers();
    let open = 0;
    const { host, view } = mount((command, args) =>
      command === 'get_tickets' ? Array.from({ length: open }, (_, i) => ({ id: `k${i}`, status: args.status })) : null,
    );
    await act(async () => undefined);
    const ticketsButton = () => view.container.querySelector('[data-testid="view-toolbar"] button[aria-label="Tickets"]')!;
    const count = () => view.container.querySelector('[data-testid="mobile-nav"] .bg-error')?.textContent ?? null;
    expect(host.commandCalls().find((c) => c.command === 'get_tickets')!.args).toEqual({ tenantId: null, status: 'open' });
    expect(ticketsButton().className).not.toContain('animate-pulse');
    expect(count()).toBeNull();
    open = 3;
    await act(async () => void vi.advanceTimersByTime(60_000));
    expect(ticketsButton().className).toContain('animate-pulse');
    expect(count()).toBe('3');
    open = 10;
    await act(async () => void vi.advanceTimersByTime(60_000));
    expect(count()).toBe('9+');
  });

  it('counts urgent insights and calendar entries due today or before; a failed read keeps the count', async () => {
    vi.useFakeTimers();
    let phase: 'calm' | 'urgent' | 'failing' = 'calm';
    const { host, view } = mount((command) => {
      if (phase === 'failing' && (command === 'get_insights' || command === 'get_expiry_calendar')) throw 'E_AUTH: database not open';
      if (command === 'get_insights')
        return (phase === 'calm' ? ['info'] : ['info', 'warning', 'critical']).map((severity) => ({ severity }));
      if (command === 'get_expiry_calendar')
        return phase === 'calm' ? [{ days_remaining: 1 }, { days_remaining: null }, {}] : [{ days_remaining: 0 }, { days_remaining: -3 }];
      return null;
    });
    await act(async () => undefined);
    const pulses = (label: string) =>
      view.container.querySelector(`[data-testid="view-toolbar"] button[aria-label="${label}"]`)!.className.includes('animate-pulse');
    expect(host.commandCalls().find((c) => c.command === 'get_expiry_calendar')!.args).toEqual({ includeTrash: false });
    expect([pulses('Plausibilität'), pulses('Ablauf-Kalender')]).toEqual([false, false]);
    phase = 'urgent';
    await act(async () => void vi.advanceTimersByTime(60_000));
    expect([pulses('Plausibilität'), pulses('Ablauf-Kalender')]).toEqual([true, true]);
    phase = 'failing';
    await act(async () => void vi.advanceTimersByTime(60_000));
    expect([pulses('Plausibilität'), pulses('Ablauf-Kalender')]).toEqual([true, true]);
  });

  it('restores the stored sidebar width, clamped to 180…500', async () => {
    expect([clampSidebar(10), clampSidebar(333), clampSidebar(9000)]).toEqual([180, 333, 500]);
    mount((command, args) => (command === 'get_setting' && args.key === 'sidebar_width' ? '320' : null));
    await act(async () => undefined);
    expect(document.querySelector('[data-testid="sidebar"]')?.getAttribute('data-width')).toBe('320');
  });
});
