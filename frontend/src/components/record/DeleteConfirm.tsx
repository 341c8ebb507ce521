import { useTranslation } from 'react-i18next';
import { ConfirmDialog } from '../ConfirmDialog';

/** The question before a record goes to the trash: "Löschen" with the workspace's confirmation text. */
export function DeleteConfirm({ onConfirm, onCancel }: { onConfirm: () => void; onCancel: () => void }) {
  const { t } = useTranslation();
  return (
    <ConfirmDialog
      title={t('common.delete')}
      message={t('workspace.deleteConfirm')}
      confirmLabel={t('common.delete')}
      danger
      onConfirm={onConfirm}
      onCancel={onCancel}
    />
  );
}
