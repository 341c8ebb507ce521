import i18n from 'i18next';
import { initReactI18next } from 'react-i18next';
import { noteShownLanguage, shownLanguage } from './language';

// One text library instance for the whole page: German first, English as the
// fallback, no HTML escaping of inserted values (React escapes when drawing).
//
// Each area keeps its texts beside its code (src/<area>/de.json and en.json);
// the groups every area shares (common, errors, view names) are in src/i18n/.
// Each file holds whole top-level groups, and one group lives in one file, so
// the files join into one dictionary per language.

export type { Language } from './language';

export type Texts = { [name: string]: string | Texts };

export type TextFiles = Record<string, { default: Texts }>;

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

// The texts of the first screens (splash, first run, lock screen and its
// unlock paths, server sign-in, the shell's frame, the error boundary) come
// with the start; every other area's texts come with the code that shows them
// (see view-texts.ts), so the first screen does not wait for them.
const startTextFiles = {
  de: import.meta.glob<{ default: Texts }>(['./de.json', '../auth/de.json', '../settings/de.json', '../vaults/de.json'], { eager: true }),
  en: import.meta.glob<{ default: Texts }>(['./en.json', '../auth/en.json', '../settings/en.json', '../vaults/en.json'], { eager: true }),
};

export const startDictionaries = { de: joinTextFiles(startTextFiles.de), en: joinTextFiles(startTextFiles.en) } as const;

export function initI18n(): typeof i18n {
  if (!i18n.isInitialized) {
    void i18n.use(initReactI18next).init({
      resources: {
        de: { translation: startDictionaries.de },
        en: { translation: startDictionaries.en },
      },
      // The language the page was last shown in, so the lock screen and the
      // first run start in it; German the first time.
      lng: shownLanguage() ?? 'de',
      fallbackLng: 'en',
      defaultNS: 'translation',
      nsSeparator: false,
      interpolation: { escapeValue: false },
      returnNull: false,
      initAsync: false,
    });
    noteShownLanguage(i18n.language);
    i18n.on('languageChanged', noteShownLanguage);
  }
  return i18n;
}

/**
 * Adds texts loaded after the start to both languages. Groups already present
 * are left as they are (one group lives in one file, so none is replaced).
 */
export function registerTexts(files: { de: TextFiles; en: TextFiles }): void {
  initI18n();
  for (const language of ['de', 'en'] as const) {
    i18n.addResourceBundle(language, 'translation', joinTextFiles(files[language]), true, false);
  }
}

export { i18n };
