import { useConnectionStore, isServerModeActive } from '../lib/connection-store';
import { serverLog as log } from '../lib/server-hooks';
import { pageClock } from '../lib/page-clock';
import { registerServerStop } from '../lib/server-stops';
import { refreshAccessToken } from './http-client';
import { ensureRetryTimer, getPendingCount } from './offline-sync';
import { checkSyncDrift, resetSyncStateBaseline, startSyncStatePolling, stopSyncStatePolling } from './sync-state';

// The live channel: a WebSocket to the team server that announces other
// users' changes. It authenticates with the access token as its first message
// and reconnects after every close with a growing delay (1, 2, 4 … 30 s, plus
// up to 30 % at random, so many pages do not return at the same instant).
// A socket the web view refuses (plain ws: to a host that is not loopback,
// from the app's secure scheme) counts as a failed connection: back-off, no
// error shown; the sync-state check carries the changes then.

export const MAX_RECONNECT_DELAY_MS = 30_000;

export type WsMessage = Record<string, unknown>;
type Listener = (message: WsMessage) => void;

let socket: WebSocket | null = null;
let reconnect: unknown = null;
let attempts = 0;
let authenticated = false;
let renewing = false;
const listeners = new Set<Listener>();

const hasSession = () => isServerModeActive() && !!useConnectionStore.getState().accessToken;

/** The wait before reconnection attempt `n` (1-based), with its random extra. */
export function reconnectDelayMs(n: number, random: () => number = Math.random): number {
  const base = Math.min(1_000 * 2 ** (n - 1), MAX_RECONNECT_DELAY_MS);
  return base + Math.floor(random() * 0.3 * base);
}

function cancelReconnect() {
  if (reconnect !== null) pageClock.clear(reconnect);
  reconnect = null;
}

function detach(ws: WebSocket) {
  ws.onopen = null;
  ws.onmessage = null;
  ws.onerror = null;
  ws.onclose = null;
  try {
    ws.close();
  } catch {
    // already closing
  }
}

function scheduleReconnect(renewFirst: boolean) {
  attempts += 1;
  reconnect = pageClock.set(() => {
    reconnect = null;
    if (!renewFirst) return connectWs();
    // The token may have run out while the socket was down; a failed renewal does not stop the attempt.
    renewing = true;
    void refreshAccessToken()
      .catch(() => null)
      .then(() => {
        renewing = false;
        connectWs();
      });
  }, reconnectDelayMs(attempts));
}

function handleMessage(data: unknown) {
  let message: unknown;
  try {
    message = JSON.parse(String(data));
  } catch {
    log.warn('WS', 'invalid message', String(data));
    return;
  }
  if (typeof message !== 'object' || message === null) return;
  const type = (message as WsMessage).type;
  if (type === 'auth_ok') {
    authenticated = true;
    attempts = 0;
    void checkSyncDrift();
    startSyncStatePolling();
    void getPendingCount()
      .then((n) => {
        if (n > 0) ensureRetryTimer();
      })
      .catch(() => undefined);
    return;
  }
  if (type === 'resync') {
    log.info('WS', 'server requested resync (lagged)');
    void checkSyncDrift();
    window.dispatchEvent(new CustomEvent('brisel:refetch'));
    return;
  }
  for (const listener of [...listeners]) {
    try {
      listener(message as WsMessage);
    } catch (failure) {
      log.error('WS', failure);
    }
  }
}

export function connectWs(): void {
  if (!hasSession()) return;
  cancelReconnect();
  if (socket) detach(socket);
  socket = null;
  authenticated = false;
  const { serverUrl } = useConnectionStore.getState();
  let ws: WebSocket;
  try {
    ws = new WebSocket(`${serverUrl.replace(/^http/, 'ws')}/api/ws`);
  } catch (failure) {
    // Refused before it was made: no token was at fault, so no renewal.
    log.warn('WS', 'connection refused', failure instanceof Error ? failure.message : String(failure));
    scheduleReconnect(false);
    return;
  }
  socket = ws;
  ws.onopen = () => {
    log.info('WS', 'connected');
    ws.send(JSON.stringify({ type: 'auth', token: useConnectionStore.getState().accessToken }));
  };
  ws.onmessage = (event) => handleMessage(event.data);
  ws.onerror = () => {
    log.error('WS', 'socket error');
    try {
      ws.close();
    } catch {
      // already closing
    }
  };
  ws.onclose = () => {
    log.info('WS', 'disconnected');
    const wasAuthenticated = authenticated;
    if (socket === ws) {
      socket = null;
      authenticated = false;
    }
    if (!hasSession()) return;
    scheduleReconnect(!wasAuthenticated);
  };
}

export function disconnectWs(): void {
  cancelReconnect();
  if (socket) detach(socket);
  socket = null;
  authenticated = false;
  attempts = 0;
  stopSyncStatePolling();
  resetSyncStateBaseline();
}

/** After a token renewal: a page without any socket or pending reconnection opens one. */
export function afterTokenRenewal(): void {
  if (socket === null && reconnect === null && !renewing && useConnectionStore.getState().isServerAuthenticated()) {
    connectWs();
  }
}

export const isWsConnected = (): boolean => socket !== null && socket.readyState === WebSocket.OPEN;

export function onWsEvent(listener: Listener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

registerServerStop('live-channel', disconnectWs);

// A session that ended (sign-out, failed renewal) takes its channel with it.
useConnectionStore.subscribe((state, previous) => {
  if (previous.accessToken && !state.accessToken) disconnectWs();
});
