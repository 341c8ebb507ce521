import { hostBridge, hostInvoke } from '../lib/host';
import { isHostAvailable } from '../lib/invoke';
import { log } from '../lib/logger';
import { APP_VERSION } from '../version';

// The page's side of the host's update service: whether a newer version is
// offered, and its download (the host keeps it only when its signature
// verifies) followed by the install step and a relaunch.

export interface UpdateInfo {
  available: boolean;
  current_version: string;
  latest_version: string;
  /** Always empty: the host's service knows where the file is. */
  download_url: string;
  release_notes: string;
  published_at: string;
}

export interface UpdateProgress {
  downloaded: number;
  total: number | null;
}

/** What the host's `check` answers for an offered update. */
interface HostUpdate {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
}

type DownloadEvent =
  | { rid: number; event: 'Started'; data: { contentLength: number | null } }
  | { rid: number; event: 'Progress'; data: { chunkLength: number } }
  | { rid: number; event: 'Finished' };

/** The host event that carries the download's progress. */
export const UPDATER_EVENT = 'brisel://updater-download';

let pending: HostUpdate | null = null;

export function noUpdate(): UpdateInfo {
  return {
    available: false,
    current_version: APP_VERSION,
    latest_version: APP_VERSION,
    download_url: '',
    release_notes: '',
    published_at: '',
  };
}

/** Never rejects for "no update"; a failed check rejects with the host's text. */
export async function checkForAppUpdate(): Promise<UpdateInfo> {
  if (!isHostAvailable()) return noUpdate();
  const update = await hostInvoke<HostUpdate | null>('plugin:updater|check', {});
  if (!update) {
    pending = null;
    return noUpdate();
  }
  pending = update;
  return {
    available: true,
    current_version: update.currentVersion,
    latest_version: update.version,
    download_url: '',
    release_notes: update.body ?? '',
    published_at: update.date ?? '',
  };
}

async function listenToDownload(rid: number, onEvent: (e: DownloadEvent) => void): Promise<() => unknown> {
  const listen = hostBridge()?.listen;
  if (!listen) return () => undefined;
  return listen(UPDATER_EVENT, ({ payload }) => {
    const e = payload as DownloadEvent | null;
    if (e && e.rid === rid) onEvent(e);
  });
}

export async function installAppUpdate(onProgress?: (p: UpdateProgress) => void): Promise<void> {
  if (!pending) await checkForAppUpdate();
  const update = pending;
  if (!update) throw 'E_NOT_FOUND: no update available';
  let downloaded = 0;
  let total: number | null = null;
  const stop = await listenToDownload(update.rid, (e) => {
    if (e.event === 'Started') {
      total = e.data.contentLength ?? null;
      onProgress?.({ downloaded: 0, total });
    } else if (e.event === 'Progress') {
      downloaded += e.data.chunkLength;
      onProgress?.({ downloaded, total });
    } else {
      onProgress?.({ downloaded: total ?? downloaded, total });
    }
  });
  try {
    await hostInvoke('plugin:updater|download_and_install', { rid: update.rid });
  } finally {
    void stop();
  }
  pending = null;
  try {
    await hostInvoke('plugin:process|restart', {});
  } catch (e) {
    log.warn('Updater', `relaunch nach Update fehlgeschlagen: ${e instanceof Error ? e.message : String(e)}`);
  }
}

/**
 * Whether the host can install a downloaded update. The Linux host never
 * does: it leaves the verified file for the system's own package tools and
 * refuses the install step, so an automatic install there would only fail.
 */
export function hostInstallsUpdates(): boolean {
  return !/linux/i.test(navigator.platform || navigator.userAgent);
}

/** Tests: forgets the pending update. */
export function resetUpdaterForTests(): void {
  pending = null;
}
