import { invokeCommand } from '../lib/invoke';

// Import's part of the command catalogue, composed by testing/command-api.ts: the
// analysis of a foreign file, saved mappings, the duplicate check, the summary,
// the import itself with its history and undo. The duplicate check, the summary
// and the import take the caller's object as their whole argument object.

export type SheetType = 'Credentials' | 'Servers' | 'Licenses' | 'Contracts' | 'Infrastructure' | 'Clients' | 'Metadata';

export interface ColumnMapping {
  source_header: string;
  target_field: string;
  confidence: number;
}

export interface SheetAnalysis {
  name: string;
  sheet_type: SheetType | string;
  row_count: number;
  headers: string[];
  mappings: ColumnMapping[];
  sample_rows: string[][];
  /** The sheet's customer when the file holds one sheet per customer. */
  inferred_tenant?: string;
}

/** One level of a file's group paths: its distinct names and how many rows reach it. */
export interface FolderLevel {
  names: string[];
  rows: number;
}

export interface TenantStructure {
  mode: 'SheetPerTenant' | 'ColumnBased' | 'FolderBased' | 'SingleTenant' | string;
  confidence?: number;
  detail?: string;
  tenant_column?: string | null;
  tenant_names?: string[];
  /** FolderBased: the proposed level (1 the top) and every level. */
  folder_level?: number;
  folder_levels?: FolderLevel[];
}

export interface FileAnalysis {
  file_name: string;
  format: string;
  sheets: SheetAnalysis[];
  structure: TenantStructure;
}

export interface SheetMapping {
  sheet_name: string;
  mappings: ColumnMapping[];
}

/**
 * How rows find their customer: from a client column ('auto'; rows without one go to
 * `tenant_id`, else `tenant_name`), one per sheet ('sheet'), a level of the group path
 * in `tenant_column` ('folder', with `folder_level`), one chosen ('select') or a new one ('new').
 */
export type AssignMode = 'auto' | 'column' | 'sheet' | 'folder' | 'select' | 'new';

export interface ImportOptions {
  assign_mode: AssignMode;
  tenant_id?: string;
  tenant_name?: string;
  tenant_column?: string;
  skip_duplicates: boolean;
  import_id: string;
  folder_level?: number;
}

export interface ImportPreviewTenant {
  name: string;
  credentials: number;
  licenses: number;
  contracts: number;
  servers: number;
}

export interface ImportPreview {
  total_credentials: number;
  total_licenses: number;
  total_contracts: number;
  total_servers: number;
  tenants: ImportPreviewTenant[];
}

export type DuplicateMatch = Record<string, unknown>;

export interface SkippedDetail {
  row: number;
  name: string;
  reason: string;
}

export interface ImportResult {
  import_id: string;
  total: number;
  imported: number;
  skipped: number;
  duplicates: number;
  errors: string[];
  skipped_details: SkippedDetail[];
}

export interface ImportHistoryEntry {
  id: string;
  file_name: string;
  format: string;
  records_imported: number;
  records_skipped: number;
  created_at: string;
}

export interface DuplicateCheckRequest {
  filePath: string;
  sheetName: string;
  mappings: ColumnMapping[];
  tenantId?: string;
}

export interface ImportRequest {
  filePath: string;
  sheetMappings: SheetMapping[];
  options: ImportOptions;
}

export const importAnalyzeFile = (path: string) => invokeCommand<FileAnalysis>('import_analyze_file', { path });
/** Null when no mapping was saved for this format and header set. */
export const importLoadMapping = (format: string, headers: string[]) =>
  invokeCommand<ColumnMapping[] | null>('import_load_mapping', { format, headers });
export const importCheckDuplicates = (request: DuplicateCheckRequest) =>
  invokeCommand<DuplicateMatch[]>('import_check_duplicates', { ...request });
export const importPreviewSummary = (request: ImportRequest) =>
  invokeCommand<ImportPreview>('import_preview_summary', { ...request });
export const importExecute = (request: ImportRequest) => invokeCommand<ImportResult>('import_execute', { ...request });
export const importSaveMapping = (format: string, mappings: ColumnMapping[], headers: string[]) =>
  invokeCommand<null>('import_save_mapping', { format, mappings, headers });
export const importUndo = (importId: string) => invokeCommand<null>('import_undo', { importId });
export const importGetHistory = () => invokeCommand<ImportHistoryEntry[]>('import_get_history');

export interface LlmConnectionTest {
  provider: string;
  apiUrl: string;
  apiKey: string;
  model: string;
}

/** The model's answer text as received; fails with "LLM-Fehler: …" or the HTTPS refusal. */
export const testLlmConnection = (request: LlmConnectionTest) =>
  invokeCommand<string>('test_llm_connection', { ...request });

/** The stored language-model settings; the key is answered so that the form can show it on request. */
export interface LlmSettings {
  provider: string;
  api_url: string;
  api_key: string;
  model: string;
  send_full_data: boolean;
}

export interface LlmSettingsSave extends LlmConnectionTest {
  sendFullData: boolean;
  masterPassword: string;
}

export const getLlmSettings = () => invokeCommand<LlmSettings>('get_llm_settings');
/** Needs the master password again; fails with "E_AUTH: wrong master password" or the lock-out text. */
export const saveLlmSettings = (request: LlmSettingsSave) => invokeCommand<null>('save_llm_settings', { ...request });

/** Where the column mapper's models are looked for, and whether they are there. */
export interface ModelStatus {
  minilm_available: boolean;
  phi3_available: boolean;
  minilm_path: string;
  phi3_path: string;
}

export const importCheckModels = () => invokeCommand<ModelStatus>('import_check_models');
/** Fetches the models that are missing; the answer shows which are there afterwards. */
export const importDownloadModels = () => invokeCommand<ModelStatus>('import_download_models');
