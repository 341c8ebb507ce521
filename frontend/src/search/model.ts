import type { SearchHit } from './api';

// What the search box does with an answer: groups by tenant, the keyboard's
// list of options, and the marking of the typed words.

export interface HitGroup {
  tenantId: string | null;
  tenantName: string | null;
  color: string | null;
  hits: SearchHit[];
}

export type SearchOption =
  | { key: string; kind: 'tenant'; group: HitGroup }
  | { key: string; kind: 'hit'; hit: SearchHit };

/** One group per tenant in the order of first appearance; hits keep the answer's order. */
export function groupHits(hits: SearchHit[]): HitGroup[] {
  const groups: HitGroup[] = [];
  const byTenant = new Map<string | null, HitGroup>();
  for (const hit of hits) {
    // The group header stands for the tenant found by its name.
    const headerOnly = hit.entity_type === 'tenant' && hit.match_field === 'name';
    let group = byTenant.get(hit.tenant_id);
    if (!group) {
      group = { tenantId: hit.tenant_id, tenantName: hit.tenant_name, color: hit.tenant_color, hits: [] };
      byTenant.set(hit.tenant_id, group);
      groups.push(group);
    }
    if (!headerOnly) group.hits.push(hit);
  }
  return groups;
}

/** The options in list order: each group's tenant (when it has one), then its hits. */
export function searchOptions(groups: HitGroup[]): SearchOption[] {
  const options: SearchOption[] = [];
  for (const group of groups) {
    if (group.tenantId) options.push({ key: `tenant-${group.tenantId}`, kind: 'tenant', group });
    for (const hit of group.hits) options.push({ key: `hit-${hit.entity_type}-${hit.entity_id}`, kind: 'hit', hit });
  }
  return options;
}

/** The words to mark: the query's parts without the back end's filters, lower-cased. */
export function highlightTerms(query: string): string[] {
  return query
    .split(/\s+/)
    .filter((part) => part !== '' && !/^[#@!]/.test(part))
    .map((part) => part.toLowerCase());
}

export interface TextPart {
  text: string;
  marked: boolean;
}

/** Splits the text into plain and marked parts; at one position the longest term wins. */
export function highlightParts(text: string, terms: string[]): TextPart[] {
  if (!text || terms.length === 0) return [{ text, marked: false }];
  const lower = text.toLowerCase();
  // Lower-casing may change a text's length (İ); then only whole-text marks would be off, so mark nothing.
  if (lower.length !== text.length) return [{ text, marked: false }];
  const parts: TextPart[] = [];
  let p = 0;
  for (;;) {
    let at = -1;
    let len = 0;
    for (const term of terms) {
      if (!term) continue;
      const i = lower.indexOf(term, p);
      if (i < 0) continue;
      if (at < 0 || i < at || (i === at && term.length > len)) {
        at = i;
        len = term.length;
      }
    }
    if (at < 0) break;
    if (at > p) parts.push({ text: text.slice(p, at), marked: false });
    parts.push({ text: text.slice(at, at + len), marked: true });
    p = at + len;
  }
  if (p < text.length) parts.push({ text: text.slice(p), marked: false });
  return parts;
}

export const TITLE_FIELDS = ['name', 'title', 'software_name', 'subject'];
