import { hostInvoke } from '../lib/host';
import { invokeCommand } from '../lib/invoke';

// The server mode's part of the command catalogue, composed by
// lib/command-api.ts: each wrapper shapes its arguments and sends the call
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
export interface TeamUser {
  id: string;
  email: string;
  display_name?: string | null;
  role: string;
  created_at?: string;
  invite_code?: string;
}
export interface ApiToken {
  id: string;
  name: string;
  created_at?: string;
  /** Only in the answer that creates it. */
  token?: string;
}

export const getUsers = () => invokeCommand<TeamUser[]>('get_users');
export const inviteUser = (email: string, role: string) => invokeCommand<TeamUser>('invite_user', { email, role });
export const removeUser = (id: string) => invokeCommand<null>('remove_user', { id });
export const getApiTokens = () => invokeCommand<ApiToken[]>('get_api_tokens');
export const createApiToken = (name: string) => invokeCommand<ApiToken>('create_api_token', { name });
export const revokeApiToken = (id: string) => invokeCommand<null>('revoke_api_token', { id });
