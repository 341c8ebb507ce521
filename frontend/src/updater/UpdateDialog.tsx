import { useTranslation } from 'react-i18next';
import { Download, X } from 'lucide-react';
import type { UpdateInfo } from './updater';

export interface UpdateDialogProps {
  info: UpdateInfo;
  downloading: boolean;
  onDownload: () => void;
  onClose: () => void;
}

/** The notice of a newer version: both versions, the notes, and the update button. */
export function UpdateDialog({ info, downloading, onDownload, onClose }: UpdateDialogProps) {
  const { t } = useTranslation();
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/50" onClick={onClose} data-testid="update-backdrop">
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="update-dialog-title"
        className="w-full max-w-md rounded-lg border bg-surface p-5 shadow-xl"
        onClick={(e) => e.stopPropagation()}
        data-testid="update-dialog"
      >
        <div className="mb-4 flex items-center gap-2">
          <Download size={20} className="text-accent" aria-hidden="true" />
          <h2 id="update-dialog-title" className="flex-1 text-lg font-semibold">
            {t('update.available')}
          </h2>
          <button type="button" onClick={onClose} aria-label={t('update.close')} className="rounded p-1 hover:bg-bg">
            <X size={18} />
          </button>
        </div>
        <dl className="mb-3 space-y-1 text-sm">
          <div className="flex justify-between">
            <dt className="text-muted">{t('update.current')}</dt>
            <dd data-testid="update-current">v{info.current_version}</dd>
          </div>
          <div className="flex justify-between">
            <dt className="text-muted">{t('update.latest')}</dt>
            <dd className="font-semibold text-accent" data-testid="update-latest">
              v{info.latest_version}
            </dd>
          </div>
        </dl>
        {info.release_notes !== '' && (
          <div className="mb-3">
            <div className="mb-1 text-sm font-medium">{t('update.releaseNotes')}</div>
            <div
              className="overflow-y-auto whitespace-pre-wrap rounded border bg-bg p-2 text-sm"
              style={{ maxHeight: 160 }}
              data-testid="update-notes"
            >
              {info.release_notes}
            </div>
          </div>
        )}
        <p className="mb-4 text-xs text-muted">{t('update.backupNote')}</p>
        <div className="flex justify-end gap-2">
          <button type="button" onClick={onClose} className="rounded border px-3 py-1.5 text-sm">
            {t('update.later')}
          </button>
          <button
            type="button"
            onClick={onDownload}
            disabled={downloading}
            className="rounded bg-accent px-3 py-1.5 text-sm text-white hover:bg-accent-hover disabled:opacity-60"
            data-testid="update-now"
          >
            {downloading ? t('update.downloading') : t('update.downloadNow')}
          </button>
        </div>
      </div>
    </div>
  );
}
