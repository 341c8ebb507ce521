import { useId, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { FileLock2, TriangleAlert } from 'lucide-react';
import { Modal } from '../components/Modal';
import { userErrorMessage } from '../i18n/user-error';
import '../i18n/view-texts';
import { openFileDialog, saveDialog, writeTextFile } from '../lib/host-files';
import { log } from '../lib/logger';
import { toast } from '../lib/toast';
import { decryptExportFile, type ExportDocument } from './api';
import { ENCRYPTED_EXTENSION, plainFileName, sectionCounts } from './open-export';
import { PasswordField } from '../components/PasswordField';

const field = 'w-full rounded border border-line bg-surface px-2 py-1 text-sm';
const actionButton = 'rounded border px-3 py-1 text-sm disabled:opacity-50';

/**
 * Opens an encrypted export file with its password: the chosen file, its
 * sections with their counts, and the plain copy saved as JSON. It needs no
 * unlocked vault, so the lock screen offers it too.
 */
export function OpenExportDialog({ onClose }: { onClose: () => void }) {
  const { t, i18n } = useTranslation();
  const titleId = useId();
  const [path, setPath] = useState<string | null>(null);
  const [password, setPassword] = useState('');
  const [doc, setDoc] = useState<ExportDocument | null>(null);
  const [busy, setBusy] = useState(false);

  const choose = async () => {
    try {
      const chosen = await openFileDialog({
        title: t('export.open.chooseTitle'),
        filters: [{ name: t('export.open.fileType'), extensions: [ENCRYPTED_EXTENSION] }],
      });
      if (!chosen) return;
      setPath(chosen);
      setDoc(null);
    } catch (failure) {
      toast('error', userErrorMessage(failure));
    }
  };

  const open = async () => {
    if (!path || !password) return;
    setBusy(true);
    try {
      setDoc(await decryptExportFile(path, password));
    } catch (failure) {
      log.warn('open export', failure);
      toast('error', `${t('export.open.failed')}: ${userErrorMessage(failure)}`);
    } finally {
      setBusy(false);
    }
  };

  const savePlain = async () => {
    if (!doc || !path) return;
    setBusy(true);
    try {
      const target = await saveDialog({
        title: t('export.open.saveTitle'),
        defaultPath: plainFileName(path),
        filters: [{ name: 'JSON', extensions: ['json'] }],
      });
      if (!target) return;
      await writeTextFile(target, JSON.stringify(doc, null, 2));
      toast('success', t('export.open.saved'));
    } catch (failure) {
      toast('error', `${t('export.failed')}: ${userErrorMessage(failure)}`);
    } finally {
      setBusy(false);
    }
  };

  const counts = doc ? sectionCounts(doc) : [];
  const sectionLabel = (section: string) => (i18n.exists(`export.sections.${section}`) ? t(`export.sections.${section}`) : section);

  return (
    <Modal onClose={onClose} labelledBy={titleId} panelClassName="w-full max-w-lg">
      <div className="flex flex-col gap-3 p-5 text-sm" data-testid="open-export-dialog">
        <h2 id={titleId} className="flex items-center gap-2 text-lg font-semibold">
          <FileLock2 size={18} className="text-accent" aria-hidden="true" />
          {t('export.open.title')}
        </h2>
        <div className="flex items-center gap-2">
          <button type="button" className={actionButton} onClick={() => void choose()} disabled={busy}>
            {t('export.open.choose')}
          </button>
          <span className="min-w-0 flex-1 truncate font-mono text-xs text-muted" data-testid="open-export-path">
            {path ?? t('export.open.noFile')}
          </span>
        </div>
        {path && !doc && (
          <form
            className="flex flex-col gap-2"
            onSubmit={(e) => {
              e.preventDefault();
              void open();
            }}
          >
            <PasswordField label={t('export.open.password')} value={password} onChange={setPassword} className={field} autoComplete="off" autoFocus />
            <button type="submit" className="self-start rounded bg-accent px-3 py-1 text-white disabled:opacity-50" disabled={busy || !password}>
              {busy ? '...' : t('export.open.decrypt')}
            </button>
          </form>
        )}
        {doc && (
          <>
            <div className="max-h-[40vh] overflow-y-auto">
              <table className="w-full text-left" data-testid="open-export-sections">
                <thead className="border-b border-line text-xs uppercase text-muted">
                  <tr>
                    <th className="py-1">{t('export.open.section')}</th>
                    <th className="py-1 text-right">{t('export.open.count')}</th>
                  </tr>
                </thead>
                <tbody>
                  {counts.map(({ section, count }) => (
                    <tr key={section} data-section={section}>
                      <td className="py-1">{sectionLabel(section)}</td>
                      <td className="py-1 text-right tabular-nums">{count}</td>
                    </tr>
                  ))}
                </tbody>
              </table>
            </div>
            <p className="flex items-start gap-2 text-error" role="note">
              <TriangleAlert size={16} className="mt-0.5 shrink-0" aria-hidden="true" />
              {t('export.open.plainWarning')}
            </p>
          </>
        )}
        <div className="flex justify-end gap-2">
          <button type="button" className={actionButton} onClick={onClose}>
            {t('common.close')}
          </button>
          {doc && (
            <button type="button" className="rounded bg-accent px-3 py-1 text-white disabled:opacity-50" disabled={busy} onClick={() => void savePlain()}>
              {t('export.open.savePlain')}
            </button>
          )}
        </div>
      </div>
    </Modal>
  );
}
