import { serverLog as log } from '../lib/server-hooks';
import {
  aesDecrypt,
  aesEncrypt,
  deriveAuthKey,
  deriveFieldKey,
  generateInviteCode,
  generateKeyHex,
  inviteCodeToKek,
  randomHex,
  unwrapKey,
  wrapKey,
} from './browser-crypto';
import { failureText, fetchServerText } from './http-client';

// The organisation key of server mode: obtained, created, re-wrapped and
// migrated through the team server's key endpoints. Loaded on demand by the
// server sign-in and the server settings; host mode never loads this module.

/** (URL, method, body as JSON text or nothing, access token or nothing) → the parsed JSON answer. */
export type Fetcher = (url: string, method?: string, body?: string | null, token?: string | null) => Promise<unknown>;

/**
 * One request through the back end's server proxy; the answer text parsed as
 * JSON. Its failures reach the caller unchanged ("E_HTTP_<status>: …",
 * "E_NETWORK: …"). Outside the host the page's own HTTP carries it, as for
 * every other server request.
 */
export async function serverProxyFetch(
  url: string,
  method = 'GET',
  body: string | null = null,
  token: string | null = null,
): Promise<unknown> {
  return JSON.parse(await fetchServerText(url, method, body, token));
}

export type KeyMode = 'legacy' | 'org-key' | 'invite-required' | 'no-key';

interface KeyRecord {
  org_key_version?: number;
  wrapped_org_key?: string;
  invite_wrapped_org_key?: string;
}

interface SessionOptions {
  serverUrl: string;
  accessToken: string;
  fetcher?: Fetcher;
}

const nonEmpty = (value: unknown): value is string => typeof value === 'string' && value !== '';
const versionOf = (record: KeyRecord | null | undefined) =>
  typeof record?.org_key_version === 'number' ? record.org_key_version : 0;
const json = (value: unknown) => JSON.stringify(value);

async function keyRecord({ serverUrl, accessToken, fetcher = serverProxyFetch }: SessionOptions) {
  return (await fetcher(`${serverUrl}/api/keys/wrapped`, 'GET', null, accessToken)) as KeyRecord | null;
}

export async function resolveFieldKey(
  options: SessionOptions & { kekHex: string; inviteCode?: string | null },
): Promise<{ mode: KeyMode; fieldKeyHex: string | null }> {
  const { serverUrl, accessToken, kekHex, inviteCode, fetcher = serverProxyFetch } = options;
  let record: KeyRecord | null;
  try {
    record = await keyRecord({ serverUrl, accessToken, fetcher });
  } catch (failure) {
    if (failureText(failure).startsWith('E_HTTP_404')) {
      log.warn('org-key: /api/keys/wrapped liefert 404 — alter Server, Legacy-Modus');
      return { mode: 'legacy', fieldKeyHex: kekHex };
    }
    log.error('org-key: /api/keys/wrapped fehlgeschlagen — Login abgebrochen', failure);
    throw failure;
  }
  if (!record || versionOf(record) < 1) return { mode: 'legacy', fieldKeyHex: kekHex };
  if (nonEmpty(record.wrapped_org_key)) return { mode: 'org-key', fieldKeyHex: await unwrapKey(record.wrapped_org_key, kekHex) };
  if (nonEmpty(record.invite_wrapped_org_key)) {
    const code = (inviteCode ?? '').trim();
    if (!code) return { mode: 'invite-required', fieldKeyHex: null };
    const orgKey = await unwrapKey(record.invite_wrapped_org_key, inviteCodeToKek(code));
    // The user's own wrapped copy replaces the invitation's, so the code is needed only once.
    await fetcher(`${serverUrl}/api/keys/rewrap`, 'PUT', json({ wrapped_org_key: await wrapKey(orgKey, kekHex) }), accessToken);
    return { mode: 'org-key', fieldKeyHex: orgKey };
  }
  return { mode: 'no-key', fieldKeyHex: null };
}

export async function activateOrgKeyForNewOrg(options: SessionOptions & { kekHex: string }): Promise<string> {
  const { serverUrl, accessToken, kekHex, fetcher = serverProxyFetch } = options;
  const orgKey = generateKeyHex();
  try {
    await fetcher(`${serverUrl}/api/keys/enable`, 'POST', json({ wrapped_org_key: await wrapKey(orgKey, kekHex) }), accessToken);
  } catch (failure) {
    if (failureText(failure).startsWith('E_HTTP_404')) {
      log.warn('org-key: /api/keys/enable liefert 404 — alter Server, Legacy-Modus');
    } else {
      log.error('org-key: enable für neue Org fehlgeschlagen — Legacy-Modus, Migration später nachholen', failure);
    }
    return kekHex;
  }
  const activate = () => fetcher(`${serverUrl}/api/keys/activate`, 'POST', null, accessToken);
  try {
    await activate();
  } catch (first) {
    log.warn('org-key: activate fehlgeschlagen — zweiter Versuch', first);
    try {
      await activate();
    } catch (second) {
      // The wrapped key stays stored; the migration continues with it later.
      log.error('org-key: activate endgültig fehlgeschlagen — Legacy-Modus, Migration später nachholen', second);
      return kekHex;
    }
  }
  return orgKey;
}

const randomSaltHex = () => randomHex(16);

export async function changeServerPassword(
  options: SessionOptions & { authSalt: string; currentPassword: string; newPassword: string; currentFieldKeyHex: string },
): Promise<{ newAuthSalt: string; newFieldKeySalt: string }> {
  const { serverUrl, accessToken, authSalt, currentPassword, newPassword, currentFieldKeyHex, fetcher = serverProxyFetch } =
    options;
  const currentAuthKey = await deriveAuthKey(currentPassword, authSalt);
  const newAuthSalt = randomSaltHex();
  const newFieldKeySalt = randomSaltHex();
  const newAuthKey = await deriveAuthKey(newPassword, newAuthSalt);
  const newKek = await deriveFieldKey(newPassword, newFieldKeySalt);
  const body = {
    current_auth_key_hex: currentAuthKey,
    new_auth_key_hex: newAuthKey,
    new_auth_salt: newAuthSalt,
    new_field_key_salt: newFieldKeySalt,
    wrapped_org_key: await wrapKey(currentFieldKeyHex, newKek),
  };
  await fetcher(`${serverUrl}/api/auth/change-password`, 'POST', json(body), accessToken);
  return { newAuthSalt, newFieldKeySalt };
}

export async function createInviteKeyForUser(
  options: SessionOptions & { targetUserId: string; fieldKeyHex: string },
): Promise<string> {
  const { serverUrl, accessToken, targetUserId, fieldKeyHex, fetcher = serverProxyFetch } = options;
  const code = generateInviteCode();
  const wrapped = await wrapKey(fieldKeyHex, inviteCodeToKek(code));
  await fetcher(
    `${serverUrl}/api/users/${encodeURIComponent(targetUserId)}/invite-key`,
    'PUT',
    json({ invite_wrapped_org_key: wrapped }),
    accessToken,
  );
  return code;
}

export type MigrationPhase = 'scan' | 'reencrypt' | 'activate';
export type ProgressHandler = (phase: MigrationPhase, done: number, total: number) => void;

type Reencrypted = { value: string } | 'current' | 'unreadable';

// A value under the user's KEK moves to the organisation key; one already
// under the organisation key is left alone; anything else is unreadable.
async function reencryptValue(value: string, kekHex: string, orgKeyHex: string): Promise<Reencrypted> {
  try {
    return { value: await aesEncrypt(await aesDecrypt(value, kekHex), orgKeyHex) };
  } catch {
    try {
      await aesDecrypt(value, orgKeyHex);
      return 'current';
    } catch {
      return 'unreadable';
    }
  }
}

interface ReencryptItem {
  entity_type: 'tenant' | 'credential' | 'license' | 'trash';
  id: string;
  fields?: Record<string, string>;
  entity_data?: unknown;
}

const BATCH_SIZE = 200;

export async function runOrgKeyMigration(
  options: SessionOptions & { kekHex: string; onProgress?: ProgressHandler },
): Promise<{ ofkHex: string; reencrypted: number; skipped: number }> {
  const { serverUrl, accessToken, kekHex, onProgress, fetcher = serverProxyFetch } = options;
  const get = async <T>(path: string) => (await fetcher(serverUrl + path, 'GET', null, accessToken)) as T;
  const report: ProgressHandler = (phase, done, total) => onProgress?.(phase, done, total);

  const record = await keyRecord({ serverUrl, accessToken, fetcher });
  if (versionOf(record) >= 1) throw new Error('Org key already active');
  let orgKey: string;
  if (nonEmpty(record?.wrapped_org_key)) {
    orgKey = await unwrapKey(record.wrapped_org_key, kekHex); // an earlier run is resumed
  } else {
    orgKey = generateKeyHex();
    await fetcher(`${serverUrl}/api/keys/enable`, 'POST', json({ wrapped_org_key: await wrapKey(orgKey, kekHex) }), accessToken);
  }
  report('scan', 0, 0);

  const items: ReencryptItem[] = [];
  let skipped = 0;
  const next = async (value: unknown): Promise<string | null> => {
    if (!nonEmpty(value)) return null;
    const outcome = await reencryptValue(value, kekHex, orgKey);
    if (outcome === 'unreadable') skipped++;
    return typeof outcome === 'object' ? outcome.value : null;
  };
  const collectFields = async (entity_type: ReencryptItem['entity_type'], row: Record<string, unknown>, members: string[]) => {
    const fields: Record<string, string> = {};
    for (const member of members) {
      const value = await next(row[member]);
      if (value !== null) fields[member] = value;
    }
    if (Object.keys(fields).length > 0) items.push({ entity_type, id: String(row.id), fields });
  };
  // Re-encrypts in place every non-empty "_encrypted" text at any depth; true when one changed.
  const walk = async (node: unknown): Promise<boolean> => {
    let changed = false;
    if (Array.isArray(node)) {
      for (const child of node) changed = (await walk(child)) || changed;
    } else if (node !== null && typeof node === 'object') {
      const object = node as Record<string, unknown>;
      for (const [key, child] of Object.entries(object)) {
        if (key.endsWith('_encrypted') && typeof child === 'string') {
          const value = await next(child);
          if (value !== null) {
            object[key] = value;
            changed = true;
          }
        } else {
          changed = (await walk(child)) || changed;
        }
      }
    }
    return changed;
  };

  type Row = Record<string, unknown> & { id: string };
  const tenants = (await get<Row[] | null>('/api/tenants')) ?? [];
  const jobs: (() => Promise<void>)[] = [];
  for (const tenant of tenants) {
    const id = encodeURIComponent(tenant.id);
    jobs.push(async () => collectFields('tenant', await get<Row>(`/api/tenants/${id}`), ['notes_encrypted']));
    jobs.push(async () => {
      for (const credential of (await get<Row[] | null>(`/api/tenants/${id}/credentials`)) ?? []) {
        const full = await get<Row>(`/api/credentials/${encodeURIComponent(credential.id)}`);
        await collectFields('credential', full, ['password_encrypted', 'notes_encrypted']);
      }
    });
    jobs.push(async () => {
      for (const license of (await get<Row[] | null>(`/api/tenants/${id}/licenses`)) ?? []) {
        const full = await get<Row>(`/api/licenses/${encodeURIComponent(license.id)}`);
        await collectFields('license', full, ['license_key_encrypted']);
      }
    });
  }
  jobs.push(async () => {
    for (const entry of (await get<Row[] | null>('/api/trash')) ?? []) {
      const data = entry.entity_data;
      if (data === null || typeof data !== 'object') continue;
      if (await walk(data)) items.push({ entity_type: 'trash', id: String(entry.id), entity_data: data });
    }
  });
  for (let done = 0; done < jobs.length; done++) {
    await jobs[done]();
    report('scan', done + 1, jobs.length);
  }

  for (let sent = 0; sent < items.length; ) {
    const batch = items.slice(sent, sent + BATCH_SIZE);
    await fetcher(`${serverUrl}/api/keys/reencrypt-batch`, 'POST', json({ items: batch }), accessToken);
    sent += batch.length;
    report('reencrypt', sent, items.length);
  }
  report('activate', items.length, items.length);
  await fetcher(`${serverUrl}/api/keys/activate`, 'POST', '{}', accessToken);
  return { ofkHex: orgKey, reencrypted: items.length, skipped };
}

// ---- Sign-in and registration of the server sign-in screen ----

export interface ServerSession {
  accessToken: string;
  refreshToken: string;
  user: { id: string; orgId: string; role: string; email: string; displayName: string };
  authSalt: string;
  fieldKeySalt: string;
  fieldKeyHex: string;
  /** The user's own key when the team key replaced it: writes queued under it are sealed again. */
  replacedKeyHex?: string | null;
}

interface SessionAnswer {
  access_token?: unknown;
  refresh_token?: unknown;
  user?: { id?: unknown; org_id?: unknown; role?: unknown; email?: unknown; display_name?: unknown };
  auth_salt?: unknown;
  field_key_salt?: unknown;
}

const textOf = (value: unknown) => (typeof value === 'string' ? value : value == null ? '' : String(value));

function tokensOf(answer: SessionAnswer) {
  if (!nonEmpty(answer?.access_token)) throw new Error('E_VALIDATION: login response has no access_token');
  return { accessToken: answer.access_token, refreshToken: textOf(answer.refresh_token) };
}

function userOf(answer: SessionAnswer, fallbackEmail: string) {
  const user = answer.user ?? {};
  return {
    id: textOf(user.id),
    orgId: textOf(user.org_id),
    role: textOf(user.role),
    email: textOf(user.email) || fallbackEmail,
    displayName: textOf(user.display_name),
  };
}

/** Thrown when the server holds only an invitation copy of the key and no code was typed. */
export class InviteRequiredError extends Error {}

interface SignInOptions {
  serverUrl: string;
  email: string;
  password: string;
  inviteCode?: string | null;
  messages: { inviteRequired: string; noKey: string };
  fetcher?: Fetcher;
}

/** The salt lookup, the auth key and the login: the salt answer and the login answer with its tokens. */
async function loginWithPassword({ serverUrl, email, password, fetcher = serverProxyFetch }: SignInOptions) {
  const salts = (await fetcher(`${serverUrl}/api/auth/salt/${encodeURIComponent(email)}`, 'GET')) as SessionAnswer | null;
  if (!nonEmpty(salts?.auth_salt)) throw new Error('E_VALIDATION: salt response has no auth_salt');
  const authKey = await deriveAuthKey(password, salts.auth_salt);
  const answer = (await fetcher(
    `${serverUrl}/api/auth/login`,
    'POST',
    json({ email, auth_key_hex: authKey }),
  )) as SessionAnswer;
  return { salts, answer, ...tokensOf(answer) };
}

/**
 * The field key of a signed-in user from the password and the field-key
 * salt; fails when the server wants the invitation code or holds no key.
 */
async function fieldKeyOf(options: SignInOptions, accessToken: string, fieldKeySalt: string) {
  const { serverUrl, password, inviteCode, messages, fetcher = serverProxyFetch } = options;
  const kekHex = await deriveFieldKey(password, fieldKeySalt);
  const resolved = await resolveFieldKey({ serverUrl, accessToken, kekHex, inviteCode, fetcher });
  if (resolved.mode === 'invite-required') throw new InviteRequiredError(messages.inviteRequired);
  if (!resolved.fieldKeyHex) throw new Error(messages.noKey);
  return { fieldKeyHex: resolved.fieldKeyHex, replacedKeyHex: resolved.mode === 'org-key' ? kekHex : null };
}

/**
 * The sign-in: salts, the auth key and the login, then the field key. Nothing
 * of the session is kept by the caller until this answers.
 */
export async function signInToServer(options: SignInOptions): Promise<ServerSession> {
  const { accessToken, refreshToken, salts, answer } = await loginWithPassword(options);
  const fieldKeySalt = nonEmpty(salts.field_key_salt) ? salts.field_key_salt : answer.field_key_salt;
  if (!nonEmpty(fieldKeySalt)) throw new Error('E_VALIDATION: login response has no field_key_salt');
  const key = await fieldKeyOf(options, accessToken, fieldKeySalt);
  return {
    accessToken,
    refreshToken,
    user: userOf(answer, options.email),
    authSalt: salts.auth_salt as string,
    fieldKeySalt,
    ...key,
  };
}

export type SessionWithoutKey = Omit<ServerSession, 'fieldKeyHex' | 'replacedKeyHex'>;

/**
 * The sign-in of the server settings: the session (tokens, user, the salts of
 * the login answer) is handed to `keep` as soon as the login answers, and the
 * field key follows only when the answer names a field-key salt. A failure
 * of the key step leaves the kept session without a field key.
 */
export async function signInFromSettings(
  options: SignInOptions & { keep: (session: SessionWithoutKey) => void },
): Promise<{ fieldKeyHex: string; replacedKeyHex: string | null } | null> {
  const { accessToken, refreshToken, answer } = await loginWithPassword(options);
  const fieldKeySalt = nonEmpty(answer.field_key_salt) ? answer.field_key_salt : '';
  options.keep({
    accessToken,
    refreshToken,
    user: userOf(answer, options.email),
    authSalt: textOf(answer.auth_salt),
    fieldKeySalt,
  });
  return fieldKeySalt ? fieldKeyOf(options, accessToken, fieldKeySalt) : null;
}

/** The registration with two fresh salts; the new organisation's key is created at once. */
export async function registerAtServer(options: {
  serverUrl: string;
  email: string;
  password: string;
  displayName: string;
  fetcher?: Fetcher;
  /** Called with the session before the organisation key is made (the server settings keep it at once). */
  keep?: (session: SessionWithoutKey) => void;
}): Promise<ServerSession> {
  const { serverUrl, email, password, displayName, keep, fetcher = serverProxyFetch } = options;
  const authSalt = randomSaltHex();
  const fieldKeySalt = randomSaltHex();
  const body = {
    email,
    display_name: displayName.trim() || email.split('@')[0],
    auth_key_hex: await deriveAuthKey(password, authSalt),
    auth_salt: authSalt,
    field_key_salt: fieldKeySalt,
  };
  const answer = (await fetcher(`${serverUrl}/api/auth/register`, 'POST', json(body))) as SessionAnswer;
  const { accessToken, refreshToken } = tokensOf(answer);
  const session = { accessToken, refreshToken, user: userOf(answer, email), authSalt, fieldKeySalt };
  keep?.(session);
  const kekHex = await deriveFieldKey(password, fieldKeySalt);
  const fieldKeyHex = await activateOrgKeyForNewOrg({ serverUrl, accessToken, kekHex, fetcher });
  return { ...session, fieldKeyHex };
}
