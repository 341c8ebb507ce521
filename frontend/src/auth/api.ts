import { invokeCommand } from '../lib/invoke';

// The unlock screens' part of the command catalogue, composed by
// testing/command-api.ts: each wrapper shapes its arguments and sends the call
// through the command bridge.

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

export const getYubikeyConfig = () => invokeCommand<UnlockMethodConfig>('get_yubikey_config');
export const yubikeyUnlock = (otp: string) => invokeCommand<unknown>('yubikey_unlock', { credentialId: otp });
export const checkBiometricAvailable = () => invokeCommand<boolean>('check_biometric_available');
export const getBiometricConfig = () => invokeCommand<UnlockMethodConfig>('get_biometric_config');
export const biometricUnlock = (credentialId: string) => invokeCommand<unknown>('biometric_unlock', { credentialId });
export const getPhoneUnlockConfig = () => invokeCommand<PhoneUnlockConfig>('get_phone_unlock_config');
export const verifyUnlockResponse = (deviceId: string, totpCode: string) =>
  invokeCommand<unknown>('verify_unlock_response', { deviceId, totpCode });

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
