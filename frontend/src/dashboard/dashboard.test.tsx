import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { initI18n } from '../i18n';
import { useTenantStore } from '../lib/tenant-store';
import { installFakeHost, removeFakeHost } from '../test-support/fake-host';
import { Dashboard } from './Dashboard';

beforeAll(() => {
  initI18n();
});

beforeEach(() => {
  useTenantStore.getState().reset();
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

afterEach(() => {
  cleanup();
  removeFakeHost();
});

const entry = (id: string, days: number, status = 'yellow') => ({
  entity_type: 'license',
  entity_id: id,
  name: `Lizenz ${id}`,
  tenant_name: 'Acme',
  tenant_id: 't1',
  expires_at: '2027-01-01',
  days_remaining: days,
  status,
  icon_hint: 'license',
});

describe('dashboard', () => {
  it('counts entries due within 30 days and reloads only a failed panel', async () => {
    let activityFails = true;
    const host = installFakeHost((command) => {
      switch (command) {
        case 'get_tickets':
          return [{ id: 'k1', tenant_name: 'Acme', subject: 'Drucker' }];
        case 'get_all_timers':
          return [];
        case 'get_expiry_calendar':
          return [entry('a', -2, 'expired'), entry('b', 30, 'red'), entry('c', 31)];
        case 'get_activity_feed':
          if (activityFails) throw 'E_DB: kaputt';
          return [{ action: 'create', entity_name: 'Acme VPN', created_at: '', time_ago: 'vor 1 Min.' }];
        default:
          return null;
      }
    });
    const onNavigate = vi.fn();
    const onSelectTenant = vi.fn();
    const view = render(<Dashboard onNavigate={onNavigate} onSelectTenant={onSelectTenant} />);
    await act(async () => undefined);

    const figure = (id: string) => view.container.querySelector(`[data-dashboard-figure="${id}"] [data-dashboard-value]`)?.textContent;
    expect(figure('tickets')).toBe('1');
    expect(figure('expiry')).toBe('2'); // 31 days is not soon
    expect(view.container.querySelectorAll('[data-dashboard-expiry]').length).toBe(2);
    expect(view.container.querySelector('[data-dashboard-panel="timers"]')).toBeNull();
    expect(view.getByText('Acme — Drucker')).toBeTruthy();

    const activity = view.container.querySelector('[data-dashboard-panel="activity"]')!;
    expect(activity.textContent).toContain('Laden fehlgeschlagen');
    const before = host.commandCalls().length;
    activityFails = false;
    await act(async () => {
      fireEvent.click(view.getByText('Erneut versuchen'));
    });
    expect(host.commandCalls().slice(before).map((c) => c.command)).toEqual(['get_activity_feed']);
    expect(activity.textContent).toContain('Acme VPN');
    expect(activity.textContent).toContain('vor 1 Min.');

    fireEvent.click(view.container.querySelector('[data-dashboard-expiry="b"]')!);
    expect(onSelectTenant).toHaveBeenCalledWith('t1');
    fireEvent.click(view.container.querySelector('[data-dashboard-figure="expiry"]')!);
    expect(onNavigate).toHaveBeenCalledWith('calendar');
  });
});
