import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { ToastProvider, toast, useToastStore, withToast, type Toast } from './toast';
import { initI18n } from '../i18n';

const make = (id: string, duration: number): Toast => ({ id, type: 'info', message: id, duration });
const ids = (list: Toast[]) => list.map((t) => t.id);

beforeAll(() => {
  initI18n();
});

beforeEach(() => {
  vi.useFakeTimers();
  useToastStore.setState({ toasts: [] });
});

afterEach(() => {
  cleanup();
  for (const t of useToastStore.getState().toasts) useToastStore.getState().dismiss(t.id);
  vi.useRealTimers();
});

describe('toast limits', () => {
  it.each([
    // shown before, added, shown after
    ['three timed, a fourth drops the oldest', [make('a', 2000), make('b', 2000), make('c', 2000)], make('d', 2000), ['b', 'c', 'd']],
    ['lasting ones are never dropped', [make('a', 0), make('b', 0), make('c', 0)], make('d', 0), ['a', 'b', 'c', 'd']],
    ['only timed ones make room', [make('a', 0), make('b', 5000), make('c', 0)], make('d', 0), ['a', 'c', 'd']],
    ['the new one is never dropped', [make('a', 0), make('b', 0), make('c', 0)], make('d', 2000), ['a', 'b', 'c', 'd']],
    ['several timed ones go oldest first', [make('a', 0), make('b', 2000), make('c', 2000), make('d', 0), make('e', 2000)], make('f', 0), ['a', 'd', 'f']],
    ['up to three nothing is dropped', [make('a', 2000), make('b', 2000)], make('c', 2000), ['a', 'b', 'c']],
  ])('%s', (_name, before, added, after) => {
    expect(ids(withToast(before, added))).toEqual(after);
  });

  it('four success toasts in a row leave the last three; four errors all stay', () => {
    for (const m of ['s1', 's2', 's3', 's4']) toast('success', m);
    expect(useToastStore.getState().toasts.map((t) => t.message)).toEqual(['s2', 's3', 's4']);
    useToastStore.setState({ toasts: [] });
    for (const m of ['e1', 'e2', 'e3', 'e4']) toast('error', m);
    expect(useToastStore.getState().toasts.map((t) => t.message)).toEqual(['e1', 'e2', 'e3', 'e4']);
  });

  it('gives each type its default duration and removes timed toasts when it has passed', () => {
    toast('success', 'ok');
    toast('info', 'note');
    toast('warning', 'careful');
    expect(useToastStore.getState().toasts.map((t) => t.duration)).toEqual([2000, 5000, 0]);
    vi.advanceTimersByTime(2000);
    expect(useToastStore.getState().toasts.map((t) => t.message)).toEqual(['note', 'careful']);
    vi.advanceTimersByTime(3000);
    expect(useToastStore.getState().toasts.map((t) => t.message)).toEqual(['careful']);
    vi.advanceTimersByTime(600_000);
    expect(useToastStore.getState().toasts.map((t) => t.message)).toEqual(['careful']);
    toast('error', 'short', 100);
    vi.advanceTimersByTime(100);
    expect(useToastStore.getState().toasts.map((t) => t.message)).toEqual(['careful']);
  });

  it('draws alerts announced politely, each with a close button', () => {
    render(
      <ToastProvider>
        <p>page</p>
      </ToastProvider>,
    );
    act(() => {
      toast('error', 'Fehler: kaputt');
    });
    const alert = screen.getByRole('alert');
    expect(alert.getAttribute('aria-live')).toBe('polite');
    expect(alert.textContent).toContain('Fehler: kaputt');
    fireEvent.click(screen.getByRole('button', { name: 'Schließen' }));
    expect(screen.queryByRole('alert')).toBeNull();
  });
});
