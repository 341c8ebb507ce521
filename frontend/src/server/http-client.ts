import { useConnectionStore } from '../lib/connection-store';
import { serverHooks } from '../lib/server-hooks';
import { randomId } from '../lib/random-id';
import { serverFetch } from './proxy';
import { fillPath, hasServerMapping, queryString, serverMapping } from './mapping';

// The server mode's transport: one request through the back end's server
// proxy, or the page's own HTTP where there is no host. Loaded on the first
// server-mode call only; host mode never loads it.

export { hasServerMapping };

const OWN_TIMEOUT_MS = 30_000;
const GET_RETRY_DELAYS_MS = [300, 600];

/** A failure as its text: the plain text, or an error's message. */
export function failureText(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  if (failure instanceof Error) return failure.message;
  return String(failure);
}

// Texts the proxy answered itself: passed on, never retried by the page's own HTTP.
const fromProxy = (text: string) => /^E_HTTP_\d/.test(text) || text.startsWith('E_NETWORK') || text.startsWith('E_VALIDATION');

async function ownFetch(
  url: string,
  method: string,
  body: string | null,
  token: string | null,
  headers: Record<string, string> | null,
): Promise<string> {
  const sent: Record<string, string> = { 'Content-Type': 'application/json', ...(headers ?? {}) };
  if (token !== null) sent.Authorization = `Bearer ${token}`;
  let response: Response;
  try {
    const signal = typeof AbortSignal.timeout === 'function' ? AbortSignal.timeout(OWN_TIMEOUT_MS) : undefined;
    response = await fetch(url, { method, headers: sent, body: body ?? undefined, signal });
  } catch (failure) {
    throw `E_NETWORK: ${failureText(failure)}`;
  }
  const text = await response.text();
  if (response.status < 200 || response.status > 299) throw `E_HTTP_${response.status}: ${text}`;
  return response.status === 204 ? 'null' : text;
}

/** One request; answers the body as text or rejects with an error text. */
export async function fetchServerText(
  url: string,
  method = 'GET',
  body: string | null = null,
  token: string | null = null,
  headers: Record<string, string> | null = null,
): Promise<string> {
  try {
    return await serverFetch(url, method, { body, token, headers });
  } catch (failure) {
    const text = failureText(failure);
    if (fromProxy(text)) throw text;
  }
  return ownFetch(url, method, body, token, headers);
}

let pendingRenewal: Promise<string | null> | null = null;

/** Renews the access token once for every caller waiting at the same time. */
export function refreshAccessToken(): Promise<string | null> {
  if (pendingRenewal) return pendingRenewal;
  pendingRenewal = renew().finally(() => {
    pendingRenewal = null;
  });
  return pendingRenewal;
}

async function renew(): Promise<string | null> {
  const { refreshToken, serverUrl } = useConnectionStore.getState();
  if (!refreshToken || !serverUrl) return null;
  try {
    const text = await fetchServerText(
      `${serverUrl}/api/auth/refresh`,
      'POST',
      JSON.stringify({ refresh_token: refreshToken }),
    );
    const answer = JSON.parse(text) as { access_token?: unknown; refresh_token?: unknown };
    if (typeof answer.access_token !== 'string' || !answer.access_token) throw 'no access token';
    const nextRefresh = typeof answer.refresh_token === 'string' ? answer.refresh_token : refreshToken;
    useConnectionStore.getState().setTokens(answer.access_token, nextRefresh);
    // A page whose live channel is not up opens it with the new token.
    void import('./ws-client').then((m) => m.afterTokenRenewal()).catch(() => undefined);
    return answer.access_token;
  } catch {
    useConnectionStore.getState().clearAuth();
    serverHooks.lockPage();
    window.dispatchEvent(new Event('brisel:session-expired'));
    return null;
  }
}

function parseAnswer(text: string): unknown {
  if (text === '' || text === 'null') return undefined;
  return JSON.parse(text);
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

export interface HttpInvokeOptions {
  idempotencyKey?: string;
}

/** A mapped command as its REST request; answers the parsed JSON, or nothing for an empty answer. */
export async function httpInvoke<T = unknown>(
  command: string,
  args: Record<string, unknown> = {},
  options: HttpInvokeOptions = {},
): Promise<T> {
  const entry = serverMapping(command);
  if (!entry) throw `No server mapping for command: ${command}`;
  const { path, payload } = fillPath(entry, args);
  const isGet = entry.method === 'GET';
  const target = isGet ? path + queryString(payload) : path;
  const body = isGet ? null : JSON.stringify(payload);
  const headers =
    !isGet && !path.startsWith('/api/auth') ? { 'Idempotency-Key': options.idempotencyKey ?? randomId() } : null;
  let sentToken: string | null = null;
  const send = () => {
    const { serverUrl, accessToken } = useConnectionStore.getState();
    sentToken = accessToken;
    return fetchServerText(serverUrl + target, entry.method, body, accessToken, headers);
  };
  let text: string;
  try {
    text = await sendWithRetries(send, isGet);
  } catch (first) {
    let failure = failureText(first);
    if (failure.startsWith('E_HTTP_401') && useConnectionStore.getState().refreshToken) {
      // A renewal that settled while this request was under way already gave the new token.
      const current = useConnectionStore.getState().accessToken;
      const token = current && current !== sentToken ? current : await refreshAccessToken();
      if (token) {
        try {
          return parseAnswer(await send()) as T;
        } catch (second) {
          failure = failureText(second);
        }
      }
    }
    if (failure.startsWith('E_HTTP_409')) {
      window.dispatchEvent(new CustomEvent('brisel:conflict', { detail: { command } }));
    }
    throw failure;
  }
  return parseAnswer(text) as T;
}

async function sendWithRetries(send: () => Promise<string>, isGet: boolean): Promise<string> {
  for (let attempt = 0; ; attempt++) {
    try {
      return await send();
    } catch (failure) {
      const text = failureText(failure);
      if (!isGet || !text.startsWith('E_NETWORK') || attempt >= GET_RETRY_DELAYS_MS.length) throw text;
      await sleep(GET_RETRY_DELAYS_MS[attempt]);
    }
  }
}

/** One request to the server with the current token: no retry, no renewal. */
export async function serverRequest<T = unknown>(
  path: string,
  method = 'GET',
  body?: unknown,
  headers: Record<string, string> | null = null,
): Promise<T> {
  const { serverUrl, accessToken } = useConnectionStore.getState();
  const text = await fetchServerText(
    serverUrl + path,
    method,
    body === undefined ? null : JSON.stringify(body),
    accessToken,
    headers,
  );
  return parseAnswer(text) as T;
}
