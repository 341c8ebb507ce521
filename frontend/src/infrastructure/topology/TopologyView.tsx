import { useEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { LayoutGrid, Network, Plus, Printer, Share2, Shuffle, X } from 'lucide-react';
import * as api from '../api';
import { isOfflineResult } from '../../lib/invoke';
import { log } from '../../lib/logger';
import { toast } from '../../lib/toast';
import { STATUS } from '../../components/record';
import { TypeIcon } from '../icons';
import {
  CARD_HEIGHT,
  CARD_WIDTH,
  RISK_MARKS,
  autoArrange,
  canvasSize,
  centre,
  deletePopupPlace,
  dragPosition,
  groupAreas,
  newConnectionPopupPlace,
  parseDetails,
  placeItems,
  riskLevels,
  type Point,
} from './layout';
import { buildPrintPage, printInFrame } from './print';
import { CONNECTION_TYPES, LEGEND_TYPES, lineLabel, lineStyle } from './styles';

interface Props {
  tenantId: string;
  items: api.Infrastructure[];
  riskDashboard: unknown;
  canWrite: boolean;
  /** An item to start drawing a connection from when the plan opens. */
  initialSource: string | null;
  onCards: () => void;
  onCreate: () => void;
}

interface NewPopup {
  from: string;
  to: string;
  place: Point;
}

interface DeletePopup {
  connection: api.InfraConnection;
  place: Point;
  names: string;
}

const storePosition = (id: string, p: Point) =>
  api.updateInfraPosition(id, p.x, p.y).catch((failure) => log.warn('update infra position', failure));

/** The card's frame: drawing source, else risk mark, else status colour. */
function cardFrame(isSource: boolean, risk: string | undefined, status: unknown, dragged: boolean) {
  if (isSource) return { borderColor: 'var(--color-accent)', boxShadow: '0 0 10px var(--color-accent)' };
  const mark = risk && risk !== 'none' ? RISK_MARKS[risk as keyof typeof RISK_MARKS] : null;
  if (mark) return { borderColor: mark.border, boxShadow: mark.glow };
  const colour = typeof status === 'string' && status in STATUS ? STATUS[status as keyof typeof STATUS].colour : 'var(--color-border)';
  return { borderColor: colour, boxShadow: dragged ? '0 8px 20px rgba(0,0,0,0.18)' : '0 1px 3px rgba(0,0,0,0.08)' };
}

/**
 * A popup on the canvas; presses inside it neither start a drag nor close it.
 * It is no taller than the room its place keeps below it (180 px for a new
 * connection, 100 px for a delete): one reaching past the canvas would make
 * the plan's frame scroll, and the plan jump back when it closes.
 */
function Popup({ title, place, width, children }: { title: string; place: Point; width: number; children: ReactNode }) {
  return (
    <div
      role="dialog"
      aria-label={title}
      className="absolute z-10 space-y-1.5 rounded border border-line bg-surface px-3 py-2 text-sm shadow-lg"
      style={{ left: place.x, top: place.y, width }}
      onClick={(e) => e.stopPropagation()}
      onMouseDown={(e) => e.stopPropagation()}
    >
      <div className="font-medium">{title}</div>
      {children}
    </div>
  );
}

export function TopologyView({ tenantId, items, riskDashboard, canWrite, initialSource, onCards, onCreate }: Props) {
  const { t } = useTranslation();
  const [connections, setConnections] = useState<api.InfraConnection[]>([]);
  const [positions, setPositions] = useState<Map<string, Point>>(() => placeItems(items, new Map()));
  const [drag, setDrag] = useState<{ id: string; offset: Point } | null>(null);
  const [source, setSource] = useState<string | null>(initialSource && items.some((i) => i.id === initialSource) ? initialSource : null);
  const [pointer, setPointer] = useState<Point | null>(null);
  const [newPopup, setNewPopup] = useState<NewPopup | null>(null);
  const [newType, setNewType] = useState('ethernet');
  const [newLabel, setNewLabel] = useState('');
  const [deletePopup, setDeletePopup] = useState<DeletePopup | null>(null);
  const canvas = useRef<HTMLDivElement>(null);
  const latest = useRef(positions);
  latest.current = positions;

  const seenDetails = useRef(new Map(items.map((i) => [i.id, i.details_json as unknown])));
  useEffect(() => {
    const seen = seenDetails.current;
    setPositions((previous) => placeItems(items, previous, seen));
    seenDetails.current = new Map(items.map((i) => [i.id, i.details_json as unknown]));
  }, [items]);

  useEffect(() => {
    let live = true;
    api.getInfraConnections(tenantId).then(
      (list) => {
        if (live) setConnections(Array.isArray(list) ? list : []);
      },
      (failure) => {
        log.warn('load infra connections', failure);
        if (live) setConnections([]);
      },
    );
    return () => {
      live = false;
    };
  }, [tenantId]);

  const risks = useMemo(() => riskLevels(riskDashboard), [riskDashboard]);
  const size = useMemo(() => canvasSize(positions.values()), [positions]);
  const groups = useMemo(() => groupAreas(items, positions), [items, positions]);
  const names = useMemo(() => new Map(items.map((i) => [i.id, i.name])), [items]);

  const pointerOf = (e: ReactMouseEvent): Point => {
    const rect = canvas.current?.getBoundingClientRect();
    return { x: e.clientX - (rect?.left ?? 0), y: e.clientY - (rect?.top ?? 0) };
  };

  const endDrag = () => {
    if (!drag) return;
    const p = latest.current.get(drag.id);
    setDrag(null);
    if (p) void storePosition(drag.id, p);
  };

  const pressItem = (e: ReactMouseEvent, id: string) => {
    if (e.button !== 0) return;
    e.preventDefault();
    const at = pointerOf(e);
    if (source) {
      const from = source;
      setSource(null);
      setPointer(null);
      if (from !== id) setNewPopup({ from, to: id, place: newConnectionPopupPlace(at, size) });
      return;
    }
    const p = positions.get(id);
    if (!canWrite || !p) return;
    setDrag({ id, offset: { x: at.x - p.x, y: at.y - p.y } });
  };

  const move = (e: ReactMouseEvent) => {
    if (drag) {
      const p = dragPosition(pointerOf(e), drag.offset);
      setPositions((old) => new Map(old).set(drag.id, p));
    } else if (source) {
      setPointer(pointerOf(e));
    }
  };

  const startDrawing = (id: string) => {
    const p = positions.get(id);
    setDeletePopup(null);
    setSource(id);
    setPointer(p ? centre(p) : null);
  };

  const closeNewPopup = () => {
    setNewPopup(null);
    setNewType('ethernet');
    setNewLabel('');
  };

  const createConnection = async () => {
    if (!newPopup) return;
    const input: Record<string, unknown> = { tenant_id: tenantId, from_id: newPopup.from, to_id: newPopup.to, connection_type: newType };
    if (newLabel.trim()) input.label = newLabel.trim();
    closeNewPopup();
    try {
      const created = await api.createInfraConnection(input);
      if (!isOfflineResult(created)) setConnections((list) => [...list, created]);
    } catch (failure) {
      log.warn('connection-create', failure);
    }
  };

  const removeConnection = async (c: api.InfraConnection) => {
    setDeletePopup(null);
    try {
      await api.deleteInfraConnection(c.id);
      setConnections((list) => list.filter((x) => x.id !== c.id));
    } catch {
      toast('error', t('workspace.deleteFailed'));
    }
  };

  const arrange = () => {
    const next = autoArrange(
      items.map((i) => i.id),
      positions,
      connections,
    );
    setPositions(next);
    for (const [id, p] of next) void storePosition(id, p);
  };

  const print = () => {
    printInFrame(buildPrintPage({ title: t('infra.map.printTitle'), items, positions, connections, size }));
  };

  if (items.length === 0)
    return (
      <div className="flex flex-col items-center gap-3 py-10 text-sm text-muted" data-testid="topology-empty">
        <Network size={32} aria-hidden="true" />
        <p>{t('infra.empty')}</p>
        <button type="button" onClick={onCreate} className="flex items-center gap-1 rounded bg-accent px-3 py-1 text-white">
          <Plus size={14} /> {t('infra.map.addDevice')}
        </button>
      </div>
    );

  const drawnFrom = source ? positions.get(source) : undefined;

  return (
    <div className="space-y-2" data-testid="topology">
      <div className="flex flex-wrap items-center gap-2">
        <button type="button" onClick={onCards} className="flex items-center gap-1 rounded border border-line px-3 py-1 text-sm">
          <LayoutGrid size={14} /> {t('infra.cards')}
        </button>
        <button type="button" onClick={onCreate} className="flex items-center gap-1 rounded border border-line px-3 py-1 text-sm">
          <Plus size={14} /> {t('infra.map.addDevice')}
        </button>
        <button type="button" onClick={print} className="flex items-center gap-1 rounded border border-line px-3 py-1 text-sm">
          <Printer size={14} /> {t('infra.map.print')}
        </button>
        {items.length >= 2 && canWrite && (
          <button type="button" onClick={arrange} className="flex items-center gap-1 rounded border border-line px-3 py-1 text-sm">
            <Shuffle size={14} /> {t('infra.map.autoArrange')}
          </button>
        )}
        {source && (
          <span className="flex animate-pulse items-center gap-1 rounded-full bg-accent px-3 py-1 text-xs text-white" data-testid="drawing-badge">
            {t('infra.map.pickTarget')}
            <button
              type="button"
              aria-label={t('infra.map.cancelDrawing')}
              onClick={() => {
                setSource(null);
                setPointer(null);
              }}
            >
              <X size={12} />
            </button>
          </span>
        )}
      </div>
      <div className="overflow-auto rounded border border-line" style={{ minHeight: 400 }}>
        <div
          ref={canvas}
          role="application"
          aria-label={t('infra.map.canvas')}
          data-testid="topology-canvas"
          className="relative select-none"
          style={{
            width: size.width,
            height: size.height,
            cursor: source ? 'crosshair' : undefined,
            backgroundColor: 'var(--color-bg)',
            backgroundImage:
              'linear-gradient(to right, var(--color-border) 1px, transparent 1px), linear-gradient(to bottom, var(--color-border) 1px, transparent 1px)',
            backgroundSize: '40px 40px',
          }}
          onMouseMove={move}
          onMouseUp={endDrag}
          onMouseLeave={endDrag}
          onClick={() => setDeletePopup(null)}
        >
          <svg width={size.width} height={size.height} className="absolute left-0 top-0" style={{ pointerEvents: 'none' }}>
            {groups.map((g) => (
              <g key={g.name} data-group={g.name}>
                <rect x={g.x} y={g.y} width={g.width} height={g.height} rx={12} fill={g.fill} stroke={g.stroke} strokeWidth={1.5} strokeDasharray="6 4" />
                <text x={g.x + 12} y={g.y - 4} fontSize={10} fontWeight="bold" fill="var(--color-text-muted)">
                  {g.name}
                </text>
              </g>
            ))}
            {connections.map((c) => {
              const from = positions.get(c.from_id);
              const to = positions.get(c.to_id);
              if (!from || !to) return null;
              const a = centre(from);
              const b = centre(to);
              const style = lineStyle(c.connection_type);
              const label = lineLabel(c);
              const mid = { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 };
              return (
                <g key={c.id} data-connection={c.id}>
                  <line
                    x1={a.x}
                    y1={a.y}
                    x2={b.x}
                    y2={b.y}
                    stroke={style.colour}
                    strokeWidth={style.width}
                    strokeDasharray={style.dash ?? undefined}
                    strokeLinecap="round"
                    data-line-type={style.type}
                  />
                  <line
                    x1={a.x}
                    y1={a.y}
                    x2={b.x}
                    y2={b.y}
                    stroke="transparent"
                    strokeWidth={14}
                    style={{ pointerEvents: 'stroke', cursor: 'pointer' }}
                    data-testid="connection-hit"
                    onClick={(e) => {
                      e.stopPropagation();
                      setDeletePopup({
                        connection: c,
                        place: deletePopupPlace(pointerOf(e), size),
                        names: `${names.get(c.from_id) ?? '?'} → ${names.get(c.to_id) ?? '?'}`,
                      });
                    }}
                  />
                  {label !== null && (
                    <g data-testid="connection-label">
                      <rect x={mid.x - 30} y={mid.y - 9} width={60} height={18} rx={4} fill="var(--color-surface)" stroke="var(--color-border)" />
                      <text x={mid.x} y={mid.y + 3} textAnchor="middle" fontSize={9} fill="var(--color-text-muted)">
                        {label}
                      </text>
                    </g>
                  )}
                </g>
              );
            })}
            {drawnFrom && pointer && (
              <line
                x1={centre(drawnFrom).x}
                y1={centre(drawnFrom).y}
                x2={pointer.x}
                y2={pointer.y}
                stroke="var(--color-accent)"
                strokeWidth={2}
                strokeDasharray="6 4"
                opacity={0.6}
                data-testid="drawing-line"
              />
            )}
          </svg>
          {items.map((item) => {
            const p = positions.get(item.id);
            if (!p) return null;
            const ip = parseDetails(item.details_json).ip_address;
            const frame = cardFrame(source === item.id, risks.get(item.id), item.status, drag?.id === item.id);
            return (
              <div
                key={item.id}
                data-map-item={item.id}
                data-risk={risks.get(item.id) ?? 'none'}
                className="absolute flex flex-col items-center justify-center gap-1 rounded-lg border-2 bg-surface p-1 text-center text-xs"
                style={{ left: p.x, top: p.y, width: CARD_WIDTH, height: CARD_HEIGHT, cursor: source ? 'crosshair' : canWrite ? 'grab' : undefined, ...frame }}
                onMouseDown={(e) => pressItem(e, item.id)}
              >
                <TypeIcon type={item.type} map />
                <span className="w-full truncate font-medium" title={item.name}>
                  {item.name}
                </span>
                {typeof ip === 'string' && ip && <span className="rounded bg-sidebar px-1 text-[10px]">{ip}</span>}
                {!source && canWrite && (
                  <button
                    type="button"
                    aria-label={t('infra.map.connect')}
                    title={t('infra.map.connect')}
                    className="absolute -right-2 -top-2 rounded-full bg-accent p-1 text-white"
                    onMouseDown={(e) => e.stopPropagation()}
                    onClick={(e) => {
                      e.stopPropagation();
                      startDrawing(item.id);
                    }}
                  >
                    <Share2 size={10} />
                  </button>
                )}
              </div>
            );
          })}
          {newPopup && (
            <Popup title={t('infra.map.newConnection')} place={newPopup.place} width={200}>
              <label className="block">
                <span className="text-xs text-muted">{t('infra.map.connectionType')}</span>
                <select aria-label={t('infra.map.connectionType')} value={newType} onChange={(e) => setNewType(e.target.value)} className="w-full rounded border border-line bg-surface px-1 py-0.5">
                  {CONNECTION_TYPES.map((s) => (
                    <option key={s.type} value={s.type}>
                      {s.label}
                    </option>
                  ))}
                </select>
              </label>
              <label className="block">
                <span className="text-xs text-muted">
                  {t('infra.map.label')}
                  {t('infra.map.optional')}
                </span>
                <input aria-label={t('infra.map.label')} value={newLabel} onChange={(e) => setNewLabel(e.target.value)} placeholder={t('infra.map.labelPlaceholder')} className="w-full rounded border border-line bg-surface px-1 py-0.5" />
              </label>
              <div className="flex justify-end gap-2">
                <button type="button" onClick={() => void createConnection()} className="rounded bg-accent px-2 py-0.5 text-white">
                  {t('infra.map.create')}
                </button>
                <button type="button" onClick={closeNewPopup} className="rounded border border-line px-2 py-0.5">
                  {t('common.cancel')}
                </button>
              </div>
            </Popup>
          )}
          {deletePopup && (
            <Popup title={t('infra.map.deleteConnection')} place={deletePopup.place} width={180}>
              <div className="text-xs text-muted" data-testid="delete-names">{deletePopup.names}</div>
              <div className="flex justify-end gap-2">
                <button type="button" onClick={() => void removeConnection(deletePopup.connection)} className="rounded px-2 py-0.5 text-error">
                  {t('common.delete')}
                </button>
                <button type="button" onClick={() => setDeletePopup(null)} className="rounded border border-line px-2 py-0.5">
                  {t('common.cancel')}
                </button>
              </div>
            </Popup>
          )}
        </div>
      </div>
      {connections.length > 0 && (
        <div className="flex flex-wrap items-center gap-3 text-xs text-muted" data-testid="topology-legend">
          <span>{t('infra.map.legend')}:</span>
          {LEGEND_TYPES.map((s) => (
            <span key={s.type} className="flex items-center gap-1" data-legend={s.type}>
              <svg width={24} height={6} aria-hidden="true">
                <line x1={1} y1={3} x2={23} y2={3} stroke={s.colour} strokeWidth={s.width} strokeDasharray={s.dash ?? undefined} strokeLinecap="round" />
              </svg>
              {s.label}
            </span>
          ))}
        </div>
      )}
    </div>
  );
}
