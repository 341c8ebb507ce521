import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ExternalLink, FileText, Pencil, Trash2, Upload, X, Plus } from 'lucide-react';
import * as api from './api';
import { openFilesDialog } from '../lib/host-files';
import { log } from '../lib/logger';
import { formatDateIn } from '../lib/times';
import { toast } from '../lib/toast';
import { userErrorMessage } from '../i18n/user-error';
import { sizeText } from '../attachments/attachment-panel';
import { ClassifyControls, DeleteConfirm, VirtualChildren, toastSaved } from '../components/record';
import { isOfflineResult } from '../lib/invoke';
import { Modal } from '../components/Modal';
import { DialogButtons } from '../components/DialogButtons';

// The documents of one tenant: text documents written here and files copied
// into the vault's folder, each opened with the system's handler.

/** The line under a document's title: updated date, size, type and tags, each when set. */
export function documentDetails(doc: api.DocumentRecord, language: string): string {
  const parts = [doc.updated_at ? formatDateIn(language, doc.updated_at) : ''];
  parts.push(sizeText(doc.file_size));
  parts.push(doc.mime_type ?? '');
  parts.push(doc.tags ?? '');
  return parts.filter((p) => p !== '').join(' · ');
}

export interface DocumentsPanelProps {
  tenantId: string;
  canWrite: boolean;
  canDelete: boolean;
  /** A document the frame asks to open for editing. */
  focusId?: string | null;
  onFocusHandled?: () => void;
  /** After a document was added, changed or deleted (the frame's counts). */
  onChanged?: () => void;
}

interface EditState {
  doc: api.DocumentRecord;
  title: string;
  content: string;
  tags: string;
}

export function DocumentsPanel({ tenantId, canWrite, canDelete, focusId, onFocusHandled, onChanged }: DocumentsPanelProps) {
  const { t, i18n } = useTranslation();
  const [docs, setDocs] = useState<api.DocumentRecord[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [form, setForm] = useState<{ title: string; content: string } | null>(null);
  const [editing, setEditing] = useState<EditState | null>(null);
  const [confirmDelete, setConfirmDelete] = useState<api.DocumentRecord | null>(null);
  const [busy, setBusy] = useState(false);
  const fail = (e: unknown) => toast('error', `${t('common.error')}: ${userErrorMessage(e)}`);

  const load = async () => {
    try {
      const list = await api.getDocuments(tenantId);
      setDocs(Array.isArray(list) ? list : []);
    } catch (e) {
      log.warn('documents', e);
    } finally {
      setLoaded(true);
    }
  };
  const changed = () => {
    void load();
    onChanged?.();
  };
  const loadRef = useRef(load);
  loadRef.current = load;
  useEffect(() => {
    void loadRef.current();
  }, [tenantId]);

  const startEdit = (doc: api.DocumentRecord) =>
    setEditing({ doc, title: doc.title, content: doc.content ?? '', tags: doc.tags ?? '' });

  useEffect(() => {
    if (!focusId || !loaded) return;
    const doc = docs.find((d) => d.id === focusId);
    if (doc) startEdit(doc);
    onFocusHandled?.();
  }, [focusId, loaded]);

  const create = async () => {
    if (!form || form.title.trim() === '') return;
    const input: Record<string, unknown> = { tenant_id: tenantId, title: form.title.trim() };
    if (form.content.trim() !== '') input.content = form.content.trim();
    try {
      toastSaved(await api.createDocument(input), t('common.saved'));
      setForm(null);
      changed();
    } catch (e) {
      fail(e);
    }
  };

  const upload = async () => {
    let paths: string[];
    try {
      paths = await openFilesDialog({ title: t('documents.upload') });
    } catch (e) {
      fail(e);
      return;
    }
    if (paths.length === 0) return;
    setBusy(true);
    try {
      const answers: unknown[] = [];
      for (const path of paths) answers.push(await api.uploadDocument(tenantId, path));
      toastSaved(answers.find(isOfflineResult), t('documents.uploaded'));
    } catch (e) {
      // The files before the failing one stay uploaded; the rest are not tried.
      fail(e);
    } finally {
      setBusy(false);
      changed();
    }
  };

  const openFile = (doc: api.DocumentRecord) => api.openDocumentFile(doc.id).catch(fail);

  const saveEdit = async () => {
    if (!editing || editing.title.trim() === '') return;
    try {
      const saved = await api.updateDocument(editing.doc.id, {
        title: editing.title.trim(),
        content: editing.content.trim() || undefined,
        tags: editing.tags.trim() || undefined,
        version: editing.doc.version,
      });
      toastSaved(saved, t('common.saved'));
      setEditing(null);
      changed();
    } catch (e) {
      fail(e);
    }
  };

  const remove = async (doc: api.DocumentRecord) => {
    try {
      await api.deleteDocument(doc.id);
      toast('info', t('workspace.deleted'));
      changed();
    } catch (e) {
      fail(e);
    } finally {
      setConfirmDelete(null);
    }
  };

  const field = 'w-full rounded border border-line bg-surface px-2 py-1 text-sm';

  return (
    <div className="flex flex-col gap-2" data-testid="documents-panel">
      {docs.length === 0 && !form ? (
        <p className="py-6 text-center text-sm text-muted" data-testid="documents-empty">
          {t('documents.empty')} {t('documents.emptyHint')}
        </p>
      ) : (
        <VirtualChildren estimateSize={64}>
          <div className="flex flex-col gap-2" data-testid="document-list">
            {docs.map((doc) => (
              <div key={doc.id} data-entity-id={doc.id} data-document={doc.title} className="group flex items-center gap-3 rounded-lg border border-line bg-surface p-3">
                <FileText size={18} className="shrink-0 text-muted" aria-hidden="true" />
                <div className="min-w-0 flex-1">
                  <div className="flex items-center gap-1 font-medium">
                    <span className="truncate">{doc.title}</span>
                    <ClassifyControls entityType="document" record={doc} button={false} />
                  </div>
                  <div className="truncate text-xs text-muted" data-document-details>
                    {documentDetails(doc, i18n.language)}
                  </div>
                </div>
                {doc.status && <span className="rounded-full bg-sidebar px-2 py-0.5 text-xs" data-document-status>{doc.status}</span>}
                <div className="flex gap-1 opacity-0 transition-opacity focus-within:opacity-100 group-hover:opacity-100">
                  {doc.file_path && (
                    <button type="button" aria-label={t('documents.openFile')} title={t('documents.openFile')} onClick={() => void openFile(doc)} className="rounded p-1.5 hover:bg-sidebar">
                      <ExternalLink size={16} />
                    </button>
                  )}
                  {canWrite && (
                    <button type="button" aria-label={t('common.edit')} title={t('common.edit')} onClick={() => startEdit(doc)} className="rounded p-1.5 hover:bg-sidebar">
                      <Pencil size={16} />
                    </button>
                  )}
                  {canWrite && <ClassifyControls entityType="document" record={doc} label={false} />}
                  {canDelete && (
                    <button type="button" aria-label={t('common.delete')} title={t('common.delete')} onClick={() => setConfirmDelete(doc)} className="rounded p-1.5 text-error hover:bg-sidebar">
                      <Trash2 size={16} />
                    </button>
                  )}
                </div>
              </div>
            ))}
          </div>
        </VirtualChildren>
      )}

      {form && (
        <div className="flex flex-col gap-2 rounded-lg border border-accent p-3" data-testid="document-form">
          <input value={form.title} aria-label={t('documents.title')} placeholder={t('documents.title')} onChange={(e) => setForm({ ...form, title: e.target.value })} className={field} />
          <textarea value={form.content} rows={3} aria-label={t('documents.contentOptional')} placeholder={t('documents.contentOptional')} onChange={(e) => setForm({ ...form, content: e.target.value })} className={field} />
          <DialogButtons onCancel={() => setForm(null)} onConfirm={() => void create()} confirmLabel={t('common.save')} disabled={form.title.trim() === ''} />
        </div>
      )}

      {canWrite && (
        <div className="flex gap-2">
          <button type="button" onClick={() => setForm({ title: '', content: '' })} className="flex items-center gap-1 rounded border border-line px-3 py-1 text-sm hover:bg-sidebar">
            <Plus size={14} aria-hidden="true" />
            {t('documents.add')}
          </button>
          <button type="button" disabled={busy} onClick={() => void upload()} className="flex items-center gap-1 rounded border border-line px-3 py-1 text-sm hover:bg-sidebar disabled:opacity-50">
            <Upload size={14} aria-hidden="true" />
            {t('documents.upload')}
          </button>
        </div>
      )}

      {editing && (
        <Modal onClose={() => setEditing(null)} closeOnBackdrop ariaLabel={t('documents.edit')}>
          <div className="flex flex-col gap-3" data-testid="document-edit">
            <div className="flex items-center justify-between">
              <h2 className="text-base font-semibold">{t('documents.edit')}</h2>
              <button type="button" aria-label={t('common.close')} onClick={() => setEditing(null)} className="rounded p-1 hover:bg-sidebar">
                <X size={16} />
              </button>
            </div>
            <label className="flex flex-col gap-1 text-sm">
              {t('documents.title')}
              <input value={editing.title} aria-label={t('documents.title')} onChange={(e) => setEditing({ ...editing, title: e.target.value })} className={field} />
            </label>
            <label className="flex flex-col gap-1 text-sm">
              {t('documents.content')}
              <textarea value={editing.content} rows={4} aria-label={t('documents.content')} onChange={(e) => setEditing({ ...editing, content: e.target.value })} className={field} />
            </label>
            <label className="flex flex-col gap-1 text-sm">
              {t('documents.tags')}
              <input value={editing.tags} aria-label={t('documents.tags')} onChange={(e) => setEditing({ ...editing, tags: e.target.value })} className={field} />
            </label>
            <DialogButtons
              onCancel={() => setEditing(null)}
              onConfirm={() => void saveEdit()}
              confirmLabel={t('common.save')}
              disabled={editing.title.trim() === ''}
            />
          </div>
        </Modal>
      )}

      {confirmDelete && (
        <DeleteConfirm onConfirm={() => void remove(confirmDelete)} onCancel={() => setConfirmDelete(null)} />
      )}
    </div>
  );
}
