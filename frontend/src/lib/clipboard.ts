import { log } from './logger';
import { pageClock } from './page-clock';

// The page's clipboard. Secrets copied from a view are wiped again after
// CLEAR_AFTER_MS by one timer of the page: every copy of a secret restarts it,
// and it outlives the view that started it, so leaving a tenant within the
// 30 seconds still empties the clipboard.

export const CLEAR_AFTER_MS = 30_000;

// The desktop host lets its own page write the clipboard without a user
// gesture; the copy event path works there even where the asynchronous
// clipboard interface refuses (a timer, not a click, empties it).
function copyThroughEvent(text: string): boolean {
  if (typeof document === 'undefined' || typeof document.execCommand !== 'function') return false;
  let written = false;
  const onCopy = (e: ClipboardEvent) => {
    if (!e.clipboardData) return;
    e.clipboardData.setData('text/plain', text);
    e.preventDefault();
    written = true;
  };
  document.addEventListener('copy', onCopy, true);
  try {
    const ok = document.execCommand('copy');
    return ok && written;
  } catch {
    return false;
  } finally {
    document.removeEventListener('copy', onCopy, true);
  }
}

/** Writes the text; rejects when neither path of the engine took it. */
export async function writeClipboard(text: string): Promise<void> {
  if (copyThroughEvent(text)) return;
  if (typeof navigator !== 'undefined' && navigator.clipboard?.writeText) {
    await navigator.clipboard.writeText(text);
    return;
  }
  throw new Error('clipboard not available');
}

let clearTimer: unknown = null;

/** Empties the clipboard now; a failure is logged, never silent. */
export async function clearClipboard(): Promise<void> {
  if (clearTimer !== null) {
    pageClock.clear(clearTimer);
    clearTimer = null;
  }
  try {
    await writeClipboard('');
  } catch (failure) {
    log.error('clear clipboard', failure);
  }
}

/** Copies a secret and (re)starts the page's one clearing timer. */
export async function copySecret(text: string): Promise<void> {
  await writeClipboard(text);
  if (clearTimer !== null) pageClock.clear(clearTimer);
  clearTimer = pageClock.set(() => {
    clearTimer = null;
    void clearClipboard();
  }, CLEAR_AFTER_MS);
}

/** Whether a clearing is pending (tests). */
export const clearingPending = () => clearTimer !== null;
