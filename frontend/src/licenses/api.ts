import type { SecretPurpose } from '../credentials/api';
import { invokeCommand, type OfflineResult } from '../lib/invoke';

// The licences part of the command catalogue, composed by lib/command-api.ts.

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
  version?: number;
  [member: string]: unknown;
}

export const getLicenses = (tenantId: string) => invokeCommand<License[]>('get_licenses', { tenantId });
export const createLicense = (input: Record<string, unknown>) =>
  invokeCommand<License | OfflineResult>('create_license', { input });
export const updateLicense = (id: string, input: Record<string, unknown>) =>
  invokeCommand<License | OfflineResult>('update_license', { id, input });
export const deleteLicense = (id: string) => invokeCommand<unknown>('delete_license', { id });
export const decryptLicenseKey = (id: string, purpose: SecretPurpose) => invokeCommand<string>('decrypt_license_key', { id, purpose });
