import { useTranslation } from 'react-i18next';

/**
 * The panels whose texts live beside their code, one German and one English
 * variant each: German when the page language is "de", English otherwise.
 */
export function useInlineText<T>(texts: { de: T; en: T }): T {
  const { i18n } = useTranslation();
  return i18n.language === 'de' ? texts.de : texts.en;
}
