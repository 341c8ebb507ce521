import { isServerModeActive } from '../lib/connection-store';
import { invokeCommand, type OfflineResult } from '../lib/invoke';
import { CREDENTIAL_SECRET_FIELDS, encryptSecretFields, revealSecretField } from '../server/secret-fields';

// The credentials part of the command catalogue, composed by
// testing/command-api.ts. Secrets never travel in the list: each one is fetched
// alone when the user reveals or copies it.

export interface Credential {
  id: string;
  tenant_id: string;
  name: string;
  type?: string | null;
  url?: string | null;
  host?: string | null;
  port?: number | null;
  username?: string | null;
  has_password?: boolean;
  has_otp?: boolean;
  notes_preview?: string | null;
  tags?: string | null;
  strength?: number | null;
  password_changed_at?: string | null;
  rotation_days?: number | null;
  /** The stored classification level (the listing's; the column's default until a stamp changes it). */
  classification?: string | null;
  version?: number;
  created_at?: string;
  updated_at?: string;
  [member: string]: unknown;
}

export interface OtpCode {
  code: string;
  seconds_remaining: number;
}

export interface ConnectionTarget {
  kind: 'path' | 'url';
  target: string;
}

export const getCredentials = (tenantId: string) => invokeCommand<Credential[]>('get_credentials', { tenantId });
// Server mode sends password, notes and one-time secret only encrypted.
export const createCredential = async (input: Record<string, unknown>) =>
  invokeCommand<Credential | OfflineResult>('create_credential', {
    input: await encryptSecretFields(input, CREDENTIAL_SECRET_FIELDS),
  });
export const updateCredential = async (id: string, input: Record<string, unknown>) =>
  invokeCommand<Credential | OfflineResult>('update_credential', {
    id,
    input: await encryptSecretFields(input, CREDENTIAL_SECRET_FIELDS),
  });
export const deleteCredential = (id: string) => invokeCommand<unknown>('delete_credential', { id });
/** What a secret is fetched for; the access trail names it ("revealed" or "copied"). */
export type SecretPurpose = 'reveal' | 'copy';
// Server mode reads the record from the team server and decrypts in the page.
const getCredentialRecord = (id: string) => invokeCommand<Record<string, unknown> | null>('get_credential', { id });
export const decryptPassword = (id: string, purpose: SecretPurpose) =>
  isServerModeActive()
    ? revealSecretField(() => getCredentialRecord(id), 'password_encrypted', 'No password stored')
    : invokeCommand<string>('decrypt_password', { id, purpose });
export const decryptNotes = (id: string) =>
  isServerModeActive()
    ? revealSecretField(() => getCredentialRecord(id), 'notes_encrypted', 'No notes stored')
    : invokeCommand<string>('decrypt_notes', { id });
export const getOtpCode = (id: string) => invokeCommand<OtpCode>('get_otp_code', { id });
export const generatePassword = (length = 20, uppercase = true, lowercase = true, digits = true, special = true) =>
  isServerModeActive()
    ? Promise.resolve(generatePasswordInPage(length, uppercase, lowercase, digits, special))
    : invokeCommand<string>('generate_password', { length, uppercase, lowercase, digits, special });

const SPECIAL_CHARACTERS = '!@#$%^&*()-_=+[]{}|;:,.<>?';

/** Server mode makes passwords in the page, from the platform's cryptographic random source. */
function generatePasswordInPage(
  length: number,
  uppercase: boolean,
  lowercase: boolean,
  digits: boolean,
  special: boolean,
): string {
  const lower = 'abcdefghijklmnopqrstuvwxyz';
  const upper = lower.toUpperCase();
  const numbers = '0123456789';
  let alphabet = (lowercase ? lower : '') + (uppercase ? upper : '') + (digits ? numbers : '') + (special ? SPECIAL_CHARACTERS : '');
  if (alphabet === '') alphabet = lower + upper + numbers;
  const random = crypto.getRandomValues(new Uint32Array(Math.max(0, length)));
  return Array.from(random, (n) => alphabet[n % alphabet.length]).join('');
}
