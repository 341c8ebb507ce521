import { isServerModeActive } from '../lib/connection-store';
import { invokeCommand, isOfflineResult, type OfflineResult } from '../lib/invoke';

// The documents part of the command catalogue, composed by testing/command-api.ts.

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
  /** The stored classification level, in the listing only (the column's default until a stamp changes it). */
  classification?: string | null;
}

export const getDocuments = (tenantId: string) => invokeCommand<DocumentRecord[]>('get_documents', { tenantId });
export const createDocument = (input: Record<string, unknown>) =>
  invokeCommand<DocumentRecord | OfflineResult>('create_document', { input });
/** Server mode creates the document named after the file, then sends the file to it. */
export async function uploadDocument(tenantId: string, sourcePath: string): Promise<DocumentRecord> {
  if (!isServerModeActive()) return invokeCommand<DocumentRecord>('upload_document', { tenantId, sourcePath });
  const files = await import('../server/server-files');
  const created = await createDocument({ tenant_id: tenantId, title: files.fileNameFromPath(sourcePath) });
  if (isOfflineResult(created)) return created as unknown as DocumentRecord;
  const uploaded = await files.serverUploadFile(`/api/documents/${encodeURIComponent(created.id)}/upload`, sourcePath);
  return (uploaded ?? created) as DocumentRecord;
}
export async function openDocumentFile(id: string, fileName?: string): Promise<unknown> {
  if (!isServerModeActive()) return invokeCommand<unknown>('open_document_file', { id });
  const files = await import('../server/server-files');
  return files.offerServerDownload(`/api/documents/${encodeURIComponent(id)}/download`, fileName || 'document');
}

/** Changed members beside `id`; `content` and `tags` are left out when empty. */
export function updateDocument(id: string, changes: { title: string; content?: string; tags?: string; version?: number }) {
  const args: Record<string, unknown> = { id, title: changes.title };
  if (changes.content) args.content = changes.content;
  if (changes.tags) args.tags = changes.tags;
  if (changes.version !== undefined) args.version = changes.version;
  return invokeCommand<unknown>('update_document', args);
}
export const deleteDocument = (id: string) => invokeCommand<unknown>('delete_document', { id });
