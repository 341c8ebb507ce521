import type { AssignMode, ColumnMapping, FileAnalysis, SheetAnalysis, SheetMapping } from './api';

// The few figures the wizard computes itself; everything else comes from the
// import pipeline of the back end.

export const SUPPORTED_EXTENSIONS = ['xlsx', 'xls', 'ods', 'csv', 'tsv', 'txt', 'xml', 'json', '1pux', 'ini', 'reg', 'rdp'];

export const TARGET_FIELDS = [
  'Unknown', 'Title', 'Username', 'Password', 'Url', 'Notes', 'IpAddress', 'Port', 'LicenseKey', 'ExpiryDate',
  'Cost', 'Vendor', 'ContractStart', 'ContractEnd', 'CancellationPeriod', 'ClientName', 'ContactPerson', 'Phone',
  'Email', 'CredentialType', 'MacAddress', 'SerialNumber', 'Technologies', 'ContractDuration', 'CostInterval',
  'AssignedTo', 'AutoRenew',
] as const;

/** 90 days: a profile not used for longer is forgotten. */
export const PROFILE_MAX_AGE_MS = 7_776_000_000;

export interface ImportProfile {
  format: string;
  fingerprint: string;
  mappings: ColumnMapping[];
  assignMode: AssignMode;
  tenantId?: string;
  skipDuplicates: boolean;
  lastUsed: string;
}

/**
 * The extension of the last path component, lower case, without the dot;
 * null when the name has none. Either slash separates components.
 */
export function fileExtension(path: string): string | null {
  const name = path.split(/[\\/]/).pop() ?? '';
  const dot = name.lastIndexOf('.');
  if (dot < 0 || dot === name.length - 1) return null;
  return name.slice(dot + 1).toLowerCase();
}

/** Null when the file can be analysed, else the shown extension (".ext" or "?"). */
export function unsupportedExtension(path: string): string | null {
  const ext = fileExtension(path);
  if (ext !== null && SUPPORTED_EXTENSIONS.includes(ext)) return null;
  return ext === null ? '?' : `.${ext}`;
}

export function allHeaders(analysis: FileAnalysis): string[] {
  return analysis.sheets.flatMap((s) => s.headers);
}

/** The page's own fingerprint of a header set: order and case do not matter. */
export function headerFingerprint(headers: string[]): string {
  const text = headers
    .map((h) => h.trim().toLowerCase())
    .filter((h) => h !== '')
    .sort()
    .join('|');
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) | 0;
  return `fp_${Math.abs(h).toString(36)}`;
}

/** A saved mapping wins per header; the analysis fills the gaps; the rest is ignored. */
export function mergeSheetMappings(sheets: SheetAnalysis[], saved: ColumnMapping[] | null): SheetMapping[] {
  if (!saved || saved.length === 0) return sheets.map((s) => ({ sheet_name: s.name, mappings: s.mappings }));
  const byHeader = new Map(saved.map((m) => [m.source_header, m]));
  return sheets.map((s) => ({
    sheet_name: s.name,
    mappings: s.headers.map(
      (header) =>
        byHeader.get(header) ??
        s.mappings.find((m) => m.source_header === header) ?? { source_header: header, target_field: 'Unknown', confidence: 0 },
    ),
  }));
}

export type Band = 'high' | 'medium' | 'low';

export function confidenceBand(confidence: number): Band {
  if (confidence >= 0.8) return 'high';
  if (confidence >= 0.6) return 'medium';
  return 'low';
}

export function averageConfidence(mappings: ColumnMapping[]): number {
  if (mappings.length === 0) return 0;
  return mappings.reduce((sum, m) => sum + m.confidence, 0) / mappings.length;
}

/** Confident enough to skip the review: a mapping at all, average 0.8 or more, nothing left unknown. */
export function isConfident(sheetMappings: SheetMapping[]): boolean {
  const all = sheetMappings.flatMap((s) => s.mappings);
  return all.length > 0 && averageConfidence(all) >= 0.8 && !all.some((m) => m.target_field === 'Unknown');
}

/** The review warns below 0.7 on the current sheet. */
export function isUnsure(mappings: ColumnMapping[]): boolean {
  return mappings.length > 0 && averageConfidence(mappings) < 0.7;
}

export function mapsClientName(sheetMappings: SheetMapping[]): boolean {
  return sheetMappings.some((s) => s.mappings.some((m) => m.target_field === 'ClientName'));
}

/** The profile for this format when its headers match, else any profile with these headers. */
export function findProfile(
  profiles: Map<string, ImportProfile>,
  format: string,
  fingerprint: string,
): ImportProfile | null {
  const own = profiles.get(format);
  if (own && own.fingerprint === fingerprint) return own;
  for (const p of profiles.values()) if (p.fingerprint === fingerprint) return p;
  return null;
}

export function pruneProfiles(profiles: Map<string, ImportProfile>, now: number): void {
  for (const [key, p] of [...profiles]) {
    if (now - Date.parse(p.lastUsed) > PROFILE_MAX_AGE_MS) profiles.delete(key);
  }
}

export const ANALYSIS_STAGES = ['parse', 'analyze', 'structure'] as const;

/** Width of the analysis bar in percent. */
export function stageBarWidth(stage: string | null): number {
  if (stage === null) return 10;
  const position = ANALYSIS_STAGES.indexOf(stage as (typeof ANALYSIS_STAGES)[number]);
  return Math.max(((position + 1) / 3) * 100, 15);
}

export const CLIENT_HEADER_WORDS = ['kunde', 'mandant', 'client', 'firma', 'company'];

/** Names of the tenants a column assignment would create, from the sample rows. */
export function tenantPreviewNames(analysis: FileAnalysis, current: ColumnMapping[]): string[] {
  const column = current.find(
    (m) =>
      m.target_field === 'ClientName' || CLIENT_HEADER_WORDS.some((w) => m.source_header.toLowerCase().includes(w)),
  );
  if (!column) return [];
  const names = new Set<string>();
  for (const sheet of analysis.sheets) {
    const index = sheet.headers.indexOf(column.source_header);
    if (index < 0) continue;
    for (const row of sheet.sample_rows) {
      const cell = (row[index] ?? '').trim();
      if (cell !== '') names.add(cell);
    }
  }
  return [...names];
}

export type ResultOutcome = 'failed' | 'partial' | 'success';

export function resultOutcome(imported: number, errors: number): ResultOutcome {
  if (imported === 0 && errors > 0) return 'failed';
  if (imported > 0 && errors > 0) return 'partial';
  return 'success';
}
