import { useEffect, useRef, useState, type CSSProperties, type MouseEvent as ReactMouseEvent, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { AlertTriangle, CheckCircle2, Clock, History, Pencil, Trash2, XCircle } from 'lucide-react';
import { pageClock } from '../../lib/page-clock';
import { ContextMenu, useContextMenu, type ContextMenuItem } from '../ContextMenu';
import { STATUS, isAlarming, type Status } from './rules';
import { VirtualList, type LaneRule } from './virtual-list';

/** The record whose versions the card's menu opens. */
export interface VersionTarget {
  entityType: string;
  entityId: string;
  name: string;
}

// The frame every record card of a tenant's workspace shares: the card with
// its name attribute for tests and focus, the error border, a double click
// that edits, the context menu (edit, the card's own entries, versions,
// delete) and the edit and delete buttons that appear on hover.

/** What the workspace hands every record panel. */
export interface RecordPanelProps<T> {
  records: T[];
  onEdit?: (record: T) => void;
  onDelete?: (record: T) => void;
  openVersions: (target: VersionTarget) => void;
  currency: string;
}

/**
 * The cards of a panel, stacked (`space-y-2`) or in the panel's grid. A long
 * panel draws only the cards near the screen (see `VirtualList`); `gap` and
 * `lanes` then give the spacing and the columns its classes give a short one.
 */
export function RecordList<T extends { id: string }>({ records, testId, className = 'space-y-2', card, gap = 8, lanes, estimateSize }: {
  records: T[];
  testId: string;
  className?: string;
  card: (record: T) => ReactNode;
  gap?: number;
  lanes?: LaneRule | readonly LaneRule[];
  estimateSize?: number;
}) {
  return <VirtualList items={records} getKey={recordKey} render={card} className={className} testId={testId} gap={gap} lanes={lanes} estimateSize={estimateSize} />;
}

const recordKey = (record: { id: string }) => record.id;

export interface RecordCardProps {
  id: string;
  /** The card's own attributes, e.g. `{ 'data-license': name }`. */
  attributes: Record<`data-${string}`, string | undefined>;
  /** A row: symbol, body and side column side by side. Otherwise stacked. */
  row?: boolean;
  alarm?: boolean;
  onEdit?: () => void;
  onDelete?: () => void;
  /** Entries before "Bearbeiten" and between it and the versions. */
  menuBefore?: ContextMenuItem[];
  menuAfter?: ContextMenuItem[];
  /** With it the menu offers the version history. */
  onVersions?: () => void;
  /** Entries after the versions, before the separator and "Löschen". */
  menuEnd?: ContextMenuItem[];
  children: ReactNode;
}

/** A press in the card's menu or in a dialog the card holds is no press on the card itself. */
const inCardLayer = (target: EventTarget) => target instanceof Element && target.closest('[role="menu"], [role="dialog"]') !== null;

export function RecordCard({ id, attributes, row = false, alarm = false, onEdit, onDelete, menuBefore = [], menuAfter = [], onVersions, menuEnd = [], children }: RecordCardProps) {
  const { t } = useTranslation();
  const { menu, openMenu, closeMenu } = useContextMenu();
  // A double click counts on the card, for its edit and for the double
  // clicks of what it holds (the password's reveal), only when both of its
  // presses were the main button's there. Its first press may have been on a
  // menu entry, whose menu then closed so the second landed on the card
  // beneath (a double-clicked "Passwort kopieren" would open the edit dialog
  // too), or a press of another button that the pointer's driver pairs with
  // the next one.
  const firstPressElsewhere = useRef(false);
  const onPress = (e: ReactMouseEvent) => {
    if (e.detail <= 1) firstPressElsewhere.current = e.button !== 0 || inCardLayer(e.target);
  };
  const onDoubleClickCapture = (e: ReactMouseEvent) => {
    if (firstPressElsewhere.current && !inCardLayer(e.target)) e.stopPropagation();
  };
  const onDoubleClick = (e: ReactMouseEvent) => {
    if (!inCardLayer(e.target)) onEdit?.();
  };
  // The menu's entries are made when it opens, not with every card drawn.
  const items = (): ContextMenuItem[] => [
    ...menuBefore,
    ...(onEdit ? [{ label: t('common.edit'), icon: <Pencil size={14} />, action: onEdit }] : []),
    ...menuAfter,
    ...(onVersions ? [{ label: t('versions.title'), icon: <History size={14} />, action: onVersions }] : []),
    ...menuEnd,
    ...(onDelete
      ? ([{ separator: true }, { label: t('common.delete'), icon: <Trash2 size={14} />, danger: true, action: onDelete }] as ContextMenuItem[])
      : []),
  ];
  const style: CSSProperties = { borderColor: alarm ? 'var(--color-error)' : 'var(--color-border)' };
  return (
    <article
      data-entity-id={id}
      {...attributes}
      className={`group ${row ? 'flex items-start gap-3 ' : ''}rounded-lg border bg-surface p-3`}
      style={style}
      onMouseDown={onPress}
      onDoubleClickCapture={onDoubleClickCapture}
      onDoubleClick={onDoubleClick}
      onContextMenu={(e) => openMenu(e, items())}
    >
      {children}
      {menu && <ContextMenu {...menu} onClose={closeMenu} />}
    </article>
  );
}

/** The edit and delete buttons shown on hover or focus; a button without its handler is left out. */
export function CardActions({ onEdit, onDelete, className }: { onEdit?: () => void; onDelete?: () => void; className?: string }) {
  const { t } = useTranslation();
  return (
    <div className={`${className ? `${className} ` : ''}flex gap-1 opacity-0 focus-within:opacity-100 group-hover:opacity-100`}>
      {onEdit && (
        <button type="button" aria-label={t('common.edit')} title={t('common.edit')} onClick={onEdit} className="rounded p-1 hover:bg-sidebar">
          <Pencil size={14} />
        </button>
      )}
      {onDelete && (
        <button type="button" aria-label={t('common.delete')} title={t('common.delete')} onClick={onDelete} className="rounded p-1 text-error hover:bg-sidebar">
          <Trash2 size={14} />
        </button>
      )}
    </div>
  );
}

const STATUS_ICONS: Record<Status, (size: number) => ReactNode> = {
  green: (size) => <CheckCircle2 size={size} />,
  yellow: (size) => <Clock size={size} />,
  red: (size) => <AlertTriangle size={size} />,
  expired: (size) => <XCircle size={size} />,
};

/** The traffic-light symbol of a status. */
export const statusSymbol = (status: Status, size: number) => STATUS_ICONS[status](size);

/**
 * A card led by its traffic light, laid out as a row (symbol, body, side
 * column) with the hover buttons at its end.
 */
export function StatusCard({ status, children, ...card }: Omit<RecordCardProps, 'row' | 'alarm'> & { status: Status }) {
  return (
    <RecordCard {...card} row alarm={isAlarming(status)}>
      <StatusIcon status={status} />
      {children}
      <CardActions onEdit={card.onEdit} onDelete={card.onDelete} />
    </RecordCard>
  );
}

/** The traffic light as an image with its spoken label ("Status: Dringend"). */
export function StatusIcon({ status }: { status: Status }) {
  const { t } = useTranslation();
  const label = t(STATUS[status].label);
  return (
    <span role="img" aria-label={`${t('licenses.statusPrefix')}${label}`} title={label} data-status={status} style={{ color: STATUS[status].colour }}>
      {statusSymbol(status, 18)}
    </span>
  );
}

/** One timer on the page clock at a time; it ends with the component. */
function usePageTimer() {
  const timer = useRef<unknown>(null);
  const stop = () => {
    if (timer.current !== null) pageClock.clear(timer.current);
    timer.current = null;
  };
  useEffect(() => stop, []);
  const start = (fn: () => void, ms: number) => {
    stop();
    timer.current = pageClock.set(() => {
      timer.current = null;
      fn();
    }, ms);
  };
  return { start, stop };
}

/** A mark that resets itself after `ms` on the page clock; the timer ends with the card. */
export function useTimedFlag(ms: number): [boolean, () => void, () => void] {
  const [on, setOn] = useState(false);
  const timer = usePageTimer();
  const start = () => {
    setOn(true);
    timer.start(() => setOn(false), ms);
  };
  const off = () => {
    timer.stop();
    setOn(false);
  };
  return [on, start, off];
}

/**
 * A secret shown in clear for `ms`, then masked again; `toggle` masks a shown
 * one at once or fetches and shows it (a failed fetch calls `failed`).
 */
export function useShownSecret(ms: number) {
  const [secret, setSecret] = useState<string | null>(null);
  const timer = usePageTimer();
  const hide = () => {
    timer.stop();
    setSecret(null);
  };
  const toggle = async (fetch: () => Promise<unknown>, failed: () => void) => {
    if (secret !== null) {
      hide();
      return;
    }
    try {
      const text = String(await fetch());
      setSecret(text);
      timer.start(() => setSecret(null), ms);
    } catch {
      failed();
    }
  };
  return { secret, toggle, hide };
}
