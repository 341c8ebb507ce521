// How a connection is drawn, by its type, in the order of the choice list.

export interface LineStyle {
  type: string;
  label: string;
  colour: string;
  width: number;
  dash: string | null;
}

const ACCENT = 'var(--color-accent)';

export const CONNECTION_TYPES: readonly LineStyle[] = [
  { type: 'ethernet', label: 'Ethernet', colour: ACCENT, width: 2, dash: null },
  { type: 'wifi', label: 'WiFi', colour: '#3b82f6', width: 2, dash: '8 4' },
  { type: 'vpn', label: 'VPN', colour: '#a855f7', width: 2, dash: '4 4' },
  { type: 'fiber', label: 'Fiber', colour: '#f97316', width: 3, dash: null },
  { type: 'usb', label: 'USB', colour: '#9ca3af', width: 1, dash: null },
  { type: 'bluetooth', label: 'Bluetooth', colour: '#93c5fd', width: 2, dash: '8 4' },
  { type: 'serial', label: 'Serial', colour: '#a855f7', width: 2, dash: null },
];

/** The types the legend shows: all but `serial`. */
export const LEGEND_TYPES = CONNECTION_TYPES.filter((s) => s.type !== 'serial');

/** Any type not in the list is drawn like `ethernet`. */
export function lineStyle(type: unknown): LineStyle {
  return CONNECTION_TYPES.find((s) => s.type === type) ?? CONNECTION_TYPES[0];
}

/** The text of a line's label box, or null when it has none (an unlabelled ethernet line). */
export function lineLabel(c: { connection_type?: string | null; label?: string | null }): string | null {
  if (c.label) return c.label;
  const type = c.connection_type ?? 'ethernet';
  return type === 'ethernet' ? null : type;
}

/** The accent colour as the page resolves it, for drawings outside the page's styles. */
export function resolveColour(colour: string, root: Element | null = typeof document === 'undefined' ? null : document.documentElement): string {
  const m = /^var\((--[\w-]+)\)$/.exec(colour);
  if (!m) return colour;
  const value = root ? getComputedStyle(root).getPropertyValue(m[1]).trim() : '';
  return value || '#6b8f71';
}
