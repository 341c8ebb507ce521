import { hostInvoke } from './host';
import { localStore } from './storage';
import { invokeCommand, isCommandAvailable, isHostAvailable, isServerModeActive, type OfflineResult } from './invoke';

// The command catalogue: the only place where the page names commands. Each
// wrapper shapes its arguments (top-level keys in lower camelCase, a record as
// `input` with lower snake case members, empty optional filters as null) and
// sends the call through the command bridge.

export { isServerModeActive };

/** The desktop host is there and the page works against the local back end. */
export function canUseHostFeatures(): boolean {
  return isHostAvailable() && !isServerModeActive();
}

// ---------------------------------------------------------------- core

export interface AppMode {
  mode: 'portable' | 'installed';
  data_path: string;
}

export const getAppMode = () => invokeCommand<AppMode>('get_app_mode');

/**
 * Forwards one page log record to the back end's log. It goes to the local
 * host directly, in either connection mode.
 */
export const frontendLog = (level: 'warn' | 'error', context: string, message: string) =>
  hostInvoke<null>('frontend_log', { level, context, message });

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

// ---------------------------------------------------------------- vault access

export const checkFirstRun = () => invokeCommand<boolean>('check_first_run');
export const setupMasterPassword = (password: string) => invokeCommand<unknown>('setup_master_password', { password });
export const unlock = (password: string) => invokeCommand<unknown>('unlock', { password });
export const lock = () => invokeCommand<unknown>('lock');

export interface RecoveryKey {
  key: string;
}

export const generateRecoveryKey = (masterPassword: string) =>
  invokeCommand<RecoveryKey>('generate_recovery_key', { masterPassword });
export const unlockWithRecovery = (key: string) => invokeCommand<unknown>('unlock_with_recovery', { key });
export const resetMasterPasswordAfterRecovery = (newPassword: string) =>
  invokeCommand<unknown>('reset_master_password_after_recovery', { newPassword });
export const verifyTotp = (code: string) => invokeCommand<boolean>('verify_totp', { code });
export const hasActive2fa = () => invokeCommand<boolean>('has_active_2fa');
export const verifyBackupCode = (code: string) => invokeCommand<boolean>('verify_backup_code', { code });

export interface UnlockMethodConfig {
  enabled: boolean;
  credential_id?: string | null;
}

export interface PhoneUnlockConfig {
  enabled: boolean;
  device_id?: string | null;
}

// The settings view's wrappers: password change and second-factor set-up.
export * from '../settings/api';

export const getYubikeyConfig = () => invokeCommand<UnlockMethodConfig>('get_yubikey_config');
export const yubikeyUnlock = (otp: string) => invokeCommand<unknown>('yubikey_unlock', { credentialId: otp });
export const checkBiometricAvailable = () => invokeCommand<boolean>('check_biometric_available');
export const getBiometricConfig = () => invokeCommand<UnlockMethodConfig>('get_biometric_config');
export const biometricUnlock = (credentialId: string) => invokeCommand<unknown>('biometric_unlock', { credentialId });
export const getPhoneUnlockConfig = () => invokeCommand<PhoneUnlockConfig>('get_phone_unlock_config');
export const verifyUnlockResponse = (deviceId: string, totpCode: string) =>
  invokeCommand<unknown>('verify_unlock_response', { deviceId, totpCode });

export interface VaultEntry {
  id: string;
  name: string;
  path: string;
  is_active: boolean;
  created_at: string;
  size_bytes: number;
}

export const listVaults = () => invokeCommand<VaultEntry[]>('list_vaults');
export const createVault = (name: string, password: string) => invokeCommand<unknown>('create_vault', { name, password });
export const switchVault = (vaultId: string, password: string) =>
  invokeCommand<unknown>('switch_vault', { vaultId, password });
export const deleteVault = (vaultId: string) => invokeCommand<unknown>('delete_vault', { vaultId });

// ---------------------------------------------------------------- password strength

export type StrengthLabel = 'weak' | 'medium' | 'strong' | 'veryStrong';

export interface PasswordStrength {
  score: number;
  label: StrengthLabel | string;
  meets_minimum: boolean;
}

const STRENGTH_LABELS: Record<string, StrengthLabel> = {
  schwach: 'weak',
  mittel: 'medium',
  stark: 'strong',
  'sehr stark': 'veryStrong',
};

/** The page's own estimate, used when the back end cannot be asked. */
export function estimatePasswordStrength(password: string): PasswordStrength {
  const chars = Array.from(password);
  const length = chars.length;
  const lengthPoints = Math.min(length, 20) * 2;
  let classPoints = 0;
  if (/[a-z]/.test(password)) classPoints += 10;
  if (/[A-Z]/.test(password)) classPoints += 10;
  if (/[0-9]/.test(password)) classPoints += 10;
  if (/[^a-zA-Z0-9]/.test(password)) classPoints += 15;
  const varietyPoints = length === 0 ? 0 : Math.round((new Set(chars).size / length) * 15);
  const score = Math.min(lengthPoints + classPoints + varietyPoints, 100);
  const label: StrengthLabel = score > 75 ? 'veryStrong' : score > 50 ? 'strong' : score > 25 ? 'medium' : 'weak';
  return { score, label, meets_minimum: score >= 51 && length >= 12 };
}

export async function checkPasswordStrength(password: string): Promise<PasswordStrength> {
  try {
    const answer = await invokeCommand<PasswordStrength>('check_password_strength', { password });
    return { ...answer, label: STRENGTH_LABELS[answer.label] ?? answer.label };
  } catch {
    return estimatePasswordStrength(password);
  }
}

// ---------------------------------------------------------------- tenants

export interface Tenant {
  id: string;
  name: string;
  color?: string | null;
  logo_path?: string | null;
  is_favorite?: boolean;
  version?: number;
  [member: string]: unknown;
}

export interface TenantInput {
  name: string;
  [member: string]: unknown;
}

export const getTenants = () => invokeCommand<Tenant[]>('get_tenants');
export const createTenant = (input: TenantInput) => invokeCommand<Tenant | OfflineResult>('create_tenant', { input });
export const deleteTenant = (id: string) => invokeCommand<unknown>('delete_tenant', { id });
export const toggleFavorite = (id: string) => invokeCommand<boolean>('toggle_favorite', { id });
export const getTenant = (id: string) => invokeCommand<Tenant>('get_tenant', { id });
export const updateTenant = (id: string, input: Record<string, unknown>) =>
  invokeCommand<Tenant | OfflineResult>('update_tenant', { id, input });
export const mergeTenants = (sourceId: string, targetId: string) =>
  invokeCommand<string>('merge_tenants', { sourceId, targetId });
export const uploadTenantLogo = (tenantId: string, sourcePath: string) =>
  invokeCommand<string>('upload_tenant_logo', { tenantId, sourcePath });
export const removeTenantLogo = (tenantId: string) => invokeCommand<unknown>('remove_tenant_logo', { tenantId });

// ---------------------------------------------------------------- server proxy
// The transport of server mode: these always go to the local back end, which
// performs the exchange with the team server, so they bypass the server-mode
// routing of invokeCommand.

export interface ProxyBinaryResponse {
  content_type: string;
  data_base64: string;
  status: number;
}

export interface ServerFetchOptions {
  body?: string | null;
  token?: string | null;
  headers?: Record<string, string> | null;
}

export interface ServerFetchBinaryOptions {
  token?: string | null;
  fileData?: string | null;
  fileName?: string | null;
  fieldName?: string | null;
  mimeType?: string | null;
}

export const checkServerHealth = (url: string) => hostInvoke<string>('check_server_health', { url });
export const serverFetch = (url: string, method: string, options: ServerFetchOptions = {}) =>
  hostInvoke<string>('server_fetch', {
    url,
    method,
    body: options.body ?? null,
    token: options.token ?? null,
    headers: options.headers ?? null,
  });
export const serverFetchBinary = (url: string, method: string, options: ServerFetchBinaryOptions = {}) =>
  hostInvoke<ProxyBinaryResponse>('server_fetch_binary', {
    url,
    method,
    token: options.token ?? null,
    fileData: options.fileData ?? null,
    fileName: options.fileName ?? null,
    fieldName: options.fieldName ?? null,
    mimeType: options.mimeType ?? null,
  });
