/**
 * The dimmed layer under every dialog, edge to edge of the window. Its class
 * `dialog-backdrop` (index.css) holds it there: the margins that lay out a
 * parent's children (a `space-y`, the narrow window's margin around a
 * dialog's panel) would move a fixed backdrop down and leave the top of the
 * window undimmed and clickable.
 */
export const BACKDROP = 'dialog-backdrop fixed inset-0 flex items-center justify-center bg-black/40 p-4';
