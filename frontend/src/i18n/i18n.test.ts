import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { beforeAll, describe, expect, it } from 'vitest';
import { i18n, initI18n, joinTextFiles } from './index';
import { allDictionaries as dictionaries, allTextFiles as textFiles } from '../testing/all-texts';
import { userErrorMessage } from './user-error';

type Tree = { [name: string]: string | Tree };

function leaves(tree: Tree, prefix = ''): Map<string, string> {
  const out = new Map<string, string>();
  for (const [name, value] of Object.entries(tree)) {
    const key = prefix ? `${prefix}.${name}` : name;
    if (typeof value === 'string') out.set(key, value);
    else for (const [k, v] of leaves(value, key)) out.set(k, v);
  }
  return out;
}

function sourceFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sourceFiles(path);
    return /\.(ts|tsx)$/.test(name) && !/\.test\.tsx?$/.test(name) ? [path] : [];
  });
}

const de = leaves(dictionaries.de as Tree);
const en = leaves(dictionaries.en as Tree);
const placeholders = (text: string) => [...text.matchAll(/\{\{(\w+)\}\}/g)].map((m) => m[1]).sort();

describe('dictionaries', () => {
  it('have the same keys in German and English', () => {
    expect([...de.keys()].sort()).toEqual([...en.keys()].sort());
  });

  it('use the same placeholders in both languages and no empty texts', () => {
    for (const [key, text] of de) {
      expect(text.trim(), key).not.toBe('');
      expect(placeholders(en.get(key) ?? ''), key).toEqual(placeholders(text));
    }
  });

  it('hold every key that the sources look up', () => {
    const srcDir = join(import.meta.dirname, '..');
    const used = new Set<string>();
    for (const file of sourceFiles(srcDir)) {
      const text = readFileSync(file, 'utf8');
      for (const m of text.matchAll(/\bt\(\s*(['"`])([A-Za-z0-9_.]+)\1/g)) used.add(m[2]);
    }
    expect(used.size).toBeGreaterThan(0);
    // A counted text is looked up by its base key and found as key_one / key_other.
    const has = (texts: Map<string, string>, key: string) => texts.has(key) || (texts.has(`${key}_one`) && texts.has(`${key}_other`));
    const missing = [...used].filter((key) => !has(de, key) || !has(en, key));
    expect(missing).toEqual([]);
  });

  it('come from the same text files in both languages, one file per area', () => {
    // Vite names the files '../<area>/de.json'.
    const folders = (files: Record<string, unknown>) =>
      Object.keys(files)
        .map((f) => f.replace(/^\.\.\/(.+)\/(de|en)\.json$/, '$1'))
        .sort();
    expect(folders(textFiles.de)).toEqual(folders(textFiles.en));
    expect(folders(textFiles.de)).toEqual(expect.arrayContaining(['i18n', 'auth', 'tenants']));
  });

  it('refuse a text group that two files define', () => {
    const file = (group: string) => ({ default: { [group]: { title: 'x' } } });
    expect(joinTextFiles({ '../a/de.json': file('a'), '../b/de.json': file('b') })).toEqual({
      a: { title: 'x' },
      b: { title: 'x' },
    });
    expect(() => joinTextFiles({ '../a/de.json': file('a'), '../b/de.json': file('a') })).toThrow(
      'text group a is in ../a/de.json and ../b/de.json',
    );
  });

  it('hold the text of every code that the error mapping can choose', () => {
    for (const code of ['E_DB', 'E_IO', 'E_CRYPTO', 'E_VALIDATION', 'E_NOT_FOUND', 'E_CONFLICT', 'E_AUTH', 'E_FORBIDDEN', 'E_NETWORK', 'E_FIELDKEY', 'E_SERVER', 'conflict']) {
      expect(de.has(`errors.${code}`), code).toBe(true);
    }
  });
});

describe('userErrorMessage', () => {
  beforeAll(() => {
    initI18n();
  });

  it.each([
    ['E_AUTH: vault locked', 'Authentifizierungsfehler'],
    ['E_AUTH: database not open', 'Authentifizierungsfehler'],
    ['E_DB: disk I/O error', 'Datenbankfehler'],
    ['E_IO:no space', 'Dateisystemfehler'],
    ['E_CRYPTO: tag mismatch', 'Verschlüsselungsfehler'],
    ['E_VALIDATION: name required', 'Ungültige Eingabe'],
    ['E_NOT_FOUND: tenant x', 'Nicht gefunden'],
    ['E_CONFLICT: duplicate', 'Konflikt — Eintrag existiert bereits'],
    ['E_FORBIDDEN: admin only', 'Keine Berechtigung — bitte erneut anmelden'],
    ['E_NETWORK: connection refused', 'Netzwerkfehler — Server nicht erreichbar'],
    ['E_FIELDKEY: missing', 'Schlüssel nicht verfügbar — bitte erneut anmelden'],
    ['E_HTTP_500: boom', 'Serverfehler'],
    ['E_HTTP_502:', 'Serverfehler'],
    ['E_HTTP_409: stale', 'Konflikt: Der Eintrag wurde zwischenzeitlich von jemand anderem geändert. Bitte neu laden.'],
    ['E_HTTP_401: expired', 'Keine Berechtigung — bitte erneut anmelden'],
    ['E_HTTP_403: denied', 'Keine Berechtigung — bitte erneut anmelden'],
  ])('maps %j to its text', (input, expected) => {
    expect(userErrorMessage(input)).toBe(expected);
    expect(userErrorMessage(new Error(input))).toBe(expected);
  });

  it.each([
    'E_AUTH',
    'E_AUTH vault locked',
    '2FA_REQUIRED',
    'NO_TENANT_SELECTED',
    'E_INTERNAL: something broke',
    'E_PARSE: bad json',
    'E_HTTP_: no status',
    'E_HTTP_abc: not digits',
    'E_DBX: not a code',
    'Command no_such not found',
    ' E_AUTH: leading blank',
  ])('leaves %j unchanged', (input) => {
    expect(userErrorMessage(input)).toBe(input);
  });

  it('turns values other than errors into text', () => {
    expect(userErrorMessage(42)).toBe('42');
    expect(userErrorMessage(null)).toBe('null');
  });

  it('answers in the current language', async () => {
    await i18n.changeLanguage('en');
    try {
      expect(userErrorMessage('E_AUTH: vault locked')).toBe('Authentication error');
    } finally {
      await i18n.changeLanguage('de');
    }
  });
});
