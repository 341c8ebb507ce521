import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { setPageClock, type PageClock } from '../lib/page-clock';
import { installFakeHost } from '../test-support/fake-host';
import { setUpPanelTests } from '../test-support/panel';
import { dropInside, sizeText } from '../attachments/attachment-panel';
import { licenseForm, licenseInput } from '../licenses/LicensesPanel';
import { ageColour, errorBorder, filledSegments, needsRotation, strengthColour } from './card-rules';
import { CredentialsPanel, credentialCreateInput, credentialUpdateInput } from './CredentialsPanel';
import type { Credential } from './api';
import { parseTime } from '../lib/times';

setUpPanelTests();
afterEach(() => {
  setPageClock(null);
});

describe('card rules', () => {
  it.each([
    // age, rotation_days, strength → age colour, rotation icon, error border, segments, strength colour
    [91, null, 60, 'var(--color-warning)', false, false, 2, 'var(--color-accent)'],
    [91, 90, 60, 'var(--color-warning)', true, true, 2, 'var(--color-accent)'],
    [90, 90, 60, 'var(--color-success)', false, false, 2, 'var(--color-accent)'],
    [366, null, 24, 'var(--color-error)', false, true, 0, 'var(--color-error)'],
    [10, null, 25, 'var(--color-success)', false, false, 1, 'var(--color-error)'],
    [10, null, 51, 'var(--color-success)', false, false, 2, 'var(--color-accent)'],
    [10, null, 50, 'var(--color-success)', false, false, 2, 'var(--color-warning)'],
    [10, null, 75, 'var(--color-success)', false, false, 3, 'var(--color-accent)'],
    [10, null, 76, 'var(--color-success)', false, false, 3, 'var(--color-success)'],
    [0, 0, null, 'var(--color-success)', false, false, 0, 'var(--color-border)'],
  ])('age %i, rotation %s, strength %s', (age, rotation, strength, colour, rotate, border, segments, scolour) => {
    expect(ageColour(age)).toBe(colour);
    expect(needsRotation(age, rotation)).toBe(rotate);
    expect(errorBorder(age, rotation, strength)).toBe(border);
    expect(filledSegments(strength)).toBe(segments);
    expect(strengthColour(strength)).toBe(scolour);
  });

  it('reads stored times as UTC and RFC 3339 with its zone', () => {
    expect(parseTime('2026-01-02 03:04:05')).toBe(Date.UTC(2026, 0, 2, 3, 4, 5));
    expect(parseTime('2026-01-02T03:04:05+02:00')).toBe(Date.UTC(2026, 0, 2, 1, 4, 5));
    expect(parseTime('2026-01-02T03:04:05.250Z')).toBe(Date.UTC(2026, 0, 2, 3, 4, 5, 250));
    expect(parseTime('gestern')).toBeNull();
  });

  it.each([
    [1023, '1023 B'],
    [1536, '1.5 KB'],
    [1048576, '1.0 MB'],
    [0, ''],
    [null, ''],
  ])('size %s → %j', (size, text) => {
    expect(sizeText(size)).toBe(text);
  });

  it.each([
    [{ x: 200, y: 100 }, 2, true], // 100,50: the top-left corner
    [{ x: 600, y: 300 }, 2, true], // 300,150: the bottom-right corner
    [{ x: 601, y: 300 }, 2, false],
    [{ x: 199, y: 100 }, 2, false],
    [{ x: 300, y: 150 }, undefined, true], // no ratio known: 1
    [{ x: 301, y: 150 }, 0, false],
  ])('drop at %j with ratio %s inside: %s', (position, ratio, inside) => {
    expect(dropInside(position, { left: 100, top: 50, right: 300, bottom: 150 }, ratio)).toBe(inside);
  });
});

const form = (over: Record<string, unknown> = {}) => ({
  name: ' Web ',
  type: 'server',
  url: '',
  host: 'srv01',
  port: '2222',
  username: '',
  password: '',
  otp: '',
  removeOtp: false,
  tags: '',
  notes: '',
  ...over,
});
const record: Credential = { id: 'c1', tenant_id: 't1', name: 'Web', type: 'web', url: 'https://x', host: 'h', port: 22, username: 'u', tags: 'a' };

describe('argument shapes', () => {
  it('credential create: empty members left out, port as number, secrets as typed', () => {
    expect(credentialCreateInput('t1', form({ password: ' pw ', otp: ' JBSW ' }))).toStrictEqual({
      tenant_id: 't1',
      name: 'Web',
      type: 'server',
      host: 'srv01',
      port: 2222,
      password: ' pw ',
      otp_secret: 'JBSW',
    });
  });

  it.each([
    ['untouched and no new secrets', form({ type: 'web', url: 'https://x', host: 'h', port: '22', username: 'u', tags: 'a' }), false,
      { name: 'Web', type: 'web', url: 'https://x', host: 'h', port: 22, username: 'u', tags: 'a' }],
    ['emptied members as ""', form({ type: 'web', url: '', host: '', port: '', username: '', tags: '' }), false,
      { name: 'Web', type: 'web', url: '', host: '', port: null, username: '', tags: '' }],
    ['2FA removed, notes loaded', form({ type: 'web', url: 'https://x', host: 'h', port: '22', username: 'u', tags: 'a', removeOtp: true, notes: 'n' }), true,
      { name: 'Web', type: 'web', url: 'https://x', host: 'h', port: 22, username: 'u', tags: 'a', notes: 'n', otp_secret: '' }],
    ['notes not loaded, new password', form({ type: 'web', url: 'https://x', host: 'h', port: '22', username: 'u', tags: 'a', notes: 'preview', password: 'neu' }), false,
      { name: 'Web', type: 'web', url: 'https://x', host: 'h', port: 22, username: 'u', tags: 'a', password: 'neu' }],
  ])('credential update: %s', (_case, f, notesLoaded, expected) => {
    expect(credentialUpdateInput(record, f, notesLoaded)).toStrictEqual(expected);
  });

  it('sends version only when the record has one', () => {
    expect(credentialUpdateInput({ ...record, version: 4 }, form({ type: 'web', url: 'https://x', host: 'h', port: '22', username: 'u', tags: 'a' }), false).version).toBe(4);
  });

  it('licence: key only when typed, cost as number, emptied vendor as ""', () => {
    expect(licenseInput({ ...licenseForm(), software_name: ' Office ', cost: '12.50', license_key: '' }, undefined, 't1')).toStrictEqual({
      tenant_id: 't1',
      software_name: 'Office',
      type: 'subscription',
      cost_interval: 'monthly',
      cost: 12.5,
    });
    const stored = { id: 'l1', tenant_id: 't1', software_name: 'Office', vendor: 'MS', type: 'oem', cost_interval: 'yearly' };
    expect(licenseInput({ ...licenseForm(stored), vendor: '', license_key: 'K-1' }, stored)).toStrictEqual({
      software_name: 'Office',
      type: 'oem',
      vendor: '',
      cost_interval: 'yearly',
      license_key: 'K-1',
    });
  });
});

function manualClock(): PageClock & { advance: (ms: number) => void } {
  let now = 1_000_000;
  let next = 1;
  const timers = new Map<number, { at: number; fn: () => void }>();
  return {
    set: (fn, ms) => {
      timers.set(next, { at: now + ms, fn });
      return next++;
    },
    clear: (h) => void timers.delete(h as number),
    now: () => now,
    advance: (ms) => {
      now += ms;
      for (const [id, t] of [...timers]) if (t.at <= now && timers.delete(id)) t.fn();
    },
  };
}

describe('the password age under the strength bar', () => {
  const NOW = Date.UTC(2026, 11, 17, 12, 0, 0);
  it.each([
    ['set seconds after the page clock (a lagging clock, a peer running ahead)', '2026-12-17 12:00:05', '0d'],
    ['set a day ahead', '2026-12-18 12:00:00', '0d'],
    ['set just now', '2026-12-17 12:00:00', '0d'],
    ['set 23 hours ago', '2026-12-16 13:00:00', '0d'],
    ['set three days ago', '2026-12-14 11:59:59', '3d'],
  ])('%s: %s → %s', (_name, changed, shown) => {
    setPageClock({ set: () => 0, clear: () => undefined, now: () => NOW });
    installFakeHost(() => null);
    render(
      <CredentialsPanel
        records={[{ id: 'c1', tenant_id: 't1', name: 'Neu', has_password: true, strength: 80, password_changed_at: changed }]}
        openVersions={() => undefined}
        currency="€"
      />,
    );
    expect(screen.getByTestId('password-age').textContent).toBe(shown);
  });

  it('shows no age for a credential without a change time', () => {
    installFakeHost(() => null);
    render(<CredentialsPanel records={[{ id: 'c1', tenant_id: 't1', name: 'Alt', strength: 80 }]} openVersions={() => undefined} currency="€" />);
    expect(screen.queryByTestId('password-age')).toBeNull();
  });
});

describe('one-time codes', () => {
  it('drops the answer of a stale request and warns at 5 s', async () => {
    const clock = manualClock();
    setPageClock(clock);
    const pending: ((v: unknown) => void)[] = [];
    installFakeHost((command) => (command === 'get_otp_code' ? new Promise((r) => pending.push(r)) : null));
    render(<CredentialsPanel records={[{ id: 'c1', tenant_id: 't1', name: 'A', has_otp: true }]} openVersions={() => undefined} currency="€" />);
    const code = screen.getByTestId('otp-code');
    await act(async () => fireEvent.click(code)); // first request
    await act(async () => fireEvent.click(screen.getByLabelText('2FA-Code kopieren'))); // second request supersedes it
    await act(async () => pending[0]({ code: '111111', seconds_remaining: 20 }));
    expect(code.textContent).toBe('••• •••');
    await act(async () => pending[1]({ code: '222333', seconds_remaining: 6 }));
    await act(async () => fireEvent.click(code));
    await act(async () => pending[2]({ code: '222333', seconds_remaining: 6 }));
    expect(code.textContent).toBe('222 333');
    expect(screen.getByTestId('otp-left').getAttribute('data-warning')).toBeNull();
    act(() => clock.advance(1000));
    expect(screen.getByTestId('otp-left').textContent?.trim()).toBe('5s');
    expect(screen.getByTestId('otp-left').getAttribute('data-warning')).toBe('true');
  });
});
