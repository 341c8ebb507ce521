import { localStore } from '../lib/storage';
import { invokeCommand, isCommandAvailable } from '../lib/invoke';

// The settings' part of the command catalogue, composed by
// testing/command-api.ts: each wrapper shapes its arguments and sends the call
// through the command bridge.
// Without the back end's settings commands the values live in the page's
// local storage.

const LOCAL_SETTING_PREFIX = 'brisel.setting.';

export async function getSetting(key: string): Promise<string | null> {
  if (!isCommandAvailable('get_setting')) {
    try {
      return localStore()?.getItem(LOCAL_SETTING_PREFIX + key) ?? null;
    } catch {
      return null;
    }
  }
  return invokeCommand<string | null>('get_setting', { key });
}

export async function setSetting(key: string, value: string): Promise<null> {
  if (!isCommandAvailable('set_setting')) {
    try {
      localStore()?.setItem(LOCAL_SETTING_PREFIX + key, value);
    } catch {
      // local storage full or unavailable: the value is simply not kept
    }
    return null;
  }
  return invokeCommand<null>('set_setting', { key, value });
}

export async function getAllSettings(): Promise<Record<string, string>> {
  if (!isCommandAvailable('get_all_settings')) {
    const result: Record<string, string> = {};
    const storage = localStore();
    if (!storage) return result;
    for (let i = 0; i < storage.length; i++) {
      const name = storage.key(i);
      if (name?.startsWith(LOCAL_SETTING_PREFIX)) {
        result[name.slice(LOCAL_SETTING_PREFIX.length)] = storage.getItem(name) ?? '';
      }
    }
    return result;
  }
  return invokeCommand<Record<string, string>>('get_all_settings');
}

export const setSettingsBulk = (entries: Record<string, string>) =>
  invokeCommand<null>('set_settings_bulk', { entries });

// The settings view's own commands beyond the lock screen's: the
// master-password change and the second factors' set-up and removal.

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

// Device sync between two installations on the local network.

export interface SyncStatus {
  is_server_running: boolean;
  local_ip: string | null;
  port: number;
}

export interface SyncChange {
  entity_type: string;
  entity_name: string;
  action: string;
  timestamp: string;
}

export interface SyncConflict {
  entity_type: string;
  entity_name: string;
  local_updated: string;
  remote_updated: string;
}

export interface SyncPreview {
  incoming: SyncChange[];
  outgoing: SyncChange[];
  conflicts: SyncConflict[];
}

export const getSyncStatus = () => invokeCommand<SyncStatus>('get_sync_status');
export const startSyncServer = () => invokeCommand<null>('start_sync_server');
export const stopSyncServer = () => invokeCommand<null>('stop_sync_server');
export const connectToDevice = (ip: string) => invokeCommand<SyncPreview>('connect_to_device', { ip });
/** Answers the text for the user, the number of changes handed over. */
export const executeSync = (ip: string) => invokeCommand<string>('execute_sync', { ip });

/** Frees space, empties old trash and audit entries; answers the text for the user. */
export const vacuumDatabase = () => invokeCommand<string>('vacuum_database');

/** The open vault database's size, its record counts and the clean-up hint. */
export interface DbStats {
  size_bytes: number;
  total_entries: number;
  trash_entries: number;
  audit_entries: number;
  fragmentation_hint: string;
}

export const getDbStats = () => invokeCommand<DbStats>('get_db_stats');

// The configured second factors: each one-time-code registration with its
// state, switched off and on or removed.

export interface TwoFactorMethod {
  id: string;
  method: string;
  label: string;
  is_enabled: boolean;
  last_used: string | null;
}

export const get2faMethods = () => invokeCommand<TwoFactorMethod[]>('get_2fa_methods');
/**
 * Answers the new state: true when the method is now switched on. Switching an
 * enabled method off needs the master password; switching one on needs none.
 */
export const toggle2fa = (id: string, masterPassword?: string) =>
  invokeCommand<boolean>('toggle_2fa', { id, masterPassword: masterPassword ?? null });
/** Needs the master password; a wrong one fails with "E_AUTH: wrong master password" or the lock-out text. */
export const remove2fa = (id: string, masterPassword: string) => invokeCommand<null>('remove_2fa', { id, masterPassword });

// The vault's own team users (local mode): named users with a role each,
// kept in the open vault. Team mode is on once one user exists.

export type VaultRole = 'chef' | 'mitarbeiter' | 'leser';

export interface VaultUser {
  id: string;
  username: string;
  /** The team role the account was created with ("chef", "mitarbeiter", "leser"). */
  role: string;
  created_at: string;
  /** The permission roles assigned to the user, in the listing only. */
  permission_roles?: { id: string; name: string }[];
}

export const isTeamMode = () => invokeCommand<boolean>('is_team_mode');
/** Switches team mode on with its first user, who gets the role "chef". */
export const enableTeamMode = (username: string, password: string) =>
  invokeCommand<VaultUser>('enable_team_mode', { username, password });
export const addTeamUser = (input: { username: string; password: string; role: VaultRole }) =>
  invokeCommand<VaultUser>('add_team_user', { input });
export const listTeamUsers = () => invokeCommand<VaultUser[]>('list_team_users');
export const removeTeamUser = (userId: string) => invokeCommand<null>('remove_team_user', { userId });
