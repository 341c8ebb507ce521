import { describe, expect, it } from 'vitest';
import {
  confidenceBand,
  findProfile,
  headerFingerprint,
  isConfident,
  isUnsure,
  mergeSheetMappings,
  pruneProfiles,
  resultOutcome,
  stageBarWidth,
  tenantPreviewNames,
  unsupportedExtension,
  type ImportProfile,
} from './logic';
import type { FileAnalysis, SheetAnalysis } from './api';

const m = (source_header: string, target_field: string, confidence: number) => ({ source_header, target_field, confidence });

describe('header fingerprint', () => {
  it('ignores order, case, padding and empty headers', () => {
    const a = headerFingerprint(['Name', 'Passwort', 'URL']);
    expect(a).toMatch(/^fp_[0-9a-z]+$/);
    expect(headerFingerprint([' url', 'passwort ', '', 'NAME'])).toBe(a);
    expect(headerFingerprint(['Name', 'Passwort'])).not.toBe(a);
  });
  it('is the 31-hash of the joined text in base 36, wrapped to 32 bits', () => {
    // "a|b": (97 * 31 + 124) * 31 + 98
    expect(headerFingerprint(['b', 'a'])).toBe(`fp_${(97159).toString(36)}`);
    // this text hashes to exactly -2^31, whose absolute value no longer fits 32 bits
    expect(headerFingerprint(['polygenelubricants'])).toBe(`fp_${(2 ** 31).toString(36)}`);
  });
});

describe('merging a saved mapping with the analysis', () => {
  const sheet: SheetAnalysis = {
    name: 's',
    sheet_type: 'Credentials',
    row_count: 1,
    headers: ['Name', 'Pw', 'Odd'],
    mappings: [m('Name', 'Title', 0.9), m('Pw', 'Password', 0.7)],
    sample_rows: [],
  };
  it.each([
    ['no saved mapping keeps the analysis', null, [m('Name', 'Title', 0.9), m('Pw', 'Password', 0.7)]],
    ['an empty one too', [], [m('Name', 'Title', 0.9), m('Pw', 'Password', 0.7)]],
    [
      'saved wins, analysis fills, the rest is Unknown',
      [m('Pw', 'Notes', 1)],
      [m('Name', 'Title', 0.9), m('Pw', 'Notes', 1), m('Odd', 'Unknown', 0)],
    ],
  ])('%s', (_, saved, expected) => {
    expect(mergeSheetMappings([sheet], saved)).toEqual([{ sheet_name: 's', mappings: expected }]);
  });
});

describe('confidence', () => {
  it.each([
    [1, 'high'],
    [0.8, 'high'],
    [0.79, 'medium'],
    [0.6, 'medium'],
    [0.59, 'low'],
    [0, 'low'],
  ])('%s is %s', (c, band) => expect(confidenceBand(c)).toBe(band));

  it.each([
    ['average exactly 0.8', [m('a', 'Title', 0.8), m('b', 'Password', 0.8)], true],
    ['one Unknown, high average', [m('a', 'Title', 1), m('b', 'Unknown', 1)], false],
    ['average below 0.8', [m('a', 'Title', 0.9), m('b', 'Password', 0.69)], false],
    ['no mapping at all', [], false],
  ])('automatic path: %s', (_, mappings, confident) => {
    expect(isConfident([{ sheet_name: 's', mappings }])).toBe(confident);
  });

  it.each([
    [[m('a', 'Title', 0.69)], true],
    [[m('a', 'Title', 0.7)], false],
    [[], false],
  ])('review warning for %j: %s', (mappings, unsure) => expect(isUnsure(mappings)).toBe(unsure));
});

describe('extension check', () => {
  it.each([
    ['C:\\Daten\\DATA.XLSX', null],
    ['/home/u/export.csv', null],
    ['/home/u/x.1pux', null],
    ['/home/u/README', '?'],
    ['/home/u.d/README', '?'],
    ['/home/u/trailing.', '?'],
    ['/home/u/photo.png', '.png'],
  ])('%s → %s', (path, shown) => expect(unsupportedExtension(path)).toBe(shown));
});

describe('profiles', () => {
  const profile = (format: string, fingerprint: string, lastUsed: string): ImportProfile => ({
    format,
    fingerprint,
    mappings: [],
    assignMode: 'new',
    skipDuplicates: true,
    lastUsed,
  });
  it('drops those unused for more than 90 days', () => {
    const now = Date.parse('2026-12-15T12:00:00Z');
    const profiles = new Map([
      ['csv', profile('csv', 'fp_a', '2026-09-16T12:00:00Z')], // exactly 90 days
      ['json', profile('json', 'fp_b', '2026-09-16T11:59:59Z')],
    ]);
    pruneProfiles(profiles, now);
    expect([...profiles.keys()]).toEqual(['csv']);
  });
  it('prefers the format, then any profile with the same headers', () => {
    const profiles = new Map([
      ['csv', profile('csv', 'fp_a', '2026-12-01T00:00:00Z')],
      ['tsv', profile('tsv', 'fp_b', '2026-12-01T00:00:00Z')],
    ]);
    expect(findProfile(profiles, 'csv', 'fp_a')?.format).toBe('csv');
    expect(findProfile(profiles, 'csv', 'fp_b')?.format).toBe('tsv');
    expect(findProfile(profiles, 'csv', 'fp_c')).toBeNull();
  });
});

describe('figures', () => {
  it.each([
    [null, 10],
    ['parse', 100 / 3],
    ['analyze', 200 / 3],
    ['structure', 100],
    ['other', 15],
  ])('stage bar for %s is %s %', (stage, width) => expect(stageBarWidth(stage)).toBeCloseTo(width));

  it.each([
    [0, 2, 'failed'],
    [3, 1, 'partial'],
    [5, 0, 'success'],
    [0, 0, 'success'],
  ])('imported %s with %s errors is %s', (imported, errors, outcome) => expect(resultOutcome(imported, errors)).toBe(outcome));

  it('collects distinct client names from every sheet', () => {
    const analysis: FileAnalysis = {
      file_name: 'a.csv',
      format: 'csv',
      structure: { mode: 'MultiTenant' },
      sheets: [
        { name: 'a', sheet_type: 'Credentials', row_count: 3, headers: ['Titel', 'Firma'], mappings: [], sample_rows: [['x', 'Acme '], ['y', ''], ['z', 'Beta']] },
        { name: 'b', sheet_type: 'Credentials', row_count: 1, headers: ['Firma'], mappings: [], sample_rows: [['Acme']] },
      ],
    };
    expect(tenantPreviewNames(analysis, [m('Titel', 'Title', 1), m('Firma', 'Unknown', 0)])).toEqual(['Acme', 'Beta']);
    expect(tenantPreviewNames(analysis, [m('Titel', 'Title', 1)])).toEqual([]);
  });
});
