import { useId, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Modal } from '../../components/Modal';
import { downloadText } from '../../lib/host-files';
import { toast } from '../../lib/toast';
import { copySecret } from '../clipboard';
import { primaryButton, secondaryButton } from './ui';

export const BACKUP_CODES_FILE = 'brisel-backup-codes.txt';

/** The file's text: one code per line, with a final line break. */
export const backupCodesText = (codes: readonly string[]) => codes.map((c) => `${c}\n`).join('');

/** Shows new backup codes once; it closes only after the user ticked that they are saved. */
export function BackupCodesDialog({ codes, onClose }: { codes: string[]; onClose: () => void }) {
  const { t } = useTranslation();
  const titleId = useId();
  const [saved, setSaved] = useState(false);
  const close = () => {
    if (saved) onClose();
  };
  return (
    <Modal onClose={close} closeOnBackdrop={false} labelledBy={titleId} panelClassName="w-full max-w-md p-5">
      <div data-testid="backup-codes-dialog" className="flex flex-col gap-3">
        <h2 id={titleId} className="text-base font-semibold">
          {t('twoFactor.backupCodesTitle')}
        </h2>
        <p className="text-sm text-warning">{t('twoFactor.backupCodesWarning')}</p>
        <ul className="grid select-text grid-cols-2 gap-2 rounded bg-sidebar p-3 font-mono text-sm" data-testid="backup-codes">
          {codes.map((c) => (
            <li key={c} className="select-all text-center">
              {c}
            </li>
          ))}
        </ul>
        <div className="flex gap-2">
          <button type="button" className={secondaryButton} onClick={() => downloadText(BACKUP_CODES_FILE, backupCodesText(codes))}>
            {t('twoFactor.download')}
          </button>
          <button
            type="button"
            className={secondaryButton}
            onClick={() =>
              void copySecret(codes.join('\n')).then((ok) => {
                if (ok) toast('info', t('settings.copied'));
              })
            }
          >
            {t('twoFactor.copyAll')}
          </button>
        </div>
        <label className="flex items-center gap-2 text-sm">
          <input type="checkbox" checked={saved} onChange={(e) => setSaved(e.target.checked)} />
          {t('twoFactor.codesSaved')}
        </label>
        <button type="button" className={primaryButton} disabled={!saved} onClick={close}>
          {t('common.close')}
        </button>
      </div>
    </Modal>
  );
}
