import { useEffect, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { useSettingsStore, type PersistError } from '../lib/settings-store';
import { toast } from '../lib/toast';

/** Reports a failed settings write once, as an error toast. Draws nothing. */
export function PersistErrorNotice() {
  const persistError = useSettingsStore((s) => s.persistError);
  const clearPersistError = useSettingsStore((s) => s.clearPersistError);
  const shown = useRef<PersistError | null>(null);
  const { t } = useTranslation();
  useEffect(() => {
    if (!persistError || shown.current === persistError) return;
    shown.current = persistError;
    toast('error', t('settings.persistError', { key: persistError.key, message: persistError.message }));
    clearPersistError();
  }, [persistError, clearPersistError, t]);
  return null;
}
