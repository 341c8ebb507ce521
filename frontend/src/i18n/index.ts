import i18n from 'i18next';
import { initReactI18next } from 'react-i18next';

// One text library instance for the whole page: German first, English as the
// fallback, no HTML escaping of inserted values (React escapes when drawing).
//
// Each area keeps its texts beside its code (src/<area>/de.json and en.json);
// the groups every area shares (common, errors, view names) are in src/i18n/.
// Each file holds whole top-level groups, and one group lives in one file, so
// the files join into one dictionary per language.

export type Language = 'de' | 'en';

export type Texts = { [name: string]: string | Texts };

type TextFiles = Record<string, { default: Texts }>;

/** Joins the files' top-level groups; a group in two files is refused. */
export function joinTextFiles(files: TextFiles): Texts {
  const joined: Texts = {};
  const origin = new Map<string, string>();
  for (const file of Object.keys(files).sort()) {
    for (const [group, texts] of Object.entries(files[file].default)) {
      const first = origin.get(group);
      if (first !== undefined) throw new Error(`text group ${group} is in ${first} and ${file}`);
      origin.set(group, file);
      joined[group] = texts;
    }
  }
  return joined;
}

export const textFiles = {
  de: import.meta.glob<{ default: Texts }>('../*/de.json', { eager: true }),
  en: import.meta.glob<{ default: Texts }>('../*/en.json', { eager: true }),
};

export const dictionaries = { de: joinTextFiles(textFiles.de), en: joinTextFiles(textFiles.en) } as const;

export function initI18n(): typeof i18n {
  if (!i18n.isInitialized) {
    void i18n.use(initReactI18next).init({
      resources: {
        de: { translation: dictionaries.de },
        en: { translation: dictionaries.en },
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
