import { useCallback, useEffect, useRef, useState, type MouseEvent as ReactMouseEvent, type ReactNode } from 'react';

export type ContextMenuItem =
  | { separator: true }
  | { separator?: false; label: string; icon?: ReactNode; action: () => void; danger?: boolean };

export interface ContextMenuProps {
  items: ContextMenuItem[];
  x: number;
  y: number;
  onClose: () => void;
}

const ITEM_HEIGHT = 36;

/** Where the menu goes so that it stays inside the window. */
export function menuPosition(x: number, y: number, itemCount: number, width: number, height: number) {
  return {
    left: Math.min(x, width - 200),
    top: Math.min(y, height - ITEM_HEIGHT * itemCount - 16),
  };
}

export function ContextMenu({ items, x, y, onClose }: ContextMenuProps) {
  const ref = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const onPress = (e: MouseEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) onClose();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onClose();
    };
    document.addEventListener('mousedown', onPress);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onPress);
      document.removeEventListener('keydown', onKey);
    };
  }, [onClose]);

  const { left, top } = menuPosition(x, y, items.length, window.innerWidth, window.innerHeight);

  return (
    <div
      ref={ref}
      role="menu"
      className="fixed z-[95] min-w-[180px] rounded-lg border border-line bg-surface py-1 text-sm text-fg shadow-xl"
      style={{ left, top }}
    >
      {items.map((item, i) =>
        item.separator ? (
          <div key={i} role="separator" className="my-1 h-px bg-[var(--color-border)]" />
        ) : (
          <button
            key={i}
            type="button"
            role="menuitem"
            onClick={() => {
              item.action();
              onClose();
            }}
            className="flex w-full items-center gap-2 px-3 py-2 text-left hover:bg-sidebar"
            style={item.danger ? { color: 'var(--color-error)' } : undefined}
          >
            <span className="flex h-4 w-4 shrink-0 items-center justify-center" aria-hidden="true">
              {item.icon}
            </span>
            <span className="truncate">{item.label}</span>
          </button>
        ),
      )}
    </div>
  );
}

export interface OpenMenu {
  x: number;
  y: number;
  items: ContextMenuItem[];
}

export function useContextMenu() {
  const [menu, setMenu] = useState<OpenMenu | null>(null);
  const openMenu = useCallback((event: ReactMouseEvent | MouseEvent, items: ContextMenuItem[]) => {
    event.preventDefault();
    setMenu({ x: event.clientX, y: event.clientY, items });
  }, []);
  const closeMenu = useCallback(() => setMenu(null), []);
  return { menu, openMenu, closeMenu };
}
