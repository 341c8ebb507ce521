import i18n from 'i18next';
import { initReactI18next } from 'react-i18next';
import de from './de.json';
import en from './en.json';

// One text library instance for the whole page: German first, English as the
// fallback, no HTML escaping of inserted values (React escapes when drawing).

export type Language = 'de' | 'en';

export const dictionaries = { de, en } as const;

export function initI18n(): typeof i18n {
  if (!i18n.isInitialized) {
    void i18n.use(initReactI18next).init({
      resources: {
        de: { translation: de },
        en: { translation: en },
      },
      lng: 'de',
      fallbackLng: 'en',
      defaultNS: 'translation',
      nsSeparator: false,
      interpolation: { escapeValue: false },
      returnNull: false,
      initAsync: false,
    });
  }
  return i18n;
}

export { i18n };
