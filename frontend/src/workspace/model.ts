// The workspace's rules that need no drawing: who may write, which records a
// filter keeps, how the activity feed is grouped.

export type Role = 'admin' | 'techniker' | 'readonly' | string;

export interface Permissions {
  role: Role;
  canWrite: boolean;
  canDelete: boolean;
  canManageUsers: boolean;
  isReadonly: boolean;
}

/** Local mode: the user owns the vault. Server mode: the team role, else read-only. */
export function permissionsFor(serverMode: boolean, userRole: string | null | undefined): Permissions {
  const role: Role = serverMode ? userRole || 'readonly' : 'admin';
  return {
    role,
    canWrite: role === 'admin' || role === 'techniker',
    canDelete: role === 'admin',
    canManageUsers: role === 'admin',
    isReadonly: role === 'readonly',
  };
}

export const SECTION_KEYS = [
  'credentials',
  'licenses',
  'contracts',
  'infrastructure',
  'time',
  'invoicing',
  'documents',
  'kb',
  'audit',
] as const;
export type SectionKey = (typeof SECTION_KEYS)[number];

export const RECORD_SECTIONS = ['credentials', 'licenses', 'contracts', 'infrastructure'] as const;
export type RecordSection = (typeof RECORD_SECTIONS)[number];

export const isRecordSection = (key: string): key is RecordSection =>
  (RECORD_SECTIONS as readonly string[]).includes(key);

/** Entries of the tenant's access trail that the workspace loads and counts. */
export const TENANT_FEED_LIMIT = 100;

/** The filter box appears from this many records on. */
export const FILTER_FROM = 6;

/** The date part of a time text: before the first "T" or blank. */
export function datePart(text: string): string {
  const cut = text.search(/[T ]/);
  return cut === -1 ? text : text.slice(0, cut);
}

/** Groups by date, in the order of each group's first entry. */
export function groupByDate<T extends { created_at: string }>(entries: T[]): { date: string; entries: T[] }[] {
  const groups = new Map<string, T[]>();
  for (const entry of entries) {
    const date = datePart(String(entry.created_at ?? ''));
    const group = groups.get(date);
    if (group) group.push(entry);
    else groups.set(date, [entry]);
  }
  return [...groups].map(([date, list]) => ({ date, entries: list }));
}

/** Names of record kinds the workspace reloads for. */
const WORKSPACE_ENTITIES = ['tenant', 'credential', 'license', 'contract', 'infrastructure', 'document', 'time_entry'];
export { WORKSPACE_ENTITIES };
