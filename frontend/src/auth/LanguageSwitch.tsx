import { useTranslation } from 'react-i18next';
import { setSetting } from '../settings/api';
import { log } from '../lib/logger';

/** Switches de ↔ en at once and stores the choice in the vault's settings. */
export function LanguageSwitch({ className = '' }: { className?: string }) {
  const { t, i18n } = useTranslation();
  const current = i18n.language === 'en' ? 'en' : 'de';
  const toggle = () => {
    const next = current === 'de' ? 'en' : 'de';
    void i18n.changeLanguage(next);
    setSetting('language', next).catch((e) => log.warn('save language setting', String(e)));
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
