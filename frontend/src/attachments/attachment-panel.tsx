import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Download, Eye, Paperclip, Trash2, Upload } from 'lucide-react';
import * as api from './api';
import { hostBridge, hostInvoke } from '../lib/host';
import { isHostAvailable } from '../lib/invoke';
import { log } from '../lib/logger';
import { toast } from '../lib/toast';
import { errorText } from '../i18n/user-error';
import { VirtualChildren, toastQueued } from '../components/record';
import { useRefetchSubscription } from '../lib/refetch';

// Files attached to one record.

/** "1023 B", "1.5 KB", "1.0 MB"; nothing for no size. */
export function sizeText(size: number | null | undefined): string {
  if (!size) return '';
  if (size < 1024) return `${size} B`;
  if (size < 1_048_576) return `${(size / 1024).toFixed(1)} KB`;
  return `${(size / 1_048_576).toFixed(1)} MB`;
}

export interface Rect {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/** A window position of the host (physical pixels) inside the rectangle, edges included. */
export function dropInside(position: { x: number; y: number }, rect: Rect, ratio: number | undefined): boolean {
  const r = ratio && ratio > 0 ? ratio : 1;
  const x = position.x / r;
  const y = position.y / r;
  return x >= rect.left && x <= rect.right && y >= rect.top && y <= rect.bottom;
}

// The host reports files dragged over its window as its own events (their
// positions in physical pixels), never as DOM drops.
export const DRAG_EVENTS = {
  enter: 'brisel://drag-enter',
  drop: 'brisel://drag-drop',
  leave: 'brisel://drag-leave',
} as const;

type DragPayload = { paths?: string[]; position?: { x: number; y: number } } | null;

type Listening = (event: string, handler: (message: { payload?: DragPayload }) => void) => Promise<() => void>;

export function listenHost(event: string, handler: (payload: DragPayload) => void): Promise<() => void> {
  const listen = (hostBridge() as unknown as { listen?: Listening } | undefined)?.listen;
  if (!listen) return Promise.reject(new Error('host events not available'));
  return listen(event, (message) => handler(message?.payload ?? null));
}

export interface AttachmentPanelProps {
  entityType: string;
  entityId: string;
  ticketId?: string;
  readOnly?: boolean;
}

export function AttachmentPanel({ entityType, entityId, ticketId, readOnly = false }: AttachmentPanelProps) {
  const { t } = useTranslation();
  const [items, setItems] = useState<api.Attachment[]>([]);
  const [previews, setPreviews] = useState<Record<string, api.AttachmentPreview>>({});
  const [dragOver, setDragOver] = useState(false);
  const boxRef = useRef<HTMLDivElement>(null);

  const load = async () => {
    if (!entityId) return;
    let list: api.Attachment[];
    try {
      list = await api.getAttachments(entityType, entityId);
    } catch {
      return; // the list stays as it was
    }
    if (!Array.isArray(list)) return;
    setItems(list);
    for (const item of list) {
      if (!item.mime_type?.startsWith('image/') || previews[item.id]) continue;
      api.getAttachmentPreview(item.id).then(
        (preview) => setPreviews((p) => ({ ...p, [item.id]: preview })),
        (e) => log.warn('load attachment preview', e),
      );
    }
  };
  const loadRef = useRef(load);
  loadRef.current = load;

  useEffect(() => {
    void loadRef.current();
  }, [entityType, entityId]);

  useRefetchSubscription(['attachment'], () => void loadRef.current());

  const uploadOne = async (path: string) => {
    try {
      await api.uploadAttachment(entityType, entityId, path, ticketId);
      await loadRef.current();
    } catch (e) {
      toast('warning', errorText(e));
    }
  };
  const uploadRef = useRef(uploadOne);
  uploadRef.current = uploadOne;

  const chooseFiles = async () => {
    let answer: string | string[] | null;
    try {
      answer = await hostInvoke<string | string[] | null>('plugin:dialog|open', { multiple: true });
    } catch (e) {
      toast('warning', errorText(e));
      return;
    }
    if (!answer) return;
    for (const path of Array.isArray(answer) ? answer : [answer]) await uploadOne(path);
  };

  useEffect(() => {
    if (readOnly || !isHostAvailable()) return;
    let gone = false;
    const removers: (() => void)[] = [];
    const inside = (payload: DragPayload) => {
      const box = boxRef.current;
      if (!box || !payload?.position) return false;
      return dropInside(payload.position, box.getBoundingClientRect(), window.devicePixelRatio);
    };
    const handlers: [string, (p: DragPayload) => void][] = [
      [DRAG_EVENTS.enter, (p) => setDragOver(inside(p))],
      [DRAG_EVENTS.leave, () => setDragOver(false)],
      [
        DRAG_EVENTS.drop,
        (p) => {
          setDragOver(false);
          if (!inside(p)) return;
          for (const path of p?.paths ?? []) void uploadRef.current(path);
        },
      ],
    ];
    for (const [event, handler] of handlers) {
      listenHost(event, handler).then(
        (remove) => {
          // The panel may have gone while the listener was being set up.
          if (gone) remove();
          else removers.push(remove);
        },
        (e) => log.warn('listen drag and drop', e),
      );
    }
    return () => {
      gone = true;
      for (const remove of removers) remove();
    };
  }, [readOnly]);

  const open = (item: api.Attachment) =>
    api.openAttachment(item.id, item.file_name).catch((e) => toast('warning', errorText(e)));

  const remove = async (item: api.Attachment) => {
    try {
      toastQueued(await api.deleteAttachment(item.id));
      setItems((list) => list.filter((x) => x.id !== item.id));
    } catch (e) {
      toast('warning', errorText(e));
    }
  };

  if (items.length === 0 && readOnly) return null;

  return (
    <div
      ref={boxRef}
      data-testid="attachment-panel"
      data-drag-over={dragOver ? 'true' : undefined}
      className={`rounded-lg border p-3 ${dragOver ? 'border-accent bg-accent-light' : 'border-line'}`}
    >
      <div className="flex items-center gap-2 text-sm font-medium">
        <Paperclip size={16} aria-hidden="true" />
        <span>
          {t('attachments.title')} ({items.length})
        </span>
        {!readOnly && (
          <button
            type="button"
            onClick={() => void chooseFiles()}
            className="ml-auto flex items-center gap-1 rounded border border-line px-2 py-1 text-xs hover:bg-sidebar"
          >
            <Upload size={14} aria-hidden="true" /> {t('attachments.upload')}
          </button>
        )}
      </div>
      {items.length === 0 && !readOnly && <p className="mt-2 text-xs text-muted">{t('attachments.dropHere')}</p>}
      <VirtualChildren estimateSize={48}>
        <ul className="mt-2 space-y-1">
          {items.map((item) => {
            const preview = previews[item.id];
            // Only ever an image element: no file content is drawn as a document.
            const src = preview ? `data:${preview.mime_type};base64,${preview.data_base64}` : null;
            return (
              <li key={item.id} data-attachment={item.file_name} className="group flex items-center gap-2 rounded p-1 hover:bg-sidebar">
                {src ? (
                  <button type="button" onClick={() => void open(item)} className="h-10 w-10 shrink-0 overflow-hidden rounded">
                    <img src={src} alt={item.file_name} className="h-10 w-10 object-cover" />
                  </button>
                ) : (
                  <span className="flex h-10 w-10 shrink-0 items-center justify-center rounded bg-sidebar" aria-hidden="true">
                    <Paperclip size={16} />
                  </span>
                )}
                <div className="min-w-0 flex-1">
                  <div className="truncate text-sm">{item.file_name}</div>
                  <div className="text-xs text-muted">{sizeText(item.file_size)}</div>
                </div>
                <div className="flex gap-1 opacity-0 focus-within:opacity-100 group-hover:opacity-100">
                  {src && (
                    <button type="button" aria-label={t('attachments.preview')} title={t('attachments.preview')} onClick={() => void open(item)} className="rounded p-1 hover:bg-surface">
                      <Eye size={14} />
                    </button>
                  )}
                  <button type="button" aria-label={t('attachments.download')} title={t('attachments.download')} onClick={() => void open(item)} className="rounded p-1 hover:bg-surface">
                    <Download size={14} />
                  </button>
                  {!readOnly && (
                    <button type="button" aria-label={t('common.delete')} title={t('common.delete')} onClick={() => void remove(item)} className="rounded p-1 text-error hover:bg-surface">
                      <Trash2 size={14} />
                    </button>
                  )}
                </div>
              </li>
            );
          })}
        </ul>
      </VirtualChildren>
    </div>
  );
}
