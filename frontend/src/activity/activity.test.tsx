import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { initI18n } from '../i18n';
import { setPageClock } from '../lib/page-clock';
import { installFakeHost, removeFakeHost, type HostHandler } from '../test-support/fake-host';
import { ActivityFeed } from './ActivityFeed';
import { dayHeading, groupByDate } from './model';

const NOW = Date.UTC(2024, 4, 2, 0, 30); // 2024-05-02 00:30 UTC

beforeAll(() => {
  initI18n();
});
beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  setPageClock({ set: () => 0, clear: () => undefined, now: () => NOW });
});
afterEach(() => {
  cleanup();
  removeFakeHost();
  setPageClock(null);
});

const feedEntry = (i: number, created_at: string, action = 'created') => ({
  action,
  entity_type: 'credential',
  entity_id: `c${i}`,
  entity_name: `Zugang ${i}`,
  details: null,
  created_at,
  time_ago: 'vor 1 Std.',
});

describe('feed day groups', () => {
  it('puts both stamp forms of a day in one group, headed today, yesterday or the date', () => {
    const groups = groupByDate([
      feedEntry(1, '2024-05-02 00:10:00'),
      feedEntry(2, '2024-05-01 10:00:00'),
      feedEntry(3, '2024-05-01T10:00:00'),
      feedEntry(4, '2024-04-30T23:59:59Z'),
      feedEntry(5, '2024-05-01 09:00:00'),
    ]);
    expect(groups.map((g) => [g.date, g.entries.map((e) => e.entity_id)])).toEqual([
      ['2024-05-02', ['c1']],
      ['2024-05-01', ['c2', 'c3', 'c5']],
      ['2024-04-30', ['c4']],
    ]);
    expect(groups.map((g) => dayHeading(g.date, NOW))).toEqual([{ key: 'today' }, { key: 'yesterday' }, { text: '2024-04-30' }]);
  });
});

describe('activity feed', () => {
  async function show(handler: HostHandler) {
    const host = installFakeHost(handler);
    await act(async () => {
      render(<ActivityFeed />);
    });
    await act(async () => undefined);
    return host;
  }

  it('offers more after a full page and drops the offer after an empty one', async () => {
    const first = Array.from({ length: 50 }, (_, i) => feedEntry(i, '2024-05-01 10:00:00', i === 0 ? 'rotated_keys' : 'updated'));
    const host = await show((command, args) => (command === 'get_activity_feed' ? (args.offset === 50 ? [] : first) : null));
    expect(host.commandCalls()[0].args).toEqual({ limit: 50, offset: 0, tenantId: null });
    expect(screen.getByText('Gestern')).toBeTruthy();
    const actions = [...document.querySelectorAll('[data-activity-action]')].map((e) => e.textContent);
    expect(actions[0]).toBe('Zugang 0 rotated_keysvor 1 Std.');
    expect(actions[1]).toBe('Zugang 1 bearbeitetvor 1 Std.');
    await act(async () => {
      fireEvent.click(screen.getByText('Mehr laden...'));
    });
    expect(host.commandCalls()[1].args).toEqual({ limit: 50, offset: 50, tenantId: null });
    expect(screen.queryByText('Mehr laden...')).toBeNull();
    expect(document.querySelectorAll('[data-activity-action]').length).toBe(50);
  });

  it('offers nothing more after a short page and says when there is nothing', async () => {
    await show(() => [feedEntry(1, '2024-05-02 00:10:00', 'login')]);
    expect(screen.getByText('Heute')).toBeTruthy();
    expect(screen.queryByText('Mehr laden...')).toBeNull();
    cleanup();
    await show(() => {
      throw 'E_AUTH: database not open';
    });
    expect(screen.getByTestId('activity-empty').textContent).toBe('Noch keine Aktivitäten.');
  });

  it('heads the evening\'s entries anew when the open feed passes midnight', async () => {
    // A page clock that moves only when the test moves it, its timers with it.
    let now = Date.UTC(2024, 4, 1, 23, 59, 58);
    const timers = new Map<number, { at: number; run: () => void }>();
    let next = 1;
    setPageClock({
      set: (run, ms) => (timers.set(next, { at: now + ms, run }), next++),
      clear: (handle) => void timers.delete(handle as number),
      now: () => now,
    });
    await show(() => [feedEntry(1, '2024-05-01 23:59:50'), feedEntry(2, '2024-04-30 12:00:00')]);
    const headings = () => [...document.querySelectorAll('[data-activity-day] h2')].map((e) => e.textContent);
    expect(headings()).toEqual(['Heute', 'Gestern']);
    await act(async () => {
      now += 3000;
      for (const [id, timer] of [...timers]) if (timer.at <= now && timers.delete(id)) timer.run();
    });
    expect(headings()).toEqual(['Gestern', '30.04.2024']);
  });
});
