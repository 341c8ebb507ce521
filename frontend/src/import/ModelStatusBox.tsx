import { Download, Loader2, Sparkles } from 'lucide-react';
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { errorText } from '../i18n/user-error';
import { log } from '../lib/logger';
import { toast } from '../lib/toast';
import { importCheckModels, importDownloadModels, type ModelStatus } from './api';

/**
 * The column mapper's embedding model: whether it is there and, where it is
 * missing, its download. The vault reports no progress of a transfer, only
 * its outcome, so the box shows that one runs until the answer comes.
 */
export function ModelStatusBox() {
  const { t } = useTranslation();
  const [status, setStatus] = useState<ModelStatus | null>(null);
  const [downloading, setDownloading] = useState(false);

  useEffect(() => {
    let current = true;
    importCheckModels()
      .then((answer) => {
        if (current) setStatus(answer);
      })
      .catch((failure: unknown) => log.warn('model status', failure));
    return () => {
      current = false;
    };
  }, []);

  const download = async () => {
    setDownloading(true);
    try {
      const after = await importDownloadModels();
      setStatus(after);
      if (after.minilm_available) toast('success', t('import.models.downloaded'));
      else toast('warning', t('import.models.downloadFailed'));
    } catch (failure) {
      toast('error', errorText(failure));
    } finally {
      setDownloading(false);
    }
  };

  if (!status) return null;
  return (
    <div className="flex flex-wrap items-center gap-3 rounded border border-line px-3 py-2 text-sm" data-testid="import-models" data-available={String(status.minilm_available)}>
      <Sparkles size={16} className="text-accent" aria-hidden="true" />
      <span className="min-w-0 flex-1">
        {status.minilm_available ? t('import.models.available') : t('import.models.missing')}
        <span className="block truncate font-mono text-xs text-muted" title={status.minilm_path}>
          {status.minilm_path}
        </span>
      </span>
      {!status.minilm_available &&
        (downloading ? (
          <span className="flex items-center gap-2 text-muted" role="status" data-testid="import-models-progress">
            <Loader2 size={16} className="animate-spin" aria-hidden="true" />
            {t('import.models.downloading')}
          </span>
        ) : (
          <button type="button" className="flex items-center gap-1 rounded border border-line px-3 py-1 hover:border-accent" onClick={() => void download()}>
            <Download size={14} aria-hidden="true" />
            {t('import.models.download')}
          </button>
        ))}
    </div>
  );
}
