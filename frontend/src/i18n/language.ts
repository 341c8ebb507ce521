import { localStore } from '../lib/storage';

// The language the page was last shown in, kept in the page's local storage
// beside the vault: the lock screen and the first run are drawn before any
// vault is open, and they start in it. It is no secret.
//
// A choice made while no vault is open (the welcome page, the lock screen)
// cannot reach the vault's settings yet; it is kept as unsaved, and the next
// open vault takes it into its settings (settings-store's load).

export type Language = 'de' | 'en';

const SHOWN_KEY = 'brisel.language';
const UNSAVED_KEY = 'brisel.language.unsaved';
/** Where older pages kept their language (settings-store's legacy keys). */
const OLDER_KEY = 'brisel_language';

export const isLanguage = (value: unknown): value is Language => value === 'de' || value === 'en';

function read(key: string): Language | null {
  try {
    const value = localStore()?.getItem(key);
    return isLanguage(value) ? value : null;
  } catch {
    return null;
  }
}

function write(key: string, value: string | null): void {
  try {
    const storage = localStore();
    if (value === null) storage?.removeItem(key);
    else storage?.setItem(key, value);
  } catch {
    // storage full or unavailable: the next start shows German
  }
}

/** The language the page was last shown in (an older page's where none is kept yet), or null. */
export const shownLanguage = (): Language | null => read(SHOWN_KEY) ?? read(OLDER_KEY);

/** Keeps the language the page now shows and names it on the document (screen readers, hyphenation, date fields). */
export function noteShownLanguage(language: string): void {
  const shown: Language = language === 'en' ? 'en' : 'de';
  if (typeof document !== 'undefined') document.documentElement.lang = shown;
  write(SHOWN_KEY, shown);
}

/** A choice the vault's settings do not hold yet. */
export const unsavedLanguage = (): Language | null => read(UNSAVED_KEY);

export const keepUnsavedLanguage = (language: Language): void => write(UNSAVED_KEY, language);

/** Drops the unsaved choice once a vault holds it (a later, other choice stays). */
export function languageSaved(language: Language): void {
  if (unsavedLanguage() === language) write(UNSAVED_KEY, null);
}
