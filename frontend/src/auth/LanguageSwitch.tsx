import { useTranslation } from 'react-i18next';
import { setSetting } from '../settings/api';
import { keepUnsavedLanguage, languageSaved } from '../i18n/language';

/**
 * Switches de ↔ en at once. The first screens show it before any vault is
 * open: the choice is kept as unsaved until a vault's settings hold it (the
 * settings' load after the next unlock or the first run stores it there).
 */
export function LanguageSwitch({ className = '' }: { className?: string }) {
  const { t, i18n } = useTranslation();
  const current = i18n.language === 'en' ? 'en' : 'de';
  const toggle = () => {
    const next = current === 'de' ? 'en' : 'de';
    void i18n.changeLanguage(next);
    keepUnsavedLanguage(next);
    setSetting('language', next).then(
      () => languageSaved(next),
      () => undefined, // no vault open: the unsaved choice waits for one
    );
  };
  return (
    <button
      type="button"
      aria-label={t('common.language')}
      onClick={toggle}
      className={`rounded border px-2 py-0.5 text-xs text-muted hover:text-fg ${className}`}
    >
      {current.toUpperCase()}
    </button>
  );
}
