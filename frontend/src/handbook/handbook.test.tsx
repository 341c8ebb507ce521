import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { i18n, initI18n } from '../i18n';
import { ARTICLES } from './articles';
import { Handbook } from './Handbook';
import { CATEGORY_KEYS, categoriesWithHits, filterHandbook } from './model';

beforeAll(() => {
  initI18n();
});
afterEach(async () => {
  cleanup();
  await i18n.changeLanguage('de');
});

// The topics every language must hold, per category, in the order they are listed.
const TITLES = {
  de: {
    start: ['Was ist BRISEL?', 'Erster Start', 'Master-Passwort', 'Recovery Key'],
    data: ['Mandanten', 'Zugänge', 'Passwort-Generator', 'Lizenzen', 'Verträge', 'Infrastruktur', 'Netzwerk-Topologie', 'Dokumente', 'Zeiterfassung', 'Versionierung'],
    tools: ['Suche', 'Ablauf-Kalender', 'Import', 'Export', 'Plausibilität (Insights)', 'Risikoanalyse', 'Backup-Tracking', 'Papierkorb', 'Schnellfilter', 'Portal-Links', 'Glossar-Tooltips'],
    security: ['Verschlüsselung', '2FA (Zwei-Faktor)', 'YubiKey (FIDO2)', 'Biometrie', 'Auto-Lock', 'Backup & Restore', 'Compliance & Standards'],
    ui: ['Dark Mode', 'Sprache', 'Schriftgröße', 'Tastaturkürzel'],
    advanced: ['Geräte-Sync (LAN)', 'Smartphone-Pairing', 'Mehrere Tresore', 'Portable', 'Updates', 'Offline-Betrieb'],
  },
  en: {
    start: ['What is BRISEL?', 'First Start', 'Master Password', 'Recovery Key'],
    data: ['Tenants', 'Credentials', 'Password Generator', 'Licences', 'Contracts', 'Infrastructure', 'Network Topology', 'Documents', 'Time Tracking', 'Versioning'],
    tools: ['Search', 'Expiry Calendar', 'Import', 'Export', 'Insights', 'Risk Analysis', 'Backup Tracking', 'Trash', 'Quick Filter', 'Portal Links', 'Glossary Tooltips'],
    security: ['Encryption', '2FA (Two-Factor)', 'YubiKey (FIDO2)', 'Biometric', 'Auto-Lock', 'Backup & Restore', 'Compliance & Standards'],
    ui: ['Dark Mode', 'Language', 'Font Size', 'Keyboard Shortcuts'],
    advanced: ['Device Sync (LAN)', 'Smartphone Pairing', 'Multiple Vaults', 'Portable', 'Updates', 'Offline Mode'],
  },
} as const;

describe('handbook articles', () => {
  it.each(['de', 'en'] as const)('%s holds the 42 topics in their categories, each with content', (language) => {
    const articles = ARTICLES[language];
    expect(articles.length).toBe(42);
    for (const key of CATEGORY_KEYS) {
      expect(articles.filter((a) => a.category === key).map((a) => a.title)).toEqual(TITLES[language][key]);
    }
    for (const a of articles) expect(a.content.trim().length, a.title).toBeGreaterThan(80);
  });

  it('keeps the same topic at the same place in both languages', () => {
    expect(ARTICLES.de.map((a) => [a.category, a.icon])).toEqual(ARTICLES.en.map((a) => [a.category, a.icon]));
  });
});

describe('handbook filter', () => {
  const articles = [
    { category: 'tools' as const, icon: 'x', title: 'Zeta', content: 'Ein Schlüssel im Text' },
    { category: 'tools' as const, icon: 'x', title: 'Äpfel', content: 'nichts' },
    { category: 'security' as const, icon: 'x', title: 'Alpha', content: 'schlüssel klein' },
    { category: 'start' as const, icon: 'x', title: 'Start', content: 'anfang' },
  ];
  const shape = (groups: ReturnType<typeof filterHandbook>) => groups.map((g) => [g.category, g.articles.map((a) => a.title)]);

  it('orders categories tools before security and titles by collation', () => {
    expect(shape(filterHandbook(articles, '', null, 'de'))).toEqual([
      ['start', ['Start']],
      ['tools', ['Äpfel', 'Zeta']],
      ['security', ['Alpha']],
    ]);
  });

  it('finds content typed in capitals, limits chips to hits, and finds nothing outside the chosen category', () => {
    expect(shape(filterHandbook(articles, 'SCHLÜSSEL', null, 'de'))).toEqual([
      ['tools', ['Zeta']],
      ['security', ['Alpha']],
    ]);
    expect(categoriesWithHits(articles, 'ANFANG', 'de')).toEqual(['start']);
    expect(filterHandbook(articles, 'anfang', 'tools', 'de')).toEqual([]);
    expect(shape(filterHandbook(articles, '   ', 'start', 'de'))).toEqual([['start', ['Start']]]);
  });
});

describe('handbook view', () => {
  it('searches, narrows to a category, opens an article and says when nothing is found', async () => {
    render(<Handbook />);
    expect(document.querySelectorAll('[data-handbook-article]').length).toBe(42);
    expect(screen.getByText('BRISEL v0.11.0')).toBeTruthy();
    const field = screen.getByPlaceholderText('Suchen...');
    fireEvent.change(field, { target: { value: 'PORT 9847' } });
    expect([...document.querySelectorAll('[data-handbook-chip]')].map((e) => e.getAttribute('data-handbook-chip'))).toEqual(['all', 'advanced']);
    expect(screen.getByTestId('handbook-hits').textContent).toBe('Treffer: 1');
    fireEvent.click(screen.getByText('Geräte-Sync (LAN)'));
    expect(screen.getByTestId('handbook-content').textContent).toContain('TCP-Port 9847');
    fireEvent.click(screen.getByText('Geräte-Sync (LAN)'));
    expect(screen.queryByTestId('handbook-content')).toBeNull();
    fireEvent.click(document.querySelector('[data-handbook-chip="advanced"]')!);
    fireEvent.change(field, { target: { value: 'Papierkorb' } });
    expect(screen.getByTestId('handbook-nothing').textContent).toBe('Nichts gefunden.');
  });

  it('shows the English list in English', async () => {
    await act(async () => {
      await i18n.changeLanguage('en');
    });
    render(<Handbook />);
    expect(document.querySelector('[data-handbook-category="start"] h2')?.textContent).toBe('Getting Started');
    expect(document.querySelector('[data-handbook-chip="ui"]')?.textContent?.trim()).toBe('Interface');
    fireEvent.change(screen.getByPlaceholderText('Search...'), { target: { value: 'PORT 9847' } });
    expect(screen.getByTestId('handbook-hits').textContent).toBe('Matches: 1');
    fireEvent.change(screen.getByPlaceholderText('Search...'), { target: { value: 'zzz' } });
    expect(screen.getByTestId('handbook-hits').textContent).toBe('Matches: 0');
    expect(screen.getByText('Nothing found.')).toBeTruthy();
  });
});
