import { hostInvoke } from '../lib/host';

// The server transport's calls of the back end's server proxy: these always go
// to the local back end, which performs the exchange with the team server, so
// they bypass the server-mode routing of invokeCommand (the transport is what
// that routing loads).

export interface ProxyBinaryResponse {
  content_type: string;
  data_base64: string;
  status: number;
}

export interface ServerFetchOptions {
  body?: string | null;
  token?: string | null;
  headers?: Record<string, string> | null;
}

export interface ServerFetchBinaryOptions {
  token?: string | null;
  fileData?: string | null;
  fileName?: string | null;
  fieldName?: string | null;
  mimeType?: string | null;
}

export const checkServerHealth = (url: string) => hostInvoke<string>('check_server_health', { url });
export const serverFetch = (url: string, method: string, options: ServerFetchOptions = {}) =>
  hostInvoke<string>('server_fetch', {
    url,
    method,
    body: options.body ?? null,
    token: options.token ?? null,
    headers: options.headers ?? null,
  });
export const serverFetchBinary = (url: string, method: string, options: ServerFetchBinaryOptions = {}) =>
  hostInvoke<ProxyBinaryResponse>('server_fetch_binary', {
    url,
    method,
    token: options.token ?? null,
    fileData: options.fileData ?? null,
    fileName: options.fileName ?? null,
    fieldName: options.fieldName ?? null,
    mimeType: options.mimeType ?? null,
  });
