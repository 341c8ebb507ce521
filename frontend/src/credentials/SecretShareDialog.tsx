import { useId, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Check, Copy, Link } from 'lucide-react';
import { Modal } from '../components/Modal';
import { inputClass, useTimedFlag } from '../components/record';
import { userErrorMessage } from '../i18n/user-error';
import { writeClipboard } from '../lib/clipboard';
import { log } from '../lib/logger';
import { toast } from '../lib/toast';
import { createSecretLink } from '../team/api';
import { toastQueued } from '../components/record';
import { DialogButtons } from '../components/DialogButtons';

/** The validities offered, in hours; 24 is preselected. */
const VALIDITIES: ReadonlyArray<[number, string]> = [[1, '1 h'], [24, '24 h'], [168, '7 d'], [720, '30 d']];

export interface SecretShareDialogProps {
  /** The text to share, editable. */
  secret: string;
  /** What the secret is (the credential's name), sent as the link's content type. */
  contentType: string | null;
  onClose: () => void;
}

/** Shares a secret as an encrypted one-time link (server mode). */
export function SecretShareDialog({ secret, contentType, onClose }: SecretShareDialogProps) {
  const { t } = useTranslation();
  const titleId = useId();
  const [text, setText] = useState(secret);
  const [hours, setHours] = useState(24);
  const [oneTime, setOneTime] = useState(true);
  const [busy, setBusy] = useState(false);
  const [url, setUrl] = useState<string | null>(null);
  const [copied, markCopied] = useTimedFlag(2000);

  const create = async () => {
    if (text.trim() === '' || busy) return;
    setBusy(true);
    try {
      const link = await createSecretLink(text, { contentType, oneTime, expiresHours: hours });
      if (!toastQueued(link)) setUrl(link.url);
    } catch (e) {
      toast('error', userErrorMessage(e));
    } finally {
      setBusy(false);
    }
  };
  const copy = async () => {
    if (!url) return;
    try {
      // A link is no secret of the vault: the clipboard keeps it.
      await writeClipboard(url);
      markCopied();
    } catch (e) {
      log.warn('copy secret link', e);
    }
  };

  return (
    <Modal onClose={onClose} labelledBy={titleId} panelClassName="dialog-content w-full max-w-lg">
      <div className="space-y-3 p-5" data-testid="secret-share-dialog">
        <h2 id={titleId} className="flex items-center gap-2 text-lg font-semibold">
          <Link size={18} className="text-accent" aria-hidden="true" />
          {t('secretShare.title')}
        </h2>
        <p className="text-sm text-muted">{t('secretShare.hint')}</p>
        {url === null ? (
          <>
            <textarea
              rows={3}
              value={text}
              onChange={(e) => setText(e.target.value)}
              placeholder={t('secretShare.placeholder')}
              aria-label={t('secretShare.placeholder')}
              className={`${inputClass} font-mono`}
              data-autofocus
            />
            <div className="flex flex-wrap items-center gap-4 text-sm">
              <label className="flex items-center gap-2">
                {t('secretShare.validity')}
                <select
                  value={hours}
                  onChange={(e) => setHours(Number(e.target.value))}
                  className="rounded border border-line bg-surface px-2 py-1 text-sm"
                  data-testid="secret-share-hours"
                >
                  {VALIDITIES.map(([value, label]) => (
                    <option key={value} value={value}>
                      {label}
                    </option>
                  ))}
                </select>
              </label>
              <label className="flex items-center gap-2">
                <input type="checkbox" checked={oneTime} onChange={(e) => setOneTime(e.target.checked)} />
                {t('secretShare.oneTime')}
              </label>
            </div>
            <DialogButtons
              onCancel={onClose}
              onConfirm={() => void create()}
              confirmLabel={busy ? '…' : t('secretShare.create')}
              disabled={text.trim() === '' || busy}
            />
          </>
        ) : (
          <>
            <p className="text-sm font-medium">{t('secretShare.created')}</p>
            <div className="flex items-center gap-2">
              <input readOnly value={url} aria-label={t('secretShare.created')} className={`${inputClass} font-mono`} data-testid="secret-share-url" />
              <button type="button" onClick={() => void copy()} title={t('credentials.copy')} aria-label={t('credentials.copy')} className="rounded border border-line p-1.5">
                {copied ? <Check size={14} className="text-success" /> : <Copy size={14} />}
              </button>
            </div>
            <p className="text-sm text-warning" role="note">{t('secretShare.warning')}</p>
            <div className="flex justify-end">
              <button type="button" onClick={onClose} className="rounded bg-accent px-3 py-1 text-sm text-white">
                {t('common.close')}
              </button>
            </div>
          </>
        )}
      </div>
    </Modal>
  );
}
