import type { ExportDocument } from './api';

// What the page shows of an opened export file, and the name it offers for
// the plain copy.

/** The file name of an encrypted export file; "Export öffnen" offers only these. */
export const ENCRYPTED_EXTENSION = 'briselexp';

export interface SectionCount {
  section: string;
  count: number;
}

/**
 * The document's sections (its members that are lists) with the number of
 * rows of each, in the document's order. A document that is not an object
 * has none.
 */
export function sectionCounts(doc: unknown): SectionCount[] {
  if (doc === null || typeof doc !== 'object' || Array.isArray(doc)) return [];
  return Object.entries(doc as ExportDocument)
    .filter((entry): entry is [string, unknown[]] => Array.isArray(entry[1]))
    .map(([section, rows]) => ({ section, count: rows.length }));
}

/** The plain copy's offered name: the export file's own name with ".json" in place of its extension. */
export function plainFileName(path: string): string {
  const name = path.split(/[\\/]/).pop() || 'brisel-export';
  const base = name.toLowerCase().endsWith(`.${ENCRYPTED_EXTENSION}`) ? name.slice(0, -(ENCRYPTED_EXTENSION.length + 1)) : name;
  return `${base || 'brisel-export'}.json`;
}
