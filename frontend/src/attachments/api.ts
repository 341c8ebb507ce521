import { invokeCommand } from '../lib/invoke';

// The attachments part of the command catalogue, composed by
// lib/command-api.ts: files attached to one record of any kind.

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
// The ticket id (and the file name of open) only matter to a team server.
export const uploadAttachment = (entityType: string, entityId: string, sourcePath: string, _ticketId?: string) =>
  invokeCommand<Attachment>('upload_attachment', { entityType, entityId, sourcePath });
export const deleteAttachment = (id: string) => invokeCommand<unknown>('delete_attachment', { id });
export const getAttachmentPreview = (id: string) => invokeCommand<AttachmentPreview>('get_attachment_preview', { id });
export const openAttachment = (id: string, _fileName?: string) => invokeCommand<unknown>('open_attachment', { id });
