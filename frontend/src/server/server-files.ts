import { hostInvoke } from '../lib/host';
import { base64ToBytes } from '../lib/host-files';
import { useConnectionStore } from '../lib/connection-store';
import { serverFetchBinary, type ProxyBinaryResponse } from './proxy';
import { failureText, refreshAccessToken } from './http-client';

// File transfers with the team server, through the back end's proxy. Loaded
// on the first server-mode call only.

const MIME_TYPES: Record<string, string> = {
  pdf: 'application/pdf',
  png: 'image/png',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  gif: 'image/gif',
  webp: 'image/webp',
  svg: 'image/svg+xml',
  txt: 'text/plain',
  csv: 'text/csv',
  json: 'application/json',
  xml: 'application/xml',
  zip: 'application/zip',
  doc: 'application/msword',
  docx: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
  xls: 'application/vnd.ms-excel',
  xlsx: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
};

export function mimeTypeFor(fileName: string): string {
  const dot = fileName.lastIndexOf('.');
  if (dot < 0) return 'application/octet-stream';
  return MIME_TYPES[fileName.slice(dot + 1).toLowerCase()] ?? 'application/octet-stream';
}

/** The part after the last "/" or "\", "upload.bin" when that is empty. */
export function fileNameFromPath(path: string): string {
  const name = path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
  return name === '' ? 'upload.bin' : name;
}

// Base64 in slices of 32,768 bytes, so no argument list grows with the file.
export { base64ToBytes, bytesToBase64 } from '../lib/host-files';

// One call with the current token; a 401 renews the token and repeats once.
async function withRenewal(call: (token: string | null) => Promise<ProxyBinaryResponse>): Promise<ProxyBinaryResponse> {
  try {
    return await call(useConnectionStore.getState().accessToken);
  } catch (first) {
    const text = failureText(first);
    if (text.startsWith('E_HTTP_401') && useConnectionStore.getState().refreshToken) {
      const token = await refreshAccessToken();
      if (token) return call(token);
    }
    throw text;
  }
}

/** Sends a local file as the multipart part "file"; answers the server's reply. */
export async function serverUploadFile(path: string, localPath: string, mimeType?: string): Promise<unknown> {
  // The host's reader answers the file as Base64 already: it goes on as it is.
  const fileData = await hostInvoke<string>('plugin:fs|read_file', { path: localPath });
  const fileName = fileNameFromPath(localPath);
  const url = useConnectionStore.getState().serverUrl + path;
  const answer = await withRenewal((token) =>
    serverFetchBinary(url, 'POST', {
      token,
      fileData,
      fileName,
      fieldName: 'file',
      mimeType: mimeType ?? mimeTypeFor(fileName),
    }),
  );
  const text = new TextDecoder().decode(base64ToBytes(answer.data_base64));
  if (text === '' || text === 'null') return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

export interface DownloadedBytes {
  status: number;
  contentType: string;
  bytes: Uint8Array;
}

export async function serverDownloadBytes(path: string): Promise<DownloadedBytes> {
  const url = useConnectionStore.getState().serverUrl + path;
  const answer = await withRenewal((token) => serverFetchBinary(url, 'GET', { token }));
  return { status: answer.status, contentType: answer.content_type, bytes: base64ToBytes(answer.data_base64) };
}

/**
 * Offers the bytes of a server path to the user as a download; answers the
 * temporary object address, released after 10 seconds.
 */
export async function offerServerDownload(path: string, fileName: string): Promise<string> {
  const { bytes, contentType } = await serverDownloadBytes(path);
  const url = URL.createObjectURL(new Blob([bytes as BlobPart], { type: contentType }));
  const a = document.createElement('a');
  a.href = url;
  a.download = fileName;
  a.click();
  setTimeout(() => URL.revokeObjectURL(url), 10_000);
  return url;
}
