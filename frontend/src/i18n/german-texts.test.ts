import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { i18n, initI18n } from './index';
import { allDictionaries as dictionaries } from '../testing/all-texts';
import { ARTICLES_EN } from '../handbook/articles-en';

// The page's German texts are written with ä, ö, ü and ß. Each word below is
// known to have been written without them; the check refuses its ASCII
// spelling ("fuer", "Schluessel") and its bare-vowel spelling ("fur",
// "Schlussel") at the start of a word, in every German dictionary text and in
// every text literal of the page's sources (the panels with inline texts).
const WORDS = [
  'für', 'über', 'überein', 'ändern', 'geändert', 'Änderung', 'bestätigen', 'Bestätigung', 'Passwörter', 'Geräte', 'Gerät',
  'Verträge', 'Zugänge', 'Einträge', 'prüfen', 'Prüfung', 'läuft', 'können', 'löschen', 'gelöscht', 'gültig', 'öffnen',
  'geöffnet', 'Priorität', 'hinzufügen', 'hinzugefügt', 'Anhänge', 'übersprungen', 'Lösung', 'geschützt', 'Überwachung',
  'überschritten', 'zurück', 'wählen', 'ausgewählt', 'später', 'verfügbar', 'möglich', 'Schlüssel', 'nächste', 'schließen',
  'Straße', 'Tätigkeit', 'Aktivität', 'Größe', 'rückgängig', 'Übersicht', 'übernehmen', 'unterstützt', 'Verknüpfung',
];

const ascii = (w: string) =>
  w.replace(/ä/g, 'ae').replace(/ö/g, 'oe').replace(/ü/g, 'ue').replace(/Ä/g, 'Ae').replace(/Ö/g, 'Oe').replace(/Ü/g, 'Ue').replace(/ß/g, 'ss');
const bare = (w: string) =>
  w.replace(/ä/g, 'a').replace(/ö/g, 'o').replace(/ü/g, 'u').replace(/Ä/g, 'A').replace(/Ö/g, 'O').replace(/Ü/g, 'U').replace(/ß/g, 'ss');

const wrongForms = [...new Set(WORDS.flatMap((w) => [ascii(w), bare(w)]))].sort((a, b) => b.length - a.length);
const WRONG = new RegExp(`(?<![A-Za-zÄÖÜäöüß])(${wrongForms.join('|')})`, 'gi');

/** The misspelt words of a text. */
function misspelt(text: string): string[] {
  return [...text.matchAll(WRONG)].map((m) => m[1]);
}

type Tree = { [name: string]: string | Tree };
function texts(tree: Tree, prefix = ''): [string, string][] {
  return Object.entries(tree).flatMap(([name, value]) => {
    const key = prefix ? `${prefix}.${name}` : name;
    return typeof value === 'string' ? [[key, value] as [string, string]] : texts(value, key);
  });
}

function sourceFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sourceFiles(path);
    return /\.(ts|tsx)$/.test(name) && !/\.test\.tsx?$/.test(name) ? [path] : [];
  });
}

const LITERAL = /'((?:[^'\\\n]|\\.)*)'|"((?:[^"\\\n]|\\.)*)"|`((?:[^`\\]|\\.)*)`/g;

describe('German texts', () => {
  it('the word list finds both wrong spellings and leaves the right one and other words alone', () => {
    expect(misspelt('Timer fuer dieses Ticket, Bitte prufen, Nichts laeuft ab, 0 Gerate, SLA-Ueberwachung')).toEqual(
      ['fuer', 'prufen', 'laeuft', 'Gerate', 'Ueberwachung'],
    );
    expect(misspelt('Timer für dieses Ticket; neue Quelle, aktuelle Dauer, konnte nicht, Zugang, Vertrag')).toEqual([]);
  });

  it('are written with ä, ö, ü and ß in every German dictionary text', () => {
    const wrong = texts(dictionaries.de as Tree).flatMap(([key, text]) => misspelt(text).map((w) => `${key}: ${w}`));
    expect(wrong).toEqual([]);
  });

  it('are written with ä, ö, ü and ß in the inline texts of the sources', () => {
    const root = join(import.meta.dirname, '..');
    const wrong: string[] = [];
    for (const file of sourceFiles(root)) {
      const source = readFileSync(file, 'utf8');
      for (const m of source.matchAll(LITERAL)) {
        for (const w of misspelt(m[1] ?? m[2] ?? m[3] ?? '')) wrong.push(`${file.slice(root.length + 1)}: ${w}`);
      }
    }
    expect(wrong).toEqual([]);
  });
});

// English words that were left on the German page: none may stand as a word
// of a German dictionary text (the English dictionary keeps them).
const ENGLISH = ['Yes', 'No', 'End', 'Change Request', 'Change Requests', 'Change Management', 'No deviations found'];
const ENGLISH_WORD = new RegExp(`(?<![A-Za-zÄÖÜäöüß-])(${ENGLISH.join('|')})(?![A-Za-zÄÖÜäöüß-])`, 'g');

describe('English words on the German page', () => {
  it('the list finds the words alone and leaves words that only contain them', () => {
    expect([...'Export erlaubt: No · Berichtszeitraum (End) · Change Request erstellen'.matchAll(ENGLISH_WORD)].map((m) => m[1])).toEqual(
      ['No', 'End', 'Change Request'],
    );
    expect([...'Notiz, Ende, Änderungsantrag, Nordsee, Endpoint'.matchAll(ENGLISH_WORD)]).toEqual([]);
  });

  it('stand in no German dictionary text', () => {
    const found = texts(dictionaries.de as Tree).flatMap(([key, text]) => [...text.matchAll(ENGLISH_WORD)].map((m) => `${key}: ${m[1]}`));
    expect(found).toEqual([]);
  });
});

describe('counted German texts', () => {
  it.each([
    ['tickets.messageCount', 1, '1 Nachricht'],
    ['tickets.messageCount', 2, '2 Nachrichten'],
    ['timeEntries.entries', 1, '1 Eintrag'],
    ['timeEntries.entries', 0, '0 Einträge'],
    ['import.summary.tenants', 1, '1 Mandant'],
    ['import.summary.tenants', 3, '3 Mandanten'],
    ['invoicing.positions', 1, '1 Position'],
    ['trash.daysLeft', 1, 'noch 1 Tag'],
    ['sla.breachesFound', 1, '1 SLA-Verletzung'],
  ])('%s with %i reads "%s"', (key, count, text) => {
    initI18n();
    expect(i18n.getFixedT('de')(key, { count })).toBe(text);
  });
});

// German left in the English texts: no English dictionary text holds ä, ö, ü
// or ß, nor one of these German words as a word of its own (the German
// dictionary keeps them).
const GERMAN = [
  'Chef', 'Mandant', 'Mandanten', 'Zugang', 'Zugänge', 'abgelaufen', 'Firma', 'z.B.', 'Gesperrt', 'Erstellt', 'WICHTIG',
  'Strg', 'Tresor', 'gerade eben', 'Std.', 'Tagen', 'und', 'oder', 'nicht', 'mit', 'Bitte', 'Risikomanagement',
  'Speichersicherheit', 'KI-Management', 'DSGVO',
];
const escaped = (w: string) => w.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const GERMAN_WORD = new RegExp(`(?<![A-Za-zÄÖÜäöüß-])(${GERMAN.map(escaped).join('|')})(?![A-Za-zÄÖÜäöüß-])|([ÄÖÜäöüß])`, 'gi');
const germanIn = (text: string) => [...text.matchAll(GERMAN_WORD)].map((m) => m[1] ?? m[2]);

// One English word for each thing: tenant (never client), licence (never license).
const OTHER_TERM = /\b(clients?|licen[s]es?)\b/gi;

describe('German words on the English page', () => {
  it('the list finds the words alone, umlauts anywhere, and leaves English words that contain them', () => {
    expect(germanIn('The last chef · name@firma.de · Try: #zugang @mandant · z.B. 24 · Größe')).toEqual(['chef', 'firma', 'zugang', 'mandant', 'z.B.', 'ö', 'ß']);
    expect(germanIn('Chief, understand, mitigate, vortex, minimum, Stdout, Mandatory, oderint')).toEqual([]);
  });

  it('stand in no English dictionary text', () => {
    const found = texts(dictionaries.en as Tree).flatMap(([key, text]) => germanIn(text).map((w) => `${key}: ${w}`));
    expect(found).toEqual([]);
  });

  it('stand in none of the English handbook articles', () => {
    const found = ARTICLES_EN.flatMap((a) => [a.title, a.content].flatMap((text) => germanIn(text).map((w) => `${a.title}: ${w}`)));
    expect(found).toEqual([]);
  });

  it('name each thing with one word: tenant and licence', () => {
    const found = texts(dictionaries.en as Tree).flatMap(([key, text]) => [...text.matchAll(OTHER_TERM)].map((m) => `${key}: ${m[1]}`));
    expect(found).toEqual([]);
    // The handbook names the search alias "#license" as the query language spells it.
    const inArticles = ARTICLES_EN.flatMap((a) => [...`${a.title} ${a.content}`.replace(/#license\b/g, '').matchAll(OTHER_TERM)].map((m) => `${a.title}: ${m[1]}`));
    expect(inArticles).toEqual([]);
    expect([...'Clients, a client, License key, licenses'.matchAll(OTHER_TERM)].map((m) => m[1])).toEqual(['Clients', 'client', 'License', 'licenses']);
  });
});

describe('counted English texts', () => {
  it.each([
    ['search.hitCount', 1, '1 hit'],
    ['search.hitCount', 2, '2 hits'],
    ['audit.chain.valid', 1, 'Chain intact: 1 event verified.'],
    ['settings.migration.skipped', 1, '1 entry skipped'],
    ['import.review.moreFrom', 1, '+ more from 1 row...'],
    ['legalHold.hitsFound', 1, '1 hit found'],
    ['activity.ago.minutes', 1, '1 minute ago'],
    ['activity.ago.days', 3, '3 days ago'],
  ])('%s with %i reads "%s"', (key, count, text) => {
    initI18n();
    expect(i18n.getFixedT('en')(key, { count })).toBe(text);
  });

  it('a text that counts in a plural word has its form for one', () => {
    const all = texts(dictionaries.en as Tree);
    const keys = new Set(all.map(([key]) => key));
    const lacking = all
      .filter(([key, text]) => /\{\{count\}\} [A-Za-z-]+s\b/.test(text) && !/_(one|other)$/.test(key))
      .map(([key]) => key)
      .filter((key) => !keys.has(`${key}_one`));
    expect(lacking).toEqual([]);
  });
});

// Stored values and format patterns that stood on the German page as they
// are stored: a value word of the vault ("updated", "critical", "open"), a
// form's "Review-Datum", a date pattern for the person to type. None may stand
// in a German dictionary text, nor in a field's inline placeholder.
const STORED_WORDS = ['updated', 'critical', 'open', 'Review-Datum'];
// A placeholder's name ("{{updated}}") is no text of the page.
const STORED_WORD = new RegExp(`(?<![A-Za-zÄÖÜäöüß_{-])(${STORED_WORDS.join('|')})(?![A-Za-zÄÖÜäöüß_}-])`, 'g');
const FORMAT_PATTERN = /\b(YYYY|JJJJ|MM-DD|TT\.MM)\b/g;
const PLACEHOLDER = /placeholder=(?:"([^"]*)"|'([^']*)'|\{['"`]([^'"`]*)['"`]\})/g;

const storedForms = (text: string) => [...text.matchAll(STORED_WORD), ...text.matchAll(FORMAT_PATTERN)].map((m) => m[1]);

describe('stored values and format patterns on the German page', () => {
  it('the check finds the stored word and the pattern and leaves German words and examples alone', () => {
    expect(storedForms('Status: open · critical · Review-Datum · Datum (YYYY-MM-DD)')).toEqual(['open', 'critical', 'Review-Datum', 'YYYY', 'MM-DD']);
    expect(storedForms('Offen, kritisch, Überprüfungsdatum, OpenSSL, opener, z. B. CVE-2024-12345, is_open, {{updated}} aktualisiert')).toEqual([]);
  });

  it('stand in no German dictionary text', () => {
    const found = texts(dictionaries.de as Tree).flatMap(([key, text]) => storedForms(text).map((w) => `${key}: ${w}`));
    expect(found).toEqual([]);
  });

  it('stand in no inline placeholder of the sources', () => {
    const root = join(import.meta.dirname, '..');
    const found: string[] = [];
    for (const file of sourceFiles(root)) {
      for (const m of readFileSync(file, 'utf8').matchAll(PLACEHOLDER)) {
        for (const w of storedForms(m[1] ?? m[2] ?? m[3] ?? '')) found.push(`${file.slice(root.length + 1)}: ${w}`);
      }
    }
    expect(found).toEqual([]);
  });
});
