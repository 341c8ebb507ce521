// The geometry of the network plan: where items stand, how big the canvas
// is, where popups go, the group areas, the risk marks and the automatic
// arrangement. Pure functions, so the drawing and the tests share them.

import type { InfraConnection, Infrastructure } from '../api';

export interface Point {
  x: number;
  y: number;
}

export const CARD_WIDTH = 100;
export const CARD_HEIGHT = 80;
const GRID_START = 40;
const GRID_STEP_X = 160;
const GRID_STEP_Y = 140;

/** The details text as an object; anything that is not a JSON object counts as empty. */
export function parseDetails(text: unknown): Record<string, unknown> {
  if (typeof text !== 'string' || !text) return {};
  try {
    const value: unknown = JSON.parse(text);
    return value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** The stored top-left corner, only when both coordinates are numbers. */
export function storedPosition(details: Record<string, unknown>): Point | null {
  return isNumber(details.pos_x) && isNumber(details.pos_y) ? { x: details.pos_x, y: details.pos_y } : null;
}

export const centre = (p: Point): Point => ({ x: p.x + CARD_WIDTH / 2, y: p.y + CARD_HEIGHT / 2 });

/**
 * Positions for the item list: an item already placed keeps its place, one
 * with a stored position takes it, every other one takes the next free slot
 * of a grid of max(3, ⌈√n⌉) columns. Items no longer listed are dropped.
 * `seen` holds the details texts of the previous pass: an item whose details
 * changed since takes its stored position, so a list that arrives after a
 * reload brings back what an older list had placed on the grid.
 */
export function placeItems(
  items: Pick<Infrastructure, 'id' | 'details_json'>[],
  previous: ReadonlyMap<string, Point>,
  seen: ReadonlyMap<string, unknown> = new Map(),
): Map<string, Point> {
  const columns = Math.max(3, Math.ceil(Math.sqrt(items.length)));
  const placed = new Map<string, Point>();
  let slot = 0;
  for (const item of items) {
    const stored = storedPosition(parseDetails(item.details_json));
    const changed = seen.has(item.id) && seen.get(item.id) !== item.details_json;
    const kept = (changed ? stored : null) ?? previous.get(item.id) ?? stored;
    if (kept) {
      placed.set(item.id, kept);
      continue;
    }
    placed.set(item.id, { x: GRID_START + (slot % columns) * GRID_STEP_X, y: GRID_START + Math.floor(slot / columns) * GRID_STEP_Y });
    slot += 1;
  }
  return placed;
}

/** At least 800 × 400, else the largest position plus room for a card and a margin. */
export function canvasSize(positions: Iterable<Point>): { width: number; height: number } {
  let width = 800;
  let height = 400;
  for (const p of positions) {
    width = Math.max(width, p.x + 160);
    height = Math.max(height, p.y + 140);
  }
  return { width, height };
}

/** The new-connection popup: at the pointer, kept 220 px from the right and 180 px from the bottom edge. */
export function newConnectionPopupPlace(pointer: Point, size: { width: number; height: number }): Point {
  return { x: Math.max(0, Math.min(pointer.x, size.width - 220)), y: Math.max(0, Math.min(pointer.y, size.height - 180)) };
}

/** The delete popup: 80 px left of and 60 px above the pointer, kept 180 px from the right and 100 px from the bottom. */
export function deletePopupPlace(pointer: Point, size: { width: number; height: number }): Point {
  return { x: Math.max(0, Math.min(pointer.x - 80, size.width - 180)), y: Math.max(0, Math.min(pointer.y - 60, size.height - 100)) };
}

/** A dragged card: the pointer minus the grab offset, never past the left or top edge. */
export function dragPosition(pointer: Point, offset: Point): Point {
  return { x: Math.max(0, pointer.x - offset.x), y: Math.max(0, pointer.y - offset.y) };
}

export interface GroupArea {
  name: string;
  x: number;
  y: number;
  width: number;
  height: number;
  fill: string;
  stroke: string;
}

const GROUP_COLOURS: Record<string, [string, string]> = {
  Serverraum: ['rgba(59,130,246,0.08)', 'rgba(59,130,246,0.3)'],
  Netzwerk: ['rgba(16,185,129,0.08)', 'rgba(16,185,129,0.3)'],
  Clients: ['rgba(245,158,11,0.08)', 'rgba(245,158,11,0.3)'],
};
const OTHER_GROUP: [string, string] = ['rgba(128,128,128,0.06)', 'rgba(128,128,128,0.2)'];

/** One area per group text, 20 px around its members' cards, in order of first appearance. */
export function groupAreas(items: Pick<Infrastructure, 'id' | 'details_json'>[], positions: ReadonlyMap<string, Point>): GroupArea[] {
  const bounds = new Map<string, { minX: number; minY: number; maxX: number; maxY: number }>();
  for (const item of items) {
    const group = parseDetails(item.details_json).group;
    const p = positions.get(item.id);
    if (typeof group !== 'string' || !group || !p) continue;
    const b = bounds.get(group);
    if (!b) bounds.set(group, { minX: p.x, minY: p.y, maxX: p.x, maxY: p.y });
    else {
      b.minX = Math.min(b.minX, p.x);
      b.minY = Math.min(b.minY, p.y);
      b.maxX = Math.max(b.maxX, p.x);
      b.maxY = Math.max(b.maxY, p.y);
    }
  }
  return [...bounds].map(([name, b]) => {
    const [fill, stroke] = GROUP_COLOURS[name] ?? OTHER_GROUP;
    return {
      name,
      x: b.minX - 20,
      y: b.minY - 20,
      width: b.maxX - b.minX + CARD_WIDTH + 40,
      height: b.maxY - b.minY + CARD_HEIGHT + 40,
      fill,
      stroke,
    };
  });
}

export type RiskLevel = 'critical' | 'high' | 'medium' | 'none';

export const RISK_MARKS: Record<Exclude<RiskLevel, 'none'>, { border: string; glow: string }> = {
  critical: { border: '#ef4444', glow: '0 0 12px rgba(239,68,68,0.6)' },
  high: { border: '#f97316', glow: '0 0 10px rgba(249,115,22,0.5)' },
  medium: { border: '#eab308', glow: '0 0 8px rgba(234,179,8,0.4)' },
};

export function riskLevelOf(severity: number | undefined): RiskLevel {
  if (severity === undefined) return 'none';
  if (severity >= 16) return 'critical';
  if (severity >= 10) return 'high';
  if (severity >= 5) return 'medium';
  return 'none';
}

/** The highest severity of the dashboard's automatic risks per infrastructure item. */
export function riskLevels(dashboard: unknown): Map<string, RiskLevel> {
  const highest = new Map<string, number>();
  const risks = dashboard && typeof dashboard === 'object' ? (dashboard as { auto_risks?: unknown }).auto_risks : undefined;
  if (Array.isArray(risks)) {
    for (const r of risks as { source_type?: unknown; source_id?: unknown; severity?: unknown }[]) {
      if (!r || r.source_type !== 'infrastructure' || typeof r.source_id !== 'string' || !isNumber(r.severity)) continue;
      highest.set(r.source_id, Math.max(highest.get(r.source_id) ?? -Infinity, r.severity));
    }
  }
  return new Map([...highest].map(([id, s]) => [id, riskLevelOf(s)]));
}

const ITERATIONS = 150;
const REPULSION = 8000;
const SPRING = 0.005;
const SPRING_LENGTH = 200;
const GRAVITY = 0.01;
const GRAVITY_CENTRE: Point = { x: 400, y: 250 };
const DAMPING = 0.85;

/**
 * A force-directed arrangement: every pair repels, connections pull their
 * ends to about 200 px apart, every item is drawn to the middle; the moves
 * shrink over 150 rounds. The result is shifted so that the left-most and
 * top-most cards start 40 px from the edges (never below 10).
 */
export function autoArrange(
  ids: string[],
  positions: ReadonlyMap<string, Point>,
  connections: Pick<InfraConnection, 'from_id' | 'to_id'>[],
): Map<string, Point> {
  const n = ids.length;
  const index = new Map(ids.map((id, i) => [id, i]));
  const x = new Float64Array(n);
  const y = new Float64Array(n);
  ids.forEach((id, i) => {
    const p = positions.get(id);
    x[i] = (p?.x || 200) + CARD_WIDTH / 2;
    y[i] = (p?.y || 200) + CARD_HEIGHT / 2;
  });
  const links: [number, number][] = [];
  for (const c of connections) {
    const a = index.get(c.from_id);
    const b = index.get(c.to_id);
    if (a !== undefined && b !== undefined && a !== b) links.push([a, b]);
  }
  const fx = new Float64Array(n);
  const fy = new Float64Array(n);
  for (let t = 0; t < ITERATIONS; t++) {
    fx.fill(0);
    fy.fill(0);
    for (let i = 0; i < n; i++) {
      for (let j = i + 1; j < n; j++) {
        const dx = x[i] - x[j];
        const dy = y[i] - y[j];
        const d = Math.sqrt(dx * dx + dy * dy) || 1;
        const f = REPULSION / (d * d);
        fx[i] += (f * dx) / d;
        fy[i] += (f * dy) / d;
        fx[j] -= (f * dx) / d;
        fy[j] -= (f * dy) / d;
      }
    }
    for (const [a, b] of links) {
      const dx = x[b] - x[a];
      const dy = y[b] - y[a];
      const d = Math.sqrt(dx * dx + dy * dy) || 1;
      const f = SPRING * (d - SPRING_LENGTH);
      fx[a] += (f * dx) / d;
      fy[a] += (f * dy) / d;
      fx[b] -= (f * dx) / d;
      fy[b] -= (f * dy) / d;
    }
    const step = DAMPING * (1 - t / ITERATIONS);
    for (let i = 0; i < n; i++) {
      fx[i] += GRAVITY * (GRAVITY_CENTRE.x - x[i]);
      fy[i] += GRAVITY * (GRAVITY_CENTRE.y - y[i]);
      x[i] += fx[i] * step;
      y[i] += fy[i] * step;
    }
  }
  let minX = Infinity;
  let minY = Infinity;
  for (let i = 0; i < n; i++) {
    minX = Math.min(minX, x[i]);
    minY = Math.min(minY, y[i]);
  }
  return new Map(ids.map((id, i) => [id, { x: Math.max(10, x[i] - minX + 40), y: Math.max(10, y[i] - minY + 40) }]));
}
