import { invokeCommand } from '../lib/invoke';

// The export dialog's part of the command catalogue, composed by
// testing/command-api.ts.

export type PasswordsMode = 'masked' | 'cleartext' | 'none';

export interface ExportOptions {
  /** Left out for every tenant. */
  tenant_id?: string;
  include_credentials: boolean;
  include_licenses: boolean;
  include_contracts: boolean;
  include_infrastructure: boolean;
  include_documents: boolean;
  include_time_entries: boolean;
  passwords_mode: PasswordsMode;
}

export type ExportRow = Record<string, unknown>;

/** One member per section (a list of row objects); other members are kept as they come. */
export type ExportDocument = Record<string, unknown>;

export const exportData = (options: ExportOptions) => invokeCommand<ExportDocument>('export_data', { options });

/** Answers the full path of the written encrypted export file. */
export const exportDataEncrypted = (options: ExportOptions, password: string) =>
  invokeCommand<string>('export_data_encrypted', { options, password });

/**
 * Opens an encrypted export file with its password and answers the export
 * document inside it. The vault need not be unlocked.
 */
export const decryptExportFile = (path: string, password: string) =>
  invokeCommand<ExportDocument>('decrypt_export_file', { path, password });
