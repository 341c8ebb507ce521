import { hostInvoke } from './host';

// The desktop host's own file services: its native dialogs and the reading and
// writing of the files chosen in them. They always go to the local host, in
// either connection mode; the host admits reading only for paths chosen in
// its open dialog and writing only for paths its save dialog returned.

export interface FileFilter {
  name: string;
  extensions: string[];
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: FileFilter[];
}

export interface OpenDialogOptions {
  title?: string;
  filters?: FileFilter[];
}

/** The chosen path, or null when the user cancelled. */
export const saveDialog = (options: SaveDialogOptions) => hostInvoke<string | null>('plugin:dialog|save', { ...options });

/** One chosen file, or null when the user cancelled. */
export async function openFileDialog(options: OpenDialogOptions): Promise<string | null> {
  const answer = await hostInvoke<string | string[] | null>('plugin:dialog|open', { ...options, multiple: false });
  if (Array.isArray(answer)) return answer[0] ?? null;
  return answer;
}

/** The chosen files (several may be picked); an empty list when the user cancelled. */
export async function openFilesDialog(options: OpenDialogOptions): Promise<string[]> {
  const answer = await hostInvoke<string | string[] | null>('plugin:dialog|open', { ...options, multiple: true });
  if (Array.isArray(answer)) return answer.filter((p): p is string => typeof p === 'string' && p !== '');
  return typeof answer === 'string' && answer !== '' ? [answer] : [];
}

export const writeTextFile = (path: string, contents: string) =>
  hostInvoke<null>('plugin:fs|write_text_file', { path, contents });

export const readTextFile = (path: string) => hostInvoke<string>('plugin:fs|read_text_file', { path });

/** Standard Base64 with padding, as the host's file service reads `data`. */
export function bytesToBase64(bytes: Uint8Array): string {
  let binary = '';
  // In slices: one call with every byte as an argument overflows the stack on large files.
  for (let at = 0; at < bytes.length; at += 0x8000) {
    binary += String.fromCharCode(...bytes.subarray(at, at + 0x8000));
  }
  return btoa(binary);
}

/** The bytes of a standard Base64 text; the platform's error for one that is not Base64. */
export function base64ToBytes(text: string): Uint8Array {
  const raw = atob(text);
  const out = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i);
  return out;
}

/** Writes bytes to a path the save dialog returned. */
export const writeBinaryFile = (path: string, bytes: Uint8Array) =>
  hostInvoke<null>('plugin:fs|write_file', { path, data: bytesToBase64(bytes) });

/**
 * Copies a file the host lets the page read (the encrypted exports of the
 * data directory among them) to a path the save dialog returned.
 */
export async function copyFile(from: string, to: string): Promise<void> {
  const data = await hostInvoke<string>('plugin:fs|read_file', { path: from });
  await hostInvoke<null>('plugin:fs|write_file', { path: to, data });
}

/** Shows the folder that holds `path` in the system's file manager. */
export const revealInFolder = (path: string) => hostInvoke<null>('plugin:opener|reveal_item_in_dir', { path });

/** Opens a file written in this session with the system's default program. */
export const openPath = (path: string) => hostInvoke<null>('plugin:opener|open_path', { path });

/** Hands a text to the browser as a file download. */
export function downloadText(fileName: string, text: string, type = 'text/plain'): void {
  const url = URL.createObjectURL(new Blob([text], { type }));
  try {
    const a = document.createElement('a');
    a.href = url;
    a.download = fileName;
    a.click();
  } finally {
    // The host fetches the address only once it has decided where the file goes.
    setTimeout(() => URL.revokeObjectURL(url), 60_000);
  }
}
