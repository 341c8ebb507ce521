import { describe, expect, it, vi } from 'vitest';
import { allDictionaries } from '../testing/all-texts';

// The page starts with the texts of its first screens only; the rest must be
// in place as soon as a module that shows them is loaded. The suite's set-up
// registers every text, so each case starts from a fresh module graph whose
// text store holds what the start holds.
const allGroups = Object.keys(allDictionaries.de).sort();

async function freshStart() {
  vi.resetModules();
  const texts = await import('./index');
  const i18n = texts.initI18n();
  for (const language of ['de', 'en'] as const) {
    i18n.removeResourceBundle(language, 'translation');
    i18n.addResourceBundle(language, 'translation', texts.startDictionaries[language]);
  }
  const groups = (language: 'de' | 'en') => Object.keys(i18n.getResourceBundle(language, 'translation') ?? {}).sort();
  return { i18n, groups };
}

describe('texts loaded after the start', () => {
  it('leave the areas of the first screens in the start and the rest out of it', async () => {
    const { groups } = await freshStart();
    for (const group of ['common', 'errors', 'server', 'auth', 'onboarding', 'security', 'settings', 'vault']) {
      expect(groups('de'), group).toContain(group);
      expect(groups('en'), group).toContain(group);
    }
    for (const group of ['tickets', 'tenants', 'import', 'portal', 'credentials', 'search']) {
      expect(groups('de'), group).not.toContain(group);
    }
  });

  it.each([
    ['the main layout', '../shell/MainLayout'],
    ['the customer portal', '../portal/CustomerPortal'],
  ])('are all registered in both languages once %s is loaded', async (_name, module) => {
    const { i18n, groups } = await freshStart();
    expect(groups('de')).not.toEqual(allGroups);
    await import(/* @vite-ignore */ module);
    expect(groups('de')).toEqual(allGroups);
    expect(groups('en')).toEqual(allGroups);
    // A text of an area from the later files, in the current language and the other.
    expect(i18n.t('tickets.title')).toBe((allDictionaries.de.tickets as Record<string, string>).title);
    expect(i18n.getFixedT('en')('tickets.title')).toBe((allDictionaries.en.tickets as Record<string, string>).title);
  });
});
