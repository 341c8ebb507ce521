import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { useRef } from 'react';
import { ToastProvider, ToastSlot, toast, useToastStore, withToast, type Toast } from './toast';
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

// A small model of the browser's layout: a window 600 px high holds the view
// above the toasts' row (50 px a toast); the view's content is 1000 px plus
// its bottom padding, and its scroll position is clamped whenever it is read,
// as a browser clamps it when it lays the page out. jsdom has no
// ResizeObserver, so a correction must happen in the change itself.
function LayoutWithView({ dialog = false }: { dialog?: boolean }) {
  const view = useRef<HTMLElement>(null);
  return (
    <ToastProvider>
      <main ref={view} data-testid="view" />
      <ToastSlot scroller={view} className="slot" />
      {dialog && (
        <div role="presentation">
          <ToastSlot className="dialog-slot" />
        </div>
      )}
    </ToastProvider>
  );
}

function fakeLayout({ fills = false }: { fills?: boolean } = {}) {
  const view = screen.getByTestId('view');
  const slot = document.querySelector<HTMLElement>('[data-toast-slot]')!;
  const row = () => slot.querySelectorAll('[role="alert"]').length * 50;
  const client = () => 600 - row();
  // `fills`: the content is as high as the view's room (a view with its own inner scroller).
  const height = () => (fills ? client() : Math.max(client(), 1000 + (parseFloat(view.style.paddingBottom) || 0)));
  let top = 0;
  const clamped = () => (top = Math.min(Math.max(top, 0), height() - client()));
  Object.defineProperty(slot, 'offsetHeight', { get: row });
  Object.defineProperty(view, 'clientHeight', { get: client });
  Object.defineProperty(view, 'scrollHeight', { get: height });
  Object.defineProperty(view, 'scrollTop', { get: clamped, set: (v: number) => void (top = v) });
  return view;
}

describe('the view beside the toasts', () => {
  it('keeps its content in place in the very change when toasts come and go, and drops the spare room once it is out of sight', () => {
    render(<LayoutWithView />);
    const view = fakeLayout();
    view.scrollTop = 10_000;
    expect(view.scrollTop).toBe(400);
    act(() => {
      toast('error', 'eins');
      toast('success', 'zwei');
    });
    expect(view.scrollTop).toBe(400);
    view.scrollTop = 10_000; // to the end of the shortened view
    expect(view.scrollTop).toBe(500);
    act(() => vi.advanceTimersByTime(2000)); // the success toast goes
    expect(view.scrollTop).toBe(500);
    expect(view.style.paddingBottom).toBe('50px');
    act(() => {
      toast('info', 'drei');
    });
    expect([view.scrollTop, view.style.paddingBottom]).toEqual([500, '']);
    act(() => useToastStore.getState().clear());
    expect([view.scrollTop, view.style.paddingBottom]).toEqual([500, '100px']);
    view.scrollTop = 420;
    fireEvent.scroll(view);
    expect(view.style.paddingBottom).toBe('100px'); // still in sight at the view's end
    view.scrollTop = 0;
    fireEvent.scroll(view);
    expect(view.style.paddingBottom).toBe('');
  });

  it('keeps its place when a dialog opens and its slot takes the toasts, and when it closes', () => {
    const { rerender } = render(<LayoutWithView />);
    const view = fakeLayout();
    act(() => {
      toast('error', 'eins');
    });
    view.scrollTop = 10_000;
    expect(view.scrollTop).toBe(450);
    rerender(<LayoutWithView dialog />);
    expect(document.querySelector('.dialog-slot [role="alert"]')).not.toBeNull();
    expect(view.scrollTop).toBe(450);
    rerender(<LayoutWithView />);
    expect(view.scrollTop).toBe(450);
  });

  it('needs no spare room when the view is not scrolled near its end', () => {
    render(<LayoutWithView />);
    const view = fakeLayout();
    act(() => {
      toast('error', 'eins');
    });
    view.scrollTop = 300;
    act(() => useToastStore.getState().clear());
    expect([view.scrollTop, view.style.paddingBottom]).toEqual([300, '']);
  });

  it('leaves a view that fills its room and does not scroll as it is', () => {
    render(<LayoutWithView />);
    const view = fakeLayout({ fills: true });
    act(() => {
      toast('error', 'eins');
    });
    act(() => useToastStore.getState().clear());
    expect([view.scrollTop, view.style.paddingBottom]).toEqual([0, '']);
  });
});
