import { isServerModeActive } from '../lib/connection-store';
import { invokeCommand } from '../lib/invoke';

// The attachments part of the command catalogue, composed by
// testing/command-api.ts: files attached to one record of any kind.

export interface Attachment {
  id: string;
  entity_type: string;
  entity_id: string;
  file_name: string;
  file_path?: string;
  file_size?: number | null;
  mime_type?: string | null;
  checksum?: string;
  created_at?: string;
}

export interface AttachmentPreview {
  id: string;
  mime_type: string;
  data_base64: string;
}

export const getAttachments = (entityType: string, entityId: string) =>
  invokeCommand<Attachment[]>('get_attachments', { entityType, entityId });
const serverFiles = () => import('../server/server-files');
const downloadPath = (id: string) => `/api/attachments/${encodeURIComponent(id)}/download`;

// The ticket id (and the file name of open) only matter to a team server,
// which keeps attachments under a ticket's message.
export async function uploadAttachment(
  entityType: string,
  entityId: string,
  sourcePath: string,
  ticketId?: string,
): Promise<Attachment> {
  if (!isServerModeActive()) return invokeCommand<Attachment>('upload_attachment', { entityType, entityId, sourcePath });
  const ticket = ticketId || (entityId.startsWith('draft_') ? entityId.slice('draft_'.length) : '');
  if (!ticket) throw 'E_VALIDATION: ticket id required for server-mode attachment upload';
  const files = await serverFiles();
  const path = `/api/tickets/${encodeURIComponent(ticket)}/messages/${encodeURIComponent(entityId)}/attachments`;
  return (await files.serverUploadFile(path, sourcePath)) as Attachment;
}
export const deleteAttachment = (id: string) => invokeCommand<unknown>('delete_attachment', { id });
export async function getAttachmentPreview(id: string): Promise<AttachmentPreview> {
  if (!isServerModeActive()) return invokeCommand<AttachmentPreview>('get_attachment_preview', { id });
  const files = await serverFiles();
  const { bytes, contentType } = await files.serverDownloadBytes(downloadPath(id));
  return { id, mime_type: contentType, data_base64: files.bytesToBase64(bytes) };
}
export async function openAttachment(id: string, fileName?: string): Promise<unknown> {
  if (!isServerModeActive()) return invokeCommand<unknown>('open_attachment', { id });
  const files = await serverFiles();
  return files.offerServerDownload(downloadPath(id), fileName || 'attachment');
}
