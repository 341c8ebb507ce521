import { act, cleanup, fireEvent, render, renderHook } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { RegisterFrame } from './register-view';
import { VirtualList, VirtualTableBody, revealRecord, useFilteredItems } from './virtual-list';

// jsdom lays nothing out: the scrolling area says how high it is through
// `data-viewport`, a row how high it is through `data-h` (on the row or on
// the card it frames), and scrolling moves `scrollTop` as a browser would.
const VIEWPORT = 400;
const saved = {
  clientHeight: Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'clientHeight'),
  offsetHeight: Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'offsetHeight'),
  scrollHeight: Object.getOwnPropertyDescriptor(Element.prototype, 'scrollHeight'),
  rect: Object.getOwnPropertyDescriptor(Element.prototype, 'getBoundingClientRect'),
};

function heightOf(el: HTMLElement): number {
  const own = el.getAttribute('data-h') ?? el.firstElementChild?.getAttribute('data-h');
  return own ? Number(own) : 0;
}

beforeAll(() => {
  Object.defineProperty(HTMLElement.prototype, 'clientHeight', {
    configurable: true,
    get(this: HTMLElement) {
      return Number(this.dataset.viewport ?? 0);
    },
  });
  // The list starts at the top of what scrolls, and moves up as it scrolls.
  Element.prototype.getBoundingClientRect = function (this: Element) {
    const area = this.hasAttribute('data-virtual-list') ? this.closest<HTMLElement>('[data-viewport]') : null;
    const top = area ? -area.scrollTop : 0;
    return { top, bottom: top, left: 0, right: 0, width: 0, height: 0, x: 0, y: top, toJSON: () => ({}) } as DOMRect;
  };
  // What scrolls is as high as the list inside it (its height, or its rows and the two standing for the rest).
  Object.defineProperty(HTMLElement.prototype, 'scrollHeight', {
    configurable: true,
    get(this: HTMLElement) {
      if (this.dataset.viewport === undefined) return 0;
      const list = this.querySelector<HTMLElement>('[data-virtual-list]');
      if (!list) return 0;
      if (list.tagName !== 'TBODY') return parseFloat(list.style.height || '0');
      return Array.from(list.querySelectorAll<HTMLElement>('tr')).reduce((sum, r) => sum + (parseFloat(r.style.height) || heightOf(r)), 0);
    },
  });
  Object.defineProperty(HTMLElement.prototype, 'offsetHeight', {
    configurable: true,
    get(this: HTMLElement) {
      return heightOf(this);
    },
  });
});

afterAll(() => {
  for (const [name, d] of Object.entries(saved)) {
    if (name === 'rect' && d) Object.defineProperty(Element.prototype, 'getBoundingClientRect', d);
    else if (name === 'scrollHeight') delete (HTMLElement.prototype as unknown as Record<string, unknown>).scrollHeight;
    else if (d) Object.defineProperty(HTMLElement.prototype, name, d);
  }
});

afterEach(cleanup);

interface Row {
  id: string;
  h: number;
}
const rows = (n: number, height: (i: number) => number = () => 40): Row[] => Array.from({ length: n }, (_, i) => ({ id: `r${i}`, h: height(i) }));

function scroller(): HTMLElement {
  return document.querySelector<HTMLElement>('[data-testid="scroller"]')!;
}

function Frame({ children }: { children: React.ReactNode }) {
  return (
    <div
      data-testid="scroller"
      data-viewport={VIEWPORT}
      style={{ overflowY: 'auto' }}
      ref={(el) => {
        if (!el) return;
        // As a browser does: the event follows on a later task, and only for a move.
        el.scrollTo = ((options: ScrollToOptions) => {
          const top = Number(options.top ?? 0);
          if (top === el.scrollTop) return;
          el.scrollTop = top;
          setTimeout(() => el.dispatchEvent(new Event('scroll')), 0);
        }) as typeof el.scrollTo;
      }}
    >
      {children}
    </div>
  );
}

function List({ items }: { items: Row[] }) {
  return (
    <Frame>
      <VirtualList
        items={items}
        getKey={(r) => r.id}
        gap={0}
        estimateSize={40}
        testId="list"
        render={(r) => (
          <article data-entity-id={r.id} data-h={r.h}>
            {r.id} <button type="button">{`edit ${r.id}`}</button>
          </article>
        )}
      />
    </Frame>
  );
}

const drawn = () => Array.from(document.querySelectorAll('[data-entity-id]')).map((el) => el.getAttribute('data-entity-id'));
const offsetOf = (id: string) => {
  const frame = document.querySelector(`[data-entity-id="${id}"]`)!.parentElement as HTMLElement;
  return parseFloat(frame.style.top);
};

// Rows drawn during a scroll are measured once it settles (no scroll event
// for a while), as the list does in the window.
const SETTLED_MS = 200;
// In steps: React draws what an act queued only at its end, a browser on each frame.
async function settle() {
  for (let waited = 0; waited < SETTLED_MS; waited += 20)
    await act(async () => {
      await new Promise((r) => setTimeout(r, 20));
    });
}

async function scrollTo(top: number) {
  act(() => scroller().scrollTo({ top }));
  await settle();
}

describe('a long list', () => {
  it('draws every row of a short list and only those near the screen of a long one', () => {
    render(<List items={rows(12)} />);
    expect(drawn()).toHaveLength(12);
    cleanup();

    render(<List items={rows(5000)} />);
    const shown = drawn();
    expect(shown[0]).toBe('r0');
    // Ten rows fill the screen; a few beyond its edge are drawn for the next tab.
    expect(shown.length).toBeGreaterThanOrEqual(VIEWPORT / 40);
    expect(shown.length).toBeLessThan(40);
    expect(document.querySelector('[data-testid="list"]')!.getAttribute('style')).toContain('height: 200000px');
  });

  it('scrolls to rows far down, placing each by the measured heights of those before it', async () => {
    render(<List items={rows(2000, (i) => (i % 2 === 0 ? 40 : 120))} />);
    await settle();
    // Tall and short cards alternate: the third starts after one of each.
    expect(offsetOf('r1')).toBe(40);
    expect(offsetOf('r2')).toBe(160);
    await scrollTo(40_000);
    const shown = drawn();
    expect(shown).not.toContain('r0');
    const first = Number(shown[0]!.slice(1));
    expect(first).toBeGreaterThan(400);
  });

  it('takes the rows not yet drawn to be as tall as the first one drawn', async () => {
    // Estimated at 40 but drawn at 60: a row drawn later no longer changes the list's height.
    render(<List items={rows(5000, () => 60)} />);
    await settle();
    const height = () => document.querySelector('[data-testid="list"]')!.getAttribute('style');
    expect(height()).toContain('height: 300000px');
    await scrollTo(150_000);
    expect(height()).toContain('height: 300000px');
    expect(drawn()).toContain('r2505');
  });

  it('keeps its place when a row above is deleted or the list is read again', async () => {
    const items = rows(3000);
    const { rerender } = render(<List items={items} />);
    await scrollTo(20_000);
    const before = drawn();
    expect(before).toContain('r505');

    rerender(<List items={items.filter((r) => r.id !== 'r3')} />);
    await act(async () => {});
    expect(scroller().scrollTop).toBe(20_000);
    expect(drawn()).toContain('r505');

    // A save reads the list again: new objects with the same records.
    rerender(<List items={items.filter((r) => r.id !== 'r3').map((r) => ({ ...r }))} />);
    await act(async () => {});
    expect(scroller().scrollTop).toBe(20_000);
    expect(drawn()).toContain('r505');
  });

  it('follows the records, not the places, when a list of the same length is sorted anew', async () => {
    // One tall card far down, measured once it was on screen.
    const items = rows(2000, (i) => (i === 1500 ? 400 : 40));
    const { rerender } = render(<List items={items} />);
    await scrollTo(60_000);
    await scrollTo(0);
    // Sorted so that it comes sixth: the cards after it start below its height.
    const sorted = [...items.slice(0, 5), items[1500], ...items.slice(5, 1500), ...items.slice(1501)];
    rerender(<List items={sorted} />);
    await settle();
    expect(drawn().slice(0, 7)).toEqual(['r0', 'r1', 'r2', 'r3', 'r4', 'r1500', 'r5']);
    expect(offsetOf('r5')).toBe(5 * 40 + 400);
  });

  it('keeps the focused row drawn while it is scrolled away, so the focus stays in it', async () => {
    render(<List items={rows(3000)} />);
    const button = document.querySelector<HTMLButtonElement>('[data-entity-id="r4"] button')!;
    act(() => button.focus());
    fireEvent.focus(button);
    await scrollTo(60_000);
    expect(drawn()).toContain('r4');
    expect(document.activeElement).toBe(button);
    expect(drawn()).toContain('r1500');
  });

  it('brings a record found elsewhere on screen and marks it', async () => {
    render(<List items={rows(3000)} />);
    await settle();
    expect(drawn()).not.toContain('r2500');
    expect(revealRecord('r2500')).toBe(true);
    await settle();
    const card = document.querySelector('[data-entity-id="r2500"]')!;
    expect(card.getAttribute('data-found')).toBe('true');
    expect(card.classList.contains('ring-2')).toBe(true);
    // Centred: the row's middle stands at the screen's middle.
    expect(scroller().scrollTop).toBe(2500 * 40 + 20 - VIEWPORT / 2);
    expect(revealRecord('nowhere')).toBe(false);
  });
});

describe('a filtered list', () => {
  it('folds no text until it is first filtered, then each once per list, and keeps the list itself without a query', () => {
    const folds: string[] = [];
    const textOf = (r: { id: string; name: string }) => {
      folds.push(r.id);
      return r.name;
    };
    const first = [
      { id: 'a', name: 'WordPress Admin' },
      { id: 'b', name: 'Router' },
      { id: 'c', name: 'wordpress Staging' },
    ];
    const { result, rerender } = renderHook(({ items, query }) => useFilteredItems(items, query, textOf), {
      initialProps: { items: first, query: '' },
    });
    expect(result.current).toBe(first);
    expect(folds).toEqual([]);
    rerender({ items: first, query: ' WORDP ' });
    expect(result.current.map((r) => r.id)).toEqual(['a', 'c']);
    rerender({ items: first, query: 'wordpress s' });
    expect(result.current.map((r) => r.id)).toEqual(['c']);
    expect(folds).toEqual(['a', 'b', 'c']);
    // A new list (a reload) is folded afresh, at its first filter.
    const second = [...first, { id: 'd', name: 'Wordpress Neu' }];
    rerender({ items: second, query: 'wordp' });
    expect(result.current.map((r) => r.id)).toEqual(['a', 'c', 'd']);
    expect(folds).toEqual(['a', 'b', 'c', 'a', 'b', 'c', 'd']);
    rerender({ items: second, query: '' });
    expect(result.current).toBe(second);
  });
});

describe('a long table', () => {
  function Table({ count }: { count: number }) {
    return (
      <Frame>
        <table>
          <VirtualTableBody>
            {rows(count).map((r) => (
              <tr key={r.id} data-h={r.h} data-row={r.id}>
                <td>{r.id}</td>
              </tr>
            ))}
          </VirtualTableBody>
        </table>
      </Frame>
    );
  }
  const tableRows = () => Array.from(document.querySelectorAll('tr[data-row]')).map((r) => r.getAttribute('data-row'));
  const spacers = () => Array.from(document.querySelectorAll<HTMLElement>('tr[data-virtual-spacer]')).map((r) => parseFloat(r.style.height));

  it('draws the rows near the screen between two rows standing for the others', async () => {
    render(<Table count={30} />);
    expect(tableRows()).toHaveLength(30);
    expect(spacers()).toEqual([]);
    cleanup();

    render(<Table count={1000} />);
    expect(tableRows().length).toBeLessThan(40);
    // The rows not drawn stand below at their estimated height.
    expect(spacers()).toHaveLength(1);
    expect(spacers()[0]).toBeGreaterThanOrEqual((1000 - tableRows().length) * 40);

    await scrollTo(20_000);
    expect(tableRows()).not.toContain('r0');
    // Above: each row before the first drawn one at its measured or estimated height.
    const first = Number(tableRows()[0]!.slice(1));
    const [above] = spacers();
    expect(above).toBeGreaterThanOrEqual(first * 40);
    expect(above).toBeLessThanOrEqual(first * 48);
  });

  it('brings a row found by its key on screen and marks it', async () => {
    render(<Table count={1000} />);
    await settle();
    expect(revealRecord('r800')).toBe(true);
    await settle();
    expect(document.querySelector('tr[data-row="r800"]')!.getAttribute('data-found')).toBe('true');
  });
});

describe("a register's own list", () => {
  function Register({ count }: { count: number }) {
    return (
      <Frame>
        <RegisterFrame loading={false} empty={false} emptyText="">
          <ul className="space-y-2" data-testid="entries">
            {rows(count).map((r) => (
              <li key={r.id} data-entity-id={r.id} data-h={r.h}>
                {r.id}
              </li>
            ))}
          </ul>
        </RegisterFrame>
      </Frame>
    );
  }

  it('stays as the view made it when short, and draws the entries near the screen, spaced as its class says, when long', async () => {
    render(<Register count={20} />);
    expect(drawn()).toHaveLength(20);
    expect(document.querySelector('[data-testid="entries"]')!.hasAttribute('data-virtual-list')).toBe(false);
    cleanup();

    render(<Register count={1000} />);
    await settle();
    expect(drawn().length).toBeLessThan(40);
    // space-y-2: 8 pixels between entries of 40.
    expect(offsetOf('r2')).toBe(96);
    expect(revealRecord('r900')).toBe(true);
    await settle();
    expect(document.querySelector('[data-entity-id="r900"]')!.getAttribute('data-found')).toBe('true');
  });
});
