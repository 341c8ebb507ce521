import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import { i18n, initI18n } from '../i18n';
import { setPageClock } from '../lib/page-clock';
import { installFakeHost, removeFakeHost, type HostHandler } from '../test-support/fake-host';
import { ActivityFeed } from './ActivityFeed';
import { dayHeading, entryWords, groupByDate, timeAgo } from './model';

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
    expect(actions[0]).toBe('Zugang 0 rotated_keysvor 14 Std.');
    expect(actions[1]).toBe('Zugang 1 bearbeitetvor 14 Std.');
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

describe('the page words what the back end answers in German', () => {
  const at = (ms: number) => new Date(NOW - ms).toISOString().replace('T', ' ').slice(0, 19);
  it.each([
    ['de', at(30_000), 'gerade eben'],
    ['en', at(30_000), 'just now'],
    ['en', at(-120_000), 'just now'], // a time ahead of the page's clock
    ['de', at(60_000), 'vor 1 Min.'],
    ['en', at(60_000), '1 minute ago'],
    ['en', at(59 * 60_000), '59 minutes ago'],
    ['de', at(3 * 3_600_000), 'vor 3 Std.'],
    ['en', at(3_600_000), '1 hour ago'],
    ['en', at(23 * 3_600_000 + 59 * 60_000), '23 hours ago'],
    ['de', at(86_400_000), 'vor 1 Tag'],
    ['de', at(6 * 86_400_000), 'vor 6 Tagen'],
    ['en', at(6 * 86_400_000), '6 days ago'],
    ['en', '2024-05-01T02:30:00+02:00', '1 day ago'],
  ])('%s: an entry of %s was made "%s"', (language, createdAt, text) => {
    expect(timeAgo(i18n.getFixedT(language), createdAt, NOW, language, 'vor 1 Std.')).toBe(text);
  });

  it('dates an entry of seven days and more, and keeps the answer\'s text for a time it cannot read', () => {
    const week = at(7 * 86_400_000);
    const local = new Date(Date.parse(`${week.replace(' ', 'T')}Z`));
    const clock = `${String(local.getHours()).padStart(2, '0')}:${String(local.getMinutes()).padStart(2, '0')}`;
    expect(timeAgo(i18n.getFixedT('en'), week, NOW, 'en')).toBe(`${String(local.getDate()).padStart(2, '0')}/04/2024 ${clock}`);
    expect(timeAgo(i18n.getFixedT('en'), 'gestern', NOW, 'en', 'vor 1 Std.')).toBe('vor 1 Std.');
    expect(timeAgo(i18n.getFixedT('en'), 'gestern', NOW, 'en')).toBe('gestern');
  });

  it.each([
    ['lock', 'Gesperrt', 'Vault locked', 'Tresor gesperrt'],
    ['login', 'Login', 'Vault unlocked', 'Tresor entsperrt'],
    ['login', 'Login (2FA)', 'Vault unlocked (2FA)', 'Tresor entsperrt (2FA)'],
    ['login', 'Login (2FA Backup-Code)', 'Vault unlocked (2FA backup code)', 'Tresor entsperrt (2FA-Backup-Code)'],
    ['create', '2FA (TOTP) aktiviert', '2FA (TOTP) enabled', '2FA (TOTP) aktiviert'],
    ['update', '2FA-Backup-Codes neu generiert', '2FA backup codes renewed', '2FA-Backup-Codes neu erstellt'],
    ['password_changed', 'Master-Passwort geändert', 'Master password changed', 'Master-Passwort geändert'],
  ])('the sign-in entry %s "%s" reads "%s" / "%s"', (action, name, en, de) => {
    const entry = { action, entity_type: 'auth', entity_name: name };
    expect(entryWords(i18n.getFixedT('en'), entry)).toEqual({ name: en, action: '' });
    expect(entryWords(i18n.getFixedT('de'), entry)).toEqual({ name: de, action: '' });
  });

  it('keeps a record named like a sign-in entry as named, and words the lock action', () => {
    expect(entryWords(i18n.getFixedT('en'), { action: 'created', entity_type: 'tenant', entity_name: 'Gesperrt' })).toEqual({ name: 'Gesperrt', action: 'created' });
    expect(entryWords(i18n.getFixedT('en'), { action: 'lock', entity_type: 'auth', entity_name: 'Other' })).toEqual({ name: 'Other', action: 'locked' });
  });

  it('shows the feed in English with its own ages and words', async () => {
    await i18n.changeLanguage('en');
    onTestFinished(() => void i18n.changeLanguage('de'));
    installFakeHost(() => [
      { action: 'lock', entity_type: 'auth', entity_id: '', entity_name: 'Gesperrt', details: null, created_at: at(180_000), time_ago: 'vor 3 Min.' },
      feedEntry(1, at(30_000), 'revealed'),
    ]);
    await act(async () => {
      render(<ActivityFeed />);
    });
    await act(async () => undefined);
    const rows = [...document.querySelectorAll('[data-activity-action]')].map((e) => e.textContent);
    expect(rows.sort()).toEqual(['Vault locked 3 minutes ago', 'Zugang 1 revealedjust now']);
  });
});
