import { invokeCommand } from '../lib/invoke';

// The trash's part of the command catalogue, composed by testing/command-api.ts.

export interface TrashEntry {
  id: string;
  entity_type: string;
  entity_id: string;
  /** The deleted record as JSON text (decrypted by the back end when it can). */
  entity_data: string;
  deleted_at: string;
  expires_at: string;
  days_remaining: number;
}

export const getTrash = () => invokeCommand<TrashEntry[]>('get_trash');
/** Answers "OK", or a text listing what could not be brought back. */
export const restoreFromTrash = (trashId: string) => invokeCommand<string>('restore_from_trash', { trashId });
export const permanentlyDelete = (trashId: string) => invokeCommand<null>('permanently_delete', { trashId });
/** Answers the number of entries deleted. */
export const emptyTrash = () => invokeCommand<number>('empty_trash');
