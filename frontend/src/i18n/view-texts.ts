import { registerTexts, type Texts } from './index';

// The texts of every area the first screens do not show. The modules that
// show those areas (the main layout with its views, the customer portal)
// import this one, so its texts are registered when the module is evaluated:
// before anything of it can render, and never with a frame of raw keys.
// The start areas are left out here; index.ts loads them with the start.
export const viewTextFiles = {
  de: import.meta.glob<{ default: Texts }>(
    ['../*/de.json', '!./de.json', '!../i18n/de.json', '!../auth/de.json', '!../settings/de.json', '!../vaults/de.json'],
    { eager: true },
  ),
  en: import.meta.glob<{ default: Texts }>(
    ['../*/en.json', '!./en.json', '!../i18n/en.json', '!../auth/en.json', '!../settings/en.json', '!../vaults/en.json'],
    { eager: true },
  ),
};

registerTexts(viewTextFiles);
