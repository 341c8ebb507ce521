import {
  Children,
  Fragment,
  isValidElement,
  useCallback,
  useDeferredValue,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type CSSProperties,
  type FocusEvent,
  type ReactNode,
} from 'react';
import { defaultRangeExtractor, measureElement, useVirtualizer, type Range, type Virtualizer } from '@tanstack/react-virtual';

// Long lists draw only the rows near the screen. A list keeps the page's own
// scrolling (the nearest scrolling ancestor, usually the main area), so a
// large list scrolls exactly as a short one; its rows are measured once drawn
// (cards with notes are taller), and their sizes follow the record, not the
// place, so a save or a delete above leaves the rows on screen where they are.
// A short list is drawn in full, as before: nothing on screen is saved there.

/** Lists with fewer rows are drawn whole. */
export const VIRTUAL_FROM = 60;
/** Rows drawn beyond each edge of the screen, so a tab or a short scroll finds the next one drawn. */
const OVERSCAN = 4;
const HIGHLIGHT_MS = 2000;
const HIGHLIGHT_CLASSES = ['ring-2', 'ring-accent'];
const REVEAL_FRAMES = 30;

/**
 * The element a list scrolls with: the nearest ancestor that scrolls up and
 * down, else the document's. A box that only scrolls sideways (a wide
 * table's `overflow-x-auto`) computes as scrolling both ways, so one whose
 * content fits its height is passed over while an outer one does scroll.
 */
export function scrollParentOf(el: HTMLElement | null): HTMLElement {
  let first: HTMLElement | null = null;
  for (let p = el?.parentElement ?? null; p; p = p.parentElement) {
    const { overflowY } = getComputedStyle(p);
    if (overflowY !== 'auto' && overflowY !== 'scroll' && overflowY !== 'overlay') continue;
    if (p.scrollHeight > p.clientHeight + 1) return p;
    first ??= p;
  }
  return first ?? (document.scrollingElement as HTMLElement | null) ?? document.documentElement;
}

/** A drawn list that can bring one of its records on screen. */
interface ShownList {
  indexOf: (key: string) => number;
  reveal: (index: number) => void;
  /** The drawn row of an index, or null while it is not drawn. */
  element: (index: number) => HTMLElement | null;
}
const shownLists = new Set<ShownList>();

const escapeValue = (id: string) =>
  typeof CSS !== 'undefined' && typeof CSS.escape === 'function' ? CSS.escape(id) : id.replace(/["\\]/g, '\\$&');

function markFound(el: HTMLElement) {
  el.scrollIntoView?.({ block: 'center' });
  el.classList.add(...HIGHLIGHT_CLASSES);
  el.setAttribute('data-found', 'true');
  setTimeout(() => {
    el.classList.remove(...HIGHLIGHT_CLASSES);
    el.removeAttribute('data-found');
  }, HIGHLIGHT_MS);
}

/**
 * Brings the record `id` on screen and marks it for a moment (a search hit,
 * a calendar entry, an insight): a long list that holds it scrolls to it
 * first, since its row may not be drawn yet. Answers whether a list or the
 * page held it.
 */
export function revealRecord(id: string): boolean {
  for (const list of shownLists) {
    const index = list.indexOf(id);
    if (index < 0) continue;
    list.reveal(index);
    // The list draws the row on its next frames; mark it once it is there.
    let frames = 0;
    const look = () => {
      const el = list.element(index);
      if (el) markFound(el);
      else if (++frames < REVEAL_FRAMES) requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
    return true;
  }
  const el = document.querySelector<HTMLElement>(`[data-entity-id="${escapeValue(id)}"]`);
  if (!el) return false;
  markFound(el);
  return true;
}

interface VirtualRowsOptions {
  count: number;
  keyOf: (index: number) => string;
  estimateSize: number;
  gap?: number;
  lanes?: number;
}

interface VirtualRows {
  virtualizer: Virtualizer<HTMLElement, Element>;
  /** Focus entering a row keeps that row drawn and on screen. */
  onFocus: (e: FocusEvent<HTMLElement>) => void;
  /** The distance of the list's top from the top of what scrolls (subtracted from a row's start). */
  margin: number;
}

const indexAttribute = 'data-index';

function rowIndexOf(target: EventTarget | null, container: HTMLElement | null): number | null {
  for (let el = target as HTMLElement | null; el && el !== container; el = el.parentElement) {
    const attr = el.getAttribute?.(indexAttribute);
    if (attr !== null && attr !== undefined && el.parentElement?.closest('[data-virtual-list]') === container) return Number(attr);
  }
  return null;
}

function useVirtualRows(container: React.RefObject<HTMLElement | null>, { count, keyOf, estimateSize, gap = 0, lanes = 1 }: VirtualRowsOptions): VirtualRows {
  const [scroller, setScroller] = useState<HTMLElement | null>(null);
  const [margin, setMargin] = useState(0);
  const focused = useRef<string | null>(null);
  const keyRef = useRef(keyOf);
  keyRef.current = keyOf;
  // The rows not yet drawn are taken to be as tall as the first one drawn
  // (most rows of a list look alike): a row drawn for the first time then
  // seldom changes the list's height, which would move the rows around it
  // and draw the list once more in the same frame.
  const typical = useRef<number | null>(null);

  useLayoutEffect(() => {
    setScroller(scrollParentOf(container.current));
  }, [container]);

  // Where the list starts inside what scrolls: what stands above it (a
  // heading, a filter row, a panel that filled in later) moves it.
  const measureMargin = useCallback(() => {
    const el = container.current;
    if (!el || !scroller) return;
    const top = el.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
    setMargin((m) => (Math.abs(m - top) < 1 ? m : Math.round(top)));
  }, [container, scroller]);
  useLayoutEffect(measureMargin);
  useEffect(() => {
    if (!scroller || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measureMargin);
    for (const child of Array.from(scroller.children)) observer.observe(child);
    return () => observer.disconnect();
  }, [scroller, measureMargin]);

  const rangeExtractor = useCallback(
    (range: Range) => {
      const shown = defaultRangeExtractor(range);
      // The row holding the focus stays drawn while it is scrolled away, so
      // the focus is not lost with it.
      const key = focused.current;
      if (key === null) return shown;
      let index = -1;
      for (let i = 0; i < range.count; i++)
        if (keyRef.current(i) === key) {
          index = i;
          break;
        }
      if (index < 0 || shown.includes(index)) return shown;
      return [...shown, index].sort((a, b) => a - b);
    },
    [],
  );

  const virtualizer = useVirtualizer<HTMLElement, Element>({
    count,
    getScrollElement: () => scroller,
    estimateSize: () => typical.current ?? estimateSize,
    measureElement: (el, entry, instance) => {
      const size = measureElement(el, entry, instance);
      if (typical.current === null && size > 0) {
        typical.current = size;
        // The rows laid out so far were guessed from the given estimate;
        // they take the first drawn row's height from here on.
        queueMicrotask(() => instance.measure({ keepMeasured: true }));
      }
      return size;
    },
    // Its identity changes with the records only: a new one lays the whole
    // list out again, which a frame of scrolling must not do for 10,000 rows.
    getItemKey: keyOf,
    overscan: OVERSCAN,
    scrollMargin: margin,
    gap,
    lanes,
    rangeExtractor,
    indexAttribute,
    useFlushSync: false,
  });

  const onFocus = useCallback(
    (e: FocusEvent<HTMLElement>) => {
      const index = rowIndexOf(e.target, container.current);
      if (index === null || index >= count) return;
      focused.current = keyRef.current(index);
      virtualizer.scrollToIndex(index, { align: 'auto' });
    },
    [container, count, virtualizer],
  );

  useEffect(() => {
    const list: ShownList = {
      indexOf: (key) => {
        for (let i = 0; i < count; i++) if (keyRef.current(i) === key) return i;
        return -1;
      },
      reveal: (index) => virtualizer.scrollToIndex(index, { align: 'center' }),
      element: (index) => {
        const row = container.current?.querySelector<HTMLElement>(`:scope > [${indexAttribute}="${index}"]`) ?? null;
        // A list's row is a frame around the record's own card.
        return row && row.tagName !== 'TR' ? ((row.firstElementChild as HTMLElement | null) ?? row) : row;
      },
    };
    shownLists.add(list);
    return () => {
      shownLists.delete(list);
    };
  }, [container, count, virtualizer]);

  return { virtualizer, onFocus, margin };
}

/** Rows side by side from a media query on (a grid's columns from a width). */
export interface LaneRule {
  count: number;
  from: string;
}

/** The lanes of the widest rule whose query holds; one without any. */
function useLanes(rules: LaneRule | readonly LaneRule[] | undefined): number {
  const list: readonly LaneRule[] = rules === undefined ? [] : 'count' in rules ? [rules] : rules;
  const signature = list.map((r) => `${r.count}@${r.from}`).join('|');
  const read = () => {
    if (typeof window === 'undefined' || !window.matchMedia) return 1;
    return list.reduce((n, r) => (window.matchMedia(r.from).matches ? Math.max(n, r.count) : n), 1);
  };
  const [lanes, setLanes] = useState(read);
  useEffect(() => {
    if (typeof window === 'undefined' || !window.matchMedia || list.length === 0) return;
    const medias = list.map((r) => window.matchMedia(r.from));
    const change = () => setLanes(read());
    change();
    for (const m of medias) m.addEventListener?.('change', change);
    return () => {
      for (const m of medias) m.removeEventListener?.('change', change);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [signature]);
  return lanes;
}

export interface VirtualListProps<T> {
  items: readonly T[];
  /** A record's lasting key (its id): measured sizes and the focus follow it. */
  getKey: (item: T) => string;
  render: (item: T, index: number) => ReactNode;
  /** The element around the rows. */
  as?: 'div' | 'ul' | 'ol';
  /** The classes of a list drawn whole (short lists); a long list lays its rows out itself. */
  className?: string;
  testId?: string;
  /** A row's height before it is measured, in pixels. */
  estimateSize?: number;
  /** Space between rows, in pixels (what `space-y-2` or `gap-3` gives a short list). */
  gap?: number;
  /** Rows side by side: their number, and the media query from which they are. */
  lanes?: LaneRule | readonly LaneRule[];
}

/**
 * A list that draws only the rows near the screen once it is long (from
 * VIRTUAL_FROM rows); a short one is drawn whole in `className`.
 */
export function VirtualList<T>({ items, getKey, render, as = 'div', className, testId, estimateSize = 72, gap = 8, lanes }: VirtualListProps<T>) {
  const Tag = as;
  const keyOf = useCallback((i: number) => getKey(items[i]), [getKey, items]);
  const renderAt = (i: number) => render(items[i], i);
  if (items.length < VIRTUAL_FROM)
    return (
      <Tag className={className} data-testid={testId}>
        {items.map((item, i) => (
          <Fragment key={getKey(item)}>{render(item, i)}</Fragment>
        ))}
      </Tag>
    );
  return <LongList count={items.length} keyOf={keyOf} renderAt={renderAt} as={as} testId={testId} estimateSize={estimateSize} gap={gap} lanes={lanes} />;
}

interface LongListProps {
  count: number;
  keyOf: (index: number) => string;
  renderAt: (index: number) => ReactNode;
  as: 'div' | 'ul' | 'ol';
  testId?: string;
  estimateSize: number;
  gap: number;
  lanes?: LaneRule | readonly LaneRule[];
}

function LongList({ count, keyOf, renderAt, as, testId, estimateSize, gap, lanes }: LongListProps) {
  const Tag = as;
  const ref = useRef<HTMLElement | null>(null);
  const laneCount = useLanes(lanes);
  const { virtualizer, onFocus, margin } = useVirtualRows(ref, { count, keyOf, estimateSize, gap, lanes: laneCount });
  const share = laneCount > 1 ? `(100% - ${(laneCount - 1) * gap}px) / ${laneCount}` : '100%';
  return (
    <Tag
      ref={ref as never}
      data-testid={testId}
      data-virtual-list=""
      data-rows={count}
      onFocus={onFocus}
      style={{ position: 'relative', height: virtualizer.getTotalSize() }}
    >
      {virtualizer.getVirtualItems().map((row) => {
        // Placed by `top`, not a transform: a transformed row would hold what
        // its card shows fixed on the window (the context menu, a dialog)
        // inside itself, placed from the row and covered by the rows after it.
        const style: CSSProperties = {
          position: 'absolute',
          top: row.start - margin,
          left: laneCount > 1 ? `calc(${row.lane} * (${share} + ${gap}px))` : 0,
          width: laneCount > 1 ? `calc(${share})` : '100%',
        };
        return (
          <div key={row.key as string} data-index={row.index} ref={virtualizer.measureElement} style={style}>
            {renderAt(row.index)}
          </div>
        );
      })}
    </Tag>
  );
}

const SPACING = /(?:^|\s)(?:space-y|gap)-(\d+(?:\.5)?)(?:\s|$)/;
const SPACING_PX = 4;

export interface VirtualChildrenProps {
  children: ReactNode;
  /** A row's height before it is measured, in pixels. */
  estimateSize?: number;
  /** Rows side by side (the list's grid columns), from each media query on. */
  lanes?: LaneRule | readonly LaneRule[];
}

/**
 * A view's own list (a `ul`, `ol` or `div` with one keyed element per entry,
 * as `<ul className="space-y-2">`) drawn as a long list once it is long: the
 * entries stay the view's, their spacing is taken from the list's
 * `space-y-*` or `gap-*` class, its columns from `lanes`. Any other content
 * stands as it is.
 */
export function VirtualChildren({ children, estimateSize = 96, lanes }: VirtualChildrenProps) {
  const list = isValidElement<{ className?: string; children?: ReactNode } & Record<string, unknown>>(children) ? children : null;
  const tag = list && (list.type === 'ul' || list.type === 'ol' || list.type === 'div') ? list.type : null;
  const entries = list && tag ? Children.toArray(list.props.children) : [];
  // The entries are the view's, made anew with each of its draws.
  const keys = entries.map(childKey);
  const keyOf = (i: number) => keys[i];
  if (!list || !tag || entries.length < VIRTUAL_FROM) return <>{children}</>;
  const className = list.props.className ?? '';
  const space = SPACING.exec(className);
  const gap = space ? Number(space[1]) * SPACING_PX : 0;
  const Tag = tag;
  // The list's own box (its margins, a height it scrolls within, its role
  // and name) stays around the rows; how it laid out its entries is the long
  // list's now.
  const frame = className
    .split(/\s+/)
    .filter((c) => c && !LAYOUT_CLASS.test(c))
    .join(' ');
  const { children: _entries, className: _layout, ...own } = list.props;
  return (
    <Tag {...own} className={frame || undefined}>
      <LongList count={entries.length} keyOf={keyOf} renderAt={(i) => entries[i]} as="div" estimateSize={estimateSize} gap={gap} lanes={lanes} />
    </Tag>
  );
}

const LAYOUT_CLASS = /^(?:[a-z0-9]+:)*(?:grid|grid-cols-\S+|flex|flex-col|flex-wrap|space-y-\S+|gap-\S+|gap-[xy]-\S+)$/;

/** The key a child was given (`key={record.id}`), without React's prefix. */
function childKey(child: ReactNode, index: number): string {
  if (isValidElement(child) && child.key !== null) return String(child.key).replace(/^\.\$/, '');
  return `#${index}`;
}

/**
 * The body of a register's table: its rows as given, of which only those
 * near the screen are drawn once there are VIRTUAL_FROM of them; the rows
 * not drawn stand as the height of one empty row above and one below. A
 * record may be a fragment of its row and an opened detail row marked
 * `data-virtual-detail`.
 */
export function VirtualTableBody({ children }: { children: ReactNode }) {
  const rows = Children.toArray(children);
  if (rows.length < VIRTUAL_FROM) return <tbody>{rows}</tbody>;
  return <LongTableBody rows={rows} />;
}

function LongTableBody({ rows }: { rows: ReactNode[] }) {
  const ref = useRef<HTMLTableSectionElement | null>(null);
  const keys = useMemo(() => rows.map(childKey), [rows]);
  const keyOf = useCallback((i: number) => keys[i], [keys]);
  const { virtualizer, onFocus, margin } = useVirtualRows(ref, { count: rows.length, keyOf, estimateSize: 48 });
  const shown = virtualizer.getVirtualItems();
  const before = shown.length > 0 ? shown[0].start - margin : 0;
  const after = shown.length > 0 ? virtualizer.getTotalSize() - (shown[shown.length - 1].end - margin) : 0;

  // A row is the view's own element, so its index is put on the drawn row
  // here and the row measured from there. A record's opened detail row
  // (`data-virtual-detail`, drawn right after it) belongs to that record and
  // is drawn and dropped with it.
  useLayoutEffect(() => {
    const body = ref.current;
    if (!body) return;
    const drawn = Array.from(body.rows).filter((r) => !r.hasAttribute('data-virtual-spacer') && !r.hasAttribute('data-virtual-detail'));
    drawn.forEach((row, i) => {
      const item = shown[i];
      if (!item) return;
      row.setAttribute(indexAttribute, String(item.index));
      virtualizer.measureElement(row);
    });
  });

  return (
    <tbody ref={ref} data-virtual-list="" data-rows={rows.length} onFocus={onFocus}>
      {before > 0 && <tr aria-hidden="true" data-virtual-spacer="" style={{ height: before }} />}
      {shown.map((item) => rows[item.index])}
      {after > 0 && <tr aria-hidden="true" data-virtual-spacer="" style={{ height: after }} />}
    </tbody>
  );
}

/**
 * The items whose folded text (see `textOf`) holds the query, the query taken
 * deferred: a keystroke shows in its field at once and the list follows when
 * there is time. The folded texts are made once per list, not per keystroke,
 * and only at its first filter: a list that is opened and never filtered
 * (most of them) is drawn without folding any.
 */
export function useFilteredItems<T>(items: readonly T[], query: string, textOf: (item: T) => string): T[] {
  const deferred = useDeferredValue(query);
  const folded = useRef<{ items: readonly T[]; textOf: (item: T) => string; texts: string[] } | null>(null);
  return useMemo(() => {
    const needle = deferred.trim().toLowerCase();
    if (!needle) return items as T[];
    let f = folded.current;
    if (!f || f.items !== items || f.textOf !== textOf) {
      f = { items, textOf, texts: items.map((item) => textOf(item).toLowerCase()) };
      folded.current = f;
    }
    const out: T[] = [];
    for (let i = 0; i < items.length; i++) if (f.texts[i].includes(needle)) out.push(items[i]);
    return out;
  }, [items, textOf, deferred]);
}
