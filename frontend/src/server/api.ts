import { hostInvoke } from '../lib/host';
import { invokeCommand } from '../lib/invoke';

// The server mode's part of the command catalogue, composed by
// testing/command-api.ts: each wrapper shapes its arguments and sends the call
// through the command bridge.
//
// The transport of server mode: these always go to the local back end, which
// performs the exchange with the team server, so they bypass the server-mode
// routing of invokeCommand.

export interface ProxyBinaryResponse {
  content_type: string;
  data_base64: string;
  status: number;
}

export interface ServerFetchOptions {
  body?: string | null;
  token?: string | null;
  headers?: Record<string, string> | null;
}

export interface ServerFetchBinaryOptions {
  token?: string | null;
  fileData?: string | null;
  fileName?: string | null;
  fieldName?: string | null;
  mimeType?: string | null;
}

export const checkServerHealth = (url: string) => hostInvoke<string>('check_server_health', { url });
export const serverFetch = (url: string, method: string, options: ServerFetchOptions = {}) =>
  hostInvoke<string>('server_fetch', {
    url,
    method,
    body: options.body ?? null,
    token: options.token ?? null,
    headers: options.headers ?? null,
  });
export const serverFetchBinary = (url: string, method: string, options: ServerFetchBinaryOptions = {}) =>
  hostInvoke<ProxyBinaryResponse>('server_fetch_binary', {
    url,
    method,
    token: options.token ?? null,
    fileData: options.fileData ?? null,
    fileName: options.fileName ?? null,
    fieldName: options.fieldName ?? null,
    mimeType: options.mimeType ?? null,
  });

// The team's users and API tokens: commands only a team server answers.
export type TeamRole = 'admin' | 'techniker' | 'readonly';
export interface TeamUser {
  id: string;
  email: string;
  display_name?: string | null;
  role: TeamRole | string;
  is_active: boolean;
  last_login?: string | null;
}
export interface InviteUserInput {
  email: string;
  display_name: string;
  role: TeamRole;
}
export interface ApiToken {
  id: string;
  name: string;
  token_preview: string;
  scopes: string[];
  expires_at?: string | null;
  revoked_at?: string | null;
  last_used_at?: string | null;
}
export interface CreateApiTokenInput {
  name: string;
  scopes: string[];
  expires_days: number;
}

/** The scopes a machine token may be given: reading, and keeping metadata (never deleting). */
export const API_TOKEN_READ_SCOPES = [
  'read:tenants',
  'read:credentials_meta',
  'read:licenses',
  'read:contracts',
  'read:infrastructure',
  'read:tickets',
  'read:risks',
  'read:calendar',
  'read:search',
  'read:compliance',
] as const;
export const API_TOKEN_WRITE_SCOPES = ['write:tenants', 'write:tickets', 'write:risk_measures'] as const;

export const getUsers = () => invokeCommand<TeamUser[]>('get_users');
export const inviteUser = (input: InviteUserInput) => invokeCommand<{ user_id?: string }>('invite_user', { input });
export const removeUser = (id: string) => invokeCommand<null>('remove_user', { id });
export const getApiTokens = () => invokeCommand<ApiToken[]>('get_api_tokens');
/** The answer holds the token itself, this once. */
export const createApiToken = (input: CreateApiTokenInput) => invokeCommand<{ name: string; token: string }>('create_api_token', { input });
export const revokeApiToken = (id: string) => invokeCommand<null>('revoke_api_token', { id });

// Secret links: made in the page (the secret encrypted under the link's own key), sent as `create_secret_link`.
export { createSecretLink, type SecretLink, type SecretLinkOptions } from './secret-links';
