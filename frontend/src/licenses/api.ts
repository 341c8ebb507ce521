import type { SecretPurpose } from '../credentials/api';
import { isServerModeActive } from '../lib/connection-store';
import { invokeCommand, type OfflineResult } from '../lib/invoke';
import { LICENSE_SECRET_FIELDS, encryptSecretFields, revealSecretField } from '../server/secret-fields';

// The licences part of the command catalogue, composed by testing/command-api.ts.

export type TrafficLight = 'green' | 'yellow' | 'red' | 'expired';

export interface License {
  id: string;
  tenant_id: string;
  software_name: string;
  vendor?: string | null;
  type?: string | null;
  has_license_key?: boolean;
  assigned_to?: string | null;
  cost?: number | null;
  cost_interval?: string | null;
  expires_at?: string | null;
  days_until_expiry?: number | null;
  status?: string | null;
  notes?: string | null;
  /** The stored classification level (the listing's; the column's default until a stamp changes it). */
  classification?: string | null;
  version?: number;
  [member: string]: unknown;
}

export const getLicenses = (tenantId: string) => invokeCommand<License[]>('get_licenses', { tenantId });
// Server mode sends the licence key only encrypted.
export const createLicense = async (input: Record<string, unknown>) =>
  invokeCommand<License | OfflineResult>('create_license', { input: await encryptSecretFields(input, LICENSE_SECRET_FIELDS) });
export const updateLicense = async (id: string, input: Record<string, unknown>) =>
  invokeCommand<License | OfflineResult>('update_license', {
    id,
    input: await encryptSecretFields(input, LICENSE_SECRET_FIELDS),
  });
export const deleteLicense = (id: string) => invokeCommand<unknown>('delete_license', { id });
export const decryptLicenseKey = (id: string, purpose: SecretPurpose) =>
  isServerModeActive()
    ? revealSecretField(() => invokeCommand<Record<string, unknown> | null>('get_license', { id }), 'license_key_encrypted', 'No license key stored')
    : invokeCommand<string>('decrypt_license_key', { id, purpose });
