import { invokeCommand, type OfflineResult } from '../lib/invoke';

// The documents part of the command catalogue, composed by lib/command-api.ts.

export interface DocumentRecord {
  id: string;
  tenant_id: string;
  title: string;
  content?: string | null;
  tags?: string | null;
  status?: string | null;
  file_path?: string | null;
  file_size?: number | null;
  mime_type?: string | null;
  version?: number;
  created_at?: string;
  updated_at?: string;
}

export const getDocuments = (tenantId: string) => invokeCommand<DocumentRecord[]>('get_documents', { tenantId });
export const createDocument = (input: Record<string, unknown>) =>
  invokeCommand<DocumentRecord | OfflineResult>('create_document', { input });
export const uploadDocument = (tenantId: string, sourcePath: string) =>
  invokeCommand<DocumentRecord>('upload_document', { tenantId, sourcePath });
export const openDocumentFile = (id: string, _fileName?: string) => invokeCommand<unknown>('open_document_file', { id });

/** Changed members beside `id`; `content` and `tags` are left out when empty. */
export function updateDocument(id: string, changes: { title: string; content?: string; tags?: string; version?: number }) {
  const args: Record<string, unknown> = { id, title: changes.title };
  if (changes.content) args.content = changes.content;
  if (changes.tags) args.tags = changes.tags;
  if (changes.version !== undefined) args.version = changes.version;
  return invokeCommand<unknown>('update_document', args);
}
export const deleteDocument = (id: string) => invokeCommand<unknown>('delete_document', { id });
