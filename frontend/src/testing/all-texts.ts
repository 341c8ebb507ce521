import { joinTextFiles, registerTexts, type Texts } from '../i18n';

// Every area's text files, as the whole page holds them once the main layout
// is loaded. The Vitest suite registers them before each test file (a view
// drawn alone in a test does not come through the main layout that brings its
// texts in the page), and the text tests check the files themselves here.
export const allTextFiles = {
  de: import.meta.glob<{ default: Texts }>('../*/de.json', { eager: true }),
  en: import.meta.glob<{ default: Texts }>('../*/en.json', { eager: true }),
};

export const allDictionaries = { de: joinTextFiles(allTextFiles.de), en: joinTextFiles(allTextFiles.en) } as const;

registerTexts(allTextFiles);
