import { sessionFieldKey, isServerModeActive } from '../lib/connection-store';
import { aesDecrypt, aesEncrypt } from './browser-crypto';

// Secret fields in server mode: they leave the page only encrypted with the
// session's field key, and come back the same way, one record at a time.
// The local back end encrypts for itself, so local mode passes them plain.

/** Input member → the member the team server stores its encrypted value under. */
export type SecretFieldMap = Readonly<Record<string, string>>;

export const CREDENTIAL_SECRET_FIELDS: SecretFieldMap = {
  password: 'password_encrypted',
  notes: 'notes_encrypted',
  otp_secret: 'otp_secret_encrypted',
};
export const LICENSE_SECRET_FIELDS: SecretFieldMap = { license_key: 'license_key_encrypted' };

export const FIELD_KEY_MISSING = 'E_FIELDKEY: field key not available — please log in again';

/**
 * A non-empty text becomes its encrypted member, the empty text clears the
 * encrypted member; absent, null and non-text members stay as they are.
 */
export async function encryptSecretFields(
  input: Record<string, unknown>,
  fields: SecretFieldMap,
): Promise<Record<string, unknown>> {
  if (!isServerModeActive()) return input;
  const members = Object.keys(fields).filter((name) => typeof input[name] === 'string');
  if (members.length === 0) return input;
  const key = sessionFieldKey();
  if (!key && members.some((name) => input[name] !== '')) throw FIELD_KEY_MISSING;
  const out: Record<string, unknown> = { ...input };
  for (const name of members) {
    const value = input[name] as string;
    delete out[name];
    out[fields[name]] = value === '' ? '' : await aesEncrypt(value, key!);
  }
  return out;
}

/**
 * The reveal in server mode: the record from the server (read by the area's
 * wrapper, `readRecord`), its member decrypted here.
 */
export async function revealSecretField(
  readRecord: () => Promise<Record<string, unknown> | null>,
  member: string,
  missing: string,
): Promise<string> {
  const key = sessionFieldKey();
  if (!key) throw 'Field key not available';
  const record = await readRecord();
  const value = record?.[member];
  if (typeof value !== 'string' || value === '') throw missing;
  return aesDecrypt(value, key);
}
