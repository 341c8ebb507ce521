import { invokeCommand } from '../lib/invoke';

// The global search's part of the command catalogue, composed by testing/command-api.ts.

export interface SearchHit {
  entity_type: string;
  entity_id: string;
  tenant_id: string | null;
  tenant_name: string | null;
  tenant_color: string | null;
  title: string;
  subtitle: string | null;
  /** The workspace section of the record; null for tenants and tickets. */
  section: string | null;
  match_field: string;
  snippet: string | null;
  /** The match lies in an encrypted text that is never shown. */
  masked: boolean;
  score: number;
}

export interface SearchResponse {
  hits: SearchHit[];
  truncated: boolean;
}

/** The query goes as typed; the back end trims and parses it. */
export const globalSearch = (query: string) => invokeCommand<SearchResponse>('global_search', { query });
