import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Eye, Loader2, RotateCcw } from 'lucide-react';
import * as api from './api';
import { toast } from '../lib/toast';
import { formatDateTime } from '../lib/times';
import { userErrorMessage } from '../i18n/user-error';
import { Modal } from '../components/Modal';
import { DialogButtons } from '../components/DialogButtons';
import type { VersionTarget } from '../components/record';

/** A snapshot as indented JSON, or unchanged when it is not JSON. */
export function snapshotText(snapshot: unknown): string {
  const raw = typeof snapshot === 'string' ? snapshot : JSON.stringify(snapshot);
  try {
    return JSON.stringify(JSON.parse(raw), null, 2);
  } catch {
    return raw;
  }
}

export function VersionHistoryDialog({
  entityType,
  entityId,
  name,
  onClose,
  onRestored,
}: VersionTarget & { onClose: () => void; onRestored?: () => void }) {
  const { t } = useTranslation();
  const [versions, setVersions] = useState<api.VersionEntry[] | null>(null);
  const [viewing, setViewing] = useState<string | null>(null);
  const [restoring, setRestoring] = useState<string | null>(null);

  useEffect(() => {
    api.getVersions(entityType, entityId).then(
      (list) => setVersions(Array.isArray(list) ? list : []),
      (e) => {
        setVersions([]);
        toast('error', `${t('common.error')}: ${userErrorMessage(e)}`);
      },
    );
  }, [entityType, entityId, t]);

  const restore = async (v: api.VersionEntry) => {
    if (restoring) return;
    setRestoring(v.id);
    try {
      await api.restoreVersion(v.id);
      toast('success', t('versions.restored', { version: v.version }));
      onRestored?.();
      onClose();
    } catch (e) {
      toast('error', `${t('common.error')}: ${userErrorMessage(e)}`);
      setRestoring(null);
    }
  };

  return (
    <Modal onClose={onClose} ariaLabel={t('versions.title')}>
      <div className="p-5" data-testid="version-dialog">
        <h2 className="text-lg font-semibold">
          {t('versions.title')} – {name}
        </h2>
        {versions === null ? (
          <p className="mt-3 text-sm text-muted">{t('common.loading')}</p>
        ) : versions.length === 0 ? (
          <p className="mt-3 text-sm text-muted">{t('versions.none')}</p>
        ) : (
          <ul className="mt-3 space-y-2">
            {versions.map((v, i) => (
              <li key={v.id} className="rounded border border-line p-2" data-version={v.version}>
                <div className="flex items-center gap-2 text-sm">
                  <span className="font-medium">
                    {t('versions.version')} {v.version}
                    {i === 0 && ` (${t('versions.previous')})`}
                  </span>
                  <span className="text-muted">{formatDateTime(v.created_at)}</span>
                  <button type="button" className="ml-auto rounded p-1 hover:bg-sidebar" aria-label={t('versions.view')} title={t('versions.view')} onClick={() => setViewing(viewing === v.id ? null : v.id)}>
                    <Eye size={14} />
                  </button>
                  <button
                    type="button"
                    className="flex items-center gap-1 rounded border border-line px-2 py-0.5 text-xs disabled:opacity-50"
                    disabled={restoring !== null}
                    onClick={() => void restore(v)}
                  >
                    {restoring === v.id ? <Loader2 size={12} className="animate-spin" /> : <RotateCcw size={12} />}
                    {t('versions.restore')}
                  </button>
                </div>
                {viewing === v.id && (
                  <pre className="mt-2 max-h-64 overflow-auto rounded bg-sidebar p-2 text-xs" data-testid="version-snapshot">
                    {snapshotText(v.snapshot)}
                  </pre>
                )}
              </li>
            ))}
          </ul>
        )}
        <DialogButtons className="mt-4" onCancel={onClose} cancelLabel={t('common.close')} />
      </div>
    </Modal>
  );
}
