import { invokeCommand } from '../lib/invoke';

// The backups' part of the command catalogue, composed by
// testing/command-api.ts: each wrapper shapes its arguments and sends the call
// through the command bridge.

/** What create_backup answers: the new file and its manifest's facts. */
export interface CreatedBackup {
  path: string;
  size_bytes: number;
  created_at: string;
  checksum_sha256: string;
  verified: boolean;
}

/** One entry of list_backups, newest first. */
export interface BackupEntry {
  file_name: string;
  created_at: string;
  /** "manual", "auto", "pre_update", "pre-restore", "onboarding_complete", or "unknown" without a manifest. */
  reason: string;
  size_bytes: number;
  verified: boolean;
  app_version: string;
  checksum_sha256: string | null;
}

export const createBackup = (reason: string) => invokeCommand<CreatedBackup>('create_backup', { reason });
/** True only when an automatic backup was made by this call. */
export const checkAutoBackup = () => invokeCommand<boolean>('check_auto_backup');
export const listBackups = () => invokeCommand<BackupEntry[]>('list_backups');
/** Replaces the live database with the backup; the vault is locked afterwards. */
export const restoreBackup = (fileName: string, password: string, force = false) =>
  invokeCommand<null>('restore_backup', { fileName, password, force });
