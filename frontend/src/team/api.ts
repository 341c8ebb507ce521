import { useConnectionStore, isServerModeActive } from '../lib/connection-store';
import { invokeCommand, isOfflineResult, type OfflineResult } from '../lib/invoke';
import { aesEncrypt, randomHex, sha256Hex } from '../server/browser-crypto';

// The commands only a team server answers, composed by testing/command-api.ts:
// each wrapper shapes its arguments and sends the call through the command
// bridge, which routes it to the team server.

// The team's users and API tokens.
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

// One-time secret links: the secret is encrypted in the page under a key of
// its own, and key and token travel only in the link's fragment. The team
// server keeps the encrypted payload and the token's SHA-256; whoever opens
// the link presents the token and decrypts with the key.

export interface SecretLinkOptions {
  contentType?: string | null;
  oneTime?: boolean;
  expiresHours?: number;
}

export interface SecretLink {
  id: string;
  url: string;
}

/** The link, or the offline marker when the write is kept offline: its id, and so the link, come from the server. */
export async function createSecretLink(secret: string, options: SecretLinkOptions = {}): Promise<SecretLink | OfflineResult> {
  if (!isServerModeActive()) throw 'E_VALIDATION: secret links require server mode';
  const key = randomHex(32);
  const token = randomHex(16);
  const answer = await invokeCommand<{ id: string } | OfflineResult>('create_secret_link', {
    token_hash: await sha256Hex(token),
    payload_encrypted: await aesEncrypt(secret, key),
    content_type: options.contentType ?? null,
    one_time: options.oneTime ?? true,
    expires_hours: options.expiresHours ?? 24,
  });
  if (isOfflineResult(answer)) return answer;
  const base = useConnectionStore.getState().serverUrl;
  return { id: answer.id, url: `${base}/secret/${encodeURIComponent(answer.id)}#${token}.${key}` };
}
