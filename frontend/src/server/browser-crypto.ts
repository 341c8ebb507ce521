import { base64ToBytes, bytesToBase64 } from '../lib/host-files';

// The page's own cryptography for server mode: the team server never sees a
// secret in clear nor a key. Keys travel inside the page as 64 lower-case hex
// characters; encrypted values, wrapped keys and invite codes as standard
// Base64. An encrypted value is the 12-byte vector, then the AES-256-GCM
// ciphertext with its 16-byte tag: the back end's layout, in Base64.
//
// Operations: deriveAuthKey, deriveFieldKey, aesEncrypt, aesDecrypt, wrapKey,
// unwrapKey, generateKeyHex, generateInviteCode, inviteCodeToKek, hexToBytes,
// bytesToHex, sha256Hex, randomHex.

/** Put before the password for the key that proves it to the server (16 characters). */
export const AUTH_KEY_LABEL = 'BRISEL-AUTH-KEY:';
/** Put before the password for the key-encryption key; the back end's field-key label (17 characters). */
export const FIELD_KEY_LABEL = 'BRISEL-FIELD-KEY:';

/** The back end's key derivation: Argon2id, 64 MiB, 3 passes, 4 lanes, 32 bytes. */
export const ARGON2_PARAMS = { memorySize: 65_536, iterations: 3, parallelism: 4, hashLength: 32 } as const;

const IV_LENGTH = 12;
const KEY_LENGTH = 32;
const WRAPPED_LENGTH = IV_LENGTH + KEY_LENGTH + 16;

export function bytesToHex(bytes: Uint8Array): string {
  let hex = '';
  for (const b of bytes) hex += b.toString(16).padStart(2, '0');
  return hex;
}

export function hexToBytes(hex: string): Uint8Array {
  const out = new Uint8Array(hex.length >> 1);
  for (let i = 0; i < out.length; i++) out[i] = parseInt(hex.slice(2 * i, 2 * i + 2), 16);
  return out;
}

export function randomHex(byteCount: number): string {
  return bytesToHex(crypto.getRandomValues(new Uint8Array(byteCount)));
}

export const generateKeyHex = (): string => randomHex(KEY_LENGTH);

export const generateInviteCode = (): string => bytesToBase64(crypto.getRandomValues(new Uint8Array(KEY_LENGTH)));

/** The invite code is itself the key that wraps the organisation key for the invited user. */
export function inviteCodeToKek(code: string): string {
  let bytes: Uint8Array;
  try {
    bytes = base64ToBytes(code.trim());
  } catch {
    throw new Error('invalid invite code');
  }
  if (bytes.length !== KEY_LENGTH) throw new Error('invalid invite code');
  return bytesToHex(bytes);
}

// The Argon2 module is compiled once per page, on first use; hash-wasm
// serialises its own instantiation.
let argon2: Promise<typeof import('hash-wasm')> | null = null;

async function derive(label: string, password: string, saltHex: string): Promise<string> {
  argon2 ??= import('hash-wasm');
  const { argon2id } = await argon2;
  return argon2id({
    password: label + password,
    // The salt is the bytes of its hex text, as the back end and every other client take it.
    salt: new TextEncoder().encode(saltHex),
    ...ARGON2_PARAMS,
    outputType: 'hex',
  });
}

export const deriveAuthKey = (password: string, authSaltHex: string) => derive(AUTH_KEY_LABEL, password, authSaltHex);
export const deriveFieldKey = (password: string, fieldKeySaltHex: string) =>
  derive(FIELD_KEY_LABEL, password, fieldKeySaltHex);

const importKey = (keyHex: string) =>
  crypto.subtle.importKey('raw', hexToBytes(keyHex) as BufferSource, 'AES-GCM', false, ['encrypt', 'decrypt']);

async function encryptBytes(plain: Uint8Array, keyHex: string): Promise<string> {
  const iv = crypto.getRandomValues(new Uint8Array(IV_LENGTH));
  const sealed = new Uint8Array(
    await crypto.subtle.encrypt({ name: 'AES-GCM', iv, tagLength: 128 }, await importKey(keyHex), plain as BufferSource),
  );
  const out = new Uint8Array(IV_LENGTH + sealed.length);
  out.set(iv);
  out.set(sealed, IV_LENGTH);
  return bytesToBase64(out);
}

async function decryptBytes(raw: Uint8Array, keyHex: string): Promise<Uint8Array> {
  const plain = await crypto.subtle.decrypt(
    { name: 'AES-GCM', iv: raw.subarray(0, IV_LENGTH) as BufferSource, tagLength: 128 },
    await importKey(keyHex),
    raw.subarray(IV_LENGTH) as BufferSource,
  );
  return new Uint8Array(plain);
}

export const aesEncrypt = (plaintext: string, keyHex: string) =>
  encryptBytes(new TextEncoder().encode(plaintext), keyHex);

export async function aesDecrypt(value: string, keyHex: string): Promise<string> {
  const raw = base64ToBytes(value);
  if (raw.length < IV_LENGTH) throw new Error('Invalid ciphertext: too short');
  return new TextDecoder().decode(await decryptBytes(raw, keyHex));
}

export async function wrapKey(keyHex: string, kekHex: string): Promise<string> {
  const key = /^[0-9a-fA-F]*$/.test(keyHex) ? hexToBytes(keyHex) : new Uint8Array();
  if (key.length !== KEY_LENGTH || keyHex.length !== 2 * KEY_LENGTH) throw new Error('wrapKey expects a 32-byte key');
  return encryptBytes(key, kekHex);
}

export async function unwrapKey(wrapped: string, kekHex: string): Promise<string> {
  const raw = base64ToBytes(wrapped);
  if (raw.length !== WRAPPED_LENGTH) throw new Error('wrapped key has unexpected length');
  return bytesToHex(await decryptBytes(raw, kekHex));
}

/** Lower-case hex of the SHA-256 of the text's UTF-8 bytes. */
export async function sha256Hex(text: string): Promise<string> {
  return bytesToHex(new Uint8Array(await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text))));
}
