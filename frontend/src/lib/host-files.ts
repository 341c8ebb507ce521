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

export const writeTextFile = (path: string, contents: string) =>
  hostInvoke<null>('plugin:fs|write_text_file', { path, contents });

export const readTextFile = (path: string) => hostInvoke<string>('plugin:fs|read_text_file', { path });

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
