import { afterEach, describe, expect, it } from 'vitest';
import * as api from './api';
import { setPageClock } from '../lib/page-clock';
import { installFakeHost, removeFakeHost } from '../test-support/fake-host';
import { calendarGroups, isSnoozed, monthHeading, snoozeArgs, snoozeMap, utcDateAfterDays, utcToday } from './model';
import type { CalendarEntry } from './api';

afterEach(() => {
  removeFakeHost();
  setPageClock(null);
});

const entry = (id: string, expires_at: string, entity_type = 'license'): CalendarEntry => ({
  entity_type,
  entity_id: id,
  name: id,
  tenant_name: 'Kunde',
  tenant_id: 't1',
  expires_at,
  days_remaining: 0,
  status: 'red',
  icon_hint: 'shield',
});

describe('snoozed test', () => {
  const today = '2026-12-14';
  it.each([
    ['permanent', true],
    ['2026-12-14', true], // until today: still snoozed
    ['2026-12-15', true],
    ['2026-12-13', false], // until yesterday: over
    ['', false],
  ])('snoozed until %j: %s', (until, snoozed) => {
    const map = snoozeMap([{ entity_type: 'license', entity_id: 'l1', snooze_until: until }]);
    expect(isSnoozed(map, { entity_type: 'license', entity_id: 'l1' }, today)).toBe(snoozed);
  });
  it('keys the map by type and id', () => {
    const map = snoozeMap([{ entity_type: 'license', entity_id: 'l1', snooze_until: 'permanent' }]);
    expect(isSnoozed(map, { entity_type: 'contract', entity_id: 'l1' }, today)).toBe(false);
  });
  it('takes today as the UTC date', () => {
    expect(utcToday(Date.UTC(2026, 11, 13, 23, 30))).toBe('2026-12-13');
  });
});

describe('month groups', () => {
  it('puts snoozed entries last and keeps groups in the order of their first entries', () => {
    const entries = [entry('jan', '2027-01-10'), entry('mar', '2027-03-05'), entry('jan2', '2027-01-20'), entry('feb', '2027-02-01')];
    const map = snoozeMap([
      { entity_type: 'license', entity_id: 'jan', snooze_until: 'permanent' },
      { entity_type: 'license', entity_id: 'feb', snooze_until: '2026-12-01' }, // over
    ]);
    const groups = calendarGroups(entries, 'all', map, '2026-12-14');
    expect(groups.map((g) => g.heading)).toEqual(['Januar 2027', 'Februar 2027', 'März 2027']);
    expect(groups[0].rows.map((r) => [r.entry.entity_id, r.snoozed])).toEqual([
      ['jan2', false],
      ['jan', true],
    ]);
    // Only a snoozed January entry: March comes first.
    const onlyJan = calendarGroups([entry('jan', '2027-01-10'), entry('mar', '2027-03-05')], 'all', map, '2026-12-14');
    expect(onlyJan.map((g) => g.key)).toEqual(['2027-03', '2027-01']);
  });
  it('keeps only the chosen type', () => {
    const entries = [entry('l', '2027-01-10'), entry('k', '2026-12-01', 'ticket')];
    expect(calendarGroups(entries, 'ticket', {}, '2026-12-14').flatMap((g) => g.rows.map((r) => r.entry.entity_id))).toEqual(['k']);
    expect(calendarGroups(entries, 'trash', {}, '2026-12-14')).toEqual([]);
  });
  it('names every month in German', () => {
    expect(monthHeading('2027-05')).toBe('Mai 2027');
    expect(monthHeading('2027-12')).toBe('Dezember 2027');
  });
});

describe('snooze wrapper', () => {
  const now = Date.UTC(2026, 11, 31, 23, 0); // 1 January already in zones east of UTC
  it('sends the UTC date days ahead, or "permanent", to the local back end', () => {
    expect(snoozeArgs({ entity_type: 'license', entity_id: 'l1', days: 10 }, false, now)).toEqual({
      input: { entity_type: 'license', entity_id: 'l1', snooze_until: '2027-01-10' },
    });
    expect(snoozeArgs({ entity_type: 'license', entity_id: 'l1', permanent: true }, false, now)).toEqual({
      input: { entity_type: 'license', entity_id: 'l1', snooze_until: 'permanent' },
    });
    expect(utcDateAfterDays(0, now)).toBe('2026-12-31');
  });
  it('sends the choice itself to a team server', () => {
    expect(snoozeArgs({ entity_type: 'license', entity_id: 'l1', days: 30 }, true)).toEqual({ entity_type: 'license', entity_id: 'l1', days: 30 });
    expect(snoozeArgs({ entity_type: 'license', entity_id: 'l1' }, true)).toEqual({ entity_type: 'license', entity_id: 'l1', days: 0 });
    expect(snoozeArgs({ entity_type: 'license', entity_id: 'l1', permanent: true }, true)).toEqual({
      entity_type: 'license',
      entity_id: 'l1',
      permanent: true,
    });
  });
  it('reads the page clock', async () => {
    setPageClock({ set: () => 0, clear: () => undefined, now: () => now });
    const host = installFakeHost();
    await api.snoozeCalendarEntry({ entity_type: 'contract', entity_id: 'c1', days: 60 });
    expect(host.calls[0].args).toEqual({ input: { entity_type: 'contract', entity_id: 'c1', snooze_until: '2027-03-01' } });
  });
});
