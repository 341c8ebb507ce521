import { invokeCommand } from '../lib/invoke';

// Wrappers of the commands the settings view calls beyond the lock screen's
// own: the master-password change and the second factors' set-up and
// removal. The catalogue (`lib/command-api.ts`) passes them on.

export const changeMasterPassword = (oldPassword: string, newPassword: string) =>
  invokeCommand<null>('change_master_password', { oldPassword, newPassword });

export interface BackupCodesStatus {
  exists: boolean;
  remaining: number;
  total: number;
}

export const getBackupCodesStatus = () => invokeCommand<BackupCodesStatus>('get_backup_codes_status');

export interface TotpSetup {
  id: string;
  secret: string;
  otpauth_url: string;
}

export interface TotpConfirmation {
  verified: boolean;
  backup_codes?: string[] | null;
}

/** The page gives no label: the back end names the account itself. */
export const setupTotp = () => invokeCommand<TotpSetup>('setup_totp');
export const confirmTotpSetup = (id: string, code: string) =>
  invokeCommand<TotpConfirmation>('confirm_totp_setup', { id, code });
export const regenerateBackupCodes = () => invokeCommand<string[]>('regenerate_backup_codes');

export const setupYubikeyWithPassword = (credentialData: string, masterPassword: string) =>
  invokeCommand<null>('setup_yubikey_with_password', { credentialData, masterPassword });
export const removeYubikey = () => invokeCommand<null>('remove_yubikey');

export const setupBiometric = (credentialData: string, masterPassword: string) =>
  invokeCommand<null>('setup_biometric', { credentialData, masterPassword });
export const removeBiometric = () => invokeCommand<null>('remove_biometric');

export interface PairedPhone {
  id: string;
  name: string;
  paired_at: string;
}

export interface PhonePairing {
  device_id: string;
  otpauth_url: string;
  secret_base32: string;
}

export const getPairedPhones = () => invokeCommand<PairedPhone[]>('get_paired_phones');
export const createPhonePairing = (phoneName: string, masterPassword: string) =>
  invokeCommand<PhonePairing>('create_phone_pairing', { phoneName, masterPassword });
export const confirmPhonePairing = (deviceId: string, totpCode: string) =>
  invokeCommand<null>('confirm_phone_pairing', { deviceId, totpCode });
export const removePairedPhone = (deviceId: string) => invokeCommand<null>('remove_paired_phone', { deviceId });
