import { useConnectionStore, isServerModeActive } from '../lib/connection-store';
import { invokeCommand, isOfflineResult, type OfflineResult } from '../lib/invoke';
import { aesEncrypt, randomHex, sha256Hex } from './browser-crypto';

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
