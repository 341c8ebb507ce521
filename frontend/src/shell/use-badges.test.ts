import { act, cleanup, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, removeFakeHost } from '../test-support/fake-host';
import { BADGE_REFRESH_MS, useBadges } from './useBadges';

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

afterEach(() => {
  cleanup();
  removeFakeHost();
  vi.useRealTimers();
});

const POLLS = ['get_insights', 'get_expiry_calendar', 'get_tickets'];

// A host whose answers to `slow` wait until released; every other poll answers at once.
function hostWithSlow(slow: string) {
  const waiting: Array<() => void> = [];
  const host = installFakeHost((command) => {
    if (command === slow) return new Promise((resolve) => waiting.push(() => resolve([])));
    return [];
  });
  const asked = () => POLLS.map((c) => host.commandCalls().filter((call) => call.command === c).length);
  const release = async () => {
    await act(async () => waiting.splice(0).forEach((answer) => answer()));
  };
  return { asked, release };
}

describe('badge polls', () => {
  it.each(POLLS)('asks nothing again while %s is outstanding, and the next round a minute after it answered', async (slow) => {
    const { asked, release } = hostWithSlow(slow);
    renderHook(() => useBadges());
    await act(async () => undefined);
    const first = asked();
    // The rounds are one after another: the polls after the slow one wait for it.
    expect(first).toEqual(POLLS.map((c) => (POLLS.indexOf(c) <= POLLS.indexOf(slow) ? 1 : 0)));
    await act(async () => void vi.advanceTimersByTime(5 * BADGE_REFRESH_MS));
    expect(asked()).toEqual(first);

    await release();
    expect(asked()).toEqual([1, 1, 1]);
    await act(async () => void vi.advanceTimersByTime(BADGE_REFRESH_MS - 1));
    expect(asked()).toEqual([1, 1, 1]);
    await act(async () => void vi.advanceTimersByTime(1));
    expect(asked()[0]).toBe(2);
  });

  it('stops after unmounting, even when an answer was outstanding then', async () => {
    const { asked, release } = hostWithSlow('get_expiry_calendar');
    const hook = renderHook(() => useBadges());
    await act(async () => undefined);
    hook.unmount();
    await release();
    await act(async () => void vi.advanceTimersByTime(3 * BADGE_REFRESH_MS));
    expect(asked()).toEqual([1, 1, 1]);
  });
});
