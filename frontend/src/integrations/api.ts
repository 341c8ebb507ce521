import { invokeCommand } from '../lib/invoke';

// The integrations' part of the command catalogue, composed by
// testing/command-api.ts: the stored endpoints and keys of external services
// (the key itself is only ever sent, never answered) and the scheduled RMM
// inventory runs.

/** What set_api_credential stores; an absent api_key keeps the stored key, "" removes it. */
export interface ApiCredentialInput {
  provider: string;
  api_url?: string | null;
  api_key?: string | null;
  config_json?: string | null;
  is_enabled: boolean;
}

/** A stored credential as get_api_credential shows it: whether a key is there, never the key. */
export interface ApiCredentialInfo {
  provider: string;
  api_url: string | null;
  has_key: boolean;
  config_json: string | null;
  is_enabled: boolean;
  last_tested: string | null;
}

/** The counts of one RMM run. */
export interface RmmRunCounts {
  provider: string;
  created: number;
  updated: number;
  total: number;
  errors: number;
}

export const setApiCredential = (input: ApiCredentialInput) => invokeCommand<null>('set_api_credential', { input });
export const getApiCredential = (provider: string) =>
  invokeCommand<ApiCredentialInfo | null>('get_api_credential', { provider });
export const deleteApiCredential = (provider: string) => invokeCommand<null>('delete_api_credential', { provider });
/** Runs every scheduled RMM job that is due; one entry per job that succeeded. */
export const rmmRunDueSyncs = () => invokeCommand<RmmRunCounts[]>('rmm_run_due_syncs');
