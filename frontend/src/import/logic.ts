import type { AssignMode, ColumnMapping, FileAnalysis, ImportOptions, SheetAnalysis, SheetMapping, TenantStructure } from './api';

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

/** The client column the mappings name, when its header is a client word or the analysis found it. */
export function namedClientColumn(analysis: FileAnalysis, sheetMappings: SheetMapping[]): string | null {
  for (const sheet of sheetMappings) {
    const column = sheet.mappings.find((m) => m.target_field === 'ClientName');
    if (!column) continue;
    const header = column.source_header.toLowerCase();
    const found = analysis.structure.mode === 'ColumnBased' && analysis.structure.tenant_column === column.source_header;
    if (found || CLIENT_HEADER_WORDS.some((w) => header.includes(w))) return column.source_header;
  }
  return null;
}

/**
 * The assignment the review proposes: the structure the analysis found (one customer per
 * sheet, per group level, per column), else the one chosen customer when there are any.
 * A client column found only in its texts is offered, never proposed.
 */
export function proposedMode(analysis: FileAnalysis, sheetMappings: SheetMapping[], tenantCount: number): AssignMode | null {
  const { mode } = analysis.structure;
  if (mode === 'SheetPerTenant') return 'sheet';
  if (mode === 'FolderBased' && (analysis.structure.folder_levels?.length ?? 0) > 0) return 'folder';
  if (namedClientColumn(analysis, sheetMappings) !== null) return 'auto';
  return tenantCount > 0 ? 'select' : null;
}

/**
 * The options of an import that asks nothing: none when the review must show the person the
 * customers (one per sheet or group level) or a client column found only in its texts. A
 * client column named by its header sends rows without a customer to "Import", as a file
 * without customers goes there; the summary shows it before anything is written.
 */
export function automaticOptions(
  analysis: FileAnalysis,
  sheetMappings: SheetMapping[],
  profile: ImportProfile | null,
): Omit<ImportOptions, 'import_id'> | null {
  const { mode } = analysis.structure;
  if (mode === 'SheetPerTenant' || mode === 'FolderBased') return null;
  if (profile && (profile.assignMode === 'select' || profile.assignMode === 'new')) {
    return {
      assign_mode: profile.assignMode,
      ...(profile.tenantId !== undefined ? { tenant_id: profile.tenantId } : {}),
      skip_duplicates: profile.skipDuplicates,
    };
  }
  const column = namedClientColumn(analysis, sheetMappings);
  if (column !== null) return { assign_mode: 'auto', tenant_column: column, tenant_name: 'Import', skip_duplicates: true };
  if (mapsClientName(sheetMappings)) return null;
  return { assign_mode: 'new', skip_duplicates: true };
}

/** A folder level's label: its number and its first names. */
export function folderLevelNames(structure: TenantStructure, level: number): string[] {
  return structure.folder_levels?.[level - 1]?.names ?? [];
}

/** Rows of the sheet that do not reach the group level, and so name no customer there. */
export function rowsAboveLevel(structure: TenantStructure, level: number, rowCount: number): number {
  return Math.max(0, rowCount - (structure.folder_levels?.[level - 1]?.rows ?? 0));
}

/** The sheets' customers in one-per-sheet mode: each sheet's inferred customer, else its name. */
export function sheetCustomers(analysis: FileAnalysis): string[] {
  const names = analysis.sheets.filter((s) => s.sheet_type !== 'Metadata').map((s) => (s.inferred_tenant ?? s.name).trim());
  return [...new Set(names.filter((n) => n !== ''))];
}

/** A tenant name as the back end compares it: blanks trimmed, ASCII letters folded. */
export function tenantNameKey(name: string): string {
  return name.replace(/^ +| +$/g, '').replace(/[A-Z]/g, (c) => c.toLowerCase());
}

/** Whether a customer of that name is there already (the import finds it instead of creating one). */
export function existingTenant<T extends { name: string }>(name: string, tenants: T[]): T | undefined {
  const key = tenantNameKey(name);
  return tenants.find((t) => tenantNameKey(t.name) === key);
}

export type ResultOutcome = 'failed' | 'partial' | 'success';

export function resultOutcome(imported: number, errors: number): ResultOutcome {
  if (imported === 0 && errors > 0) return 'failed';
  if (imported > 0 && errors > 0) return 'partial';
  return 'success';
}
