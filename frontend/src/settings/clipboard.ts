import { log } from '../lib/logger';

/** Writes a text to the clipboard; false when the web view refused. */
export async function copyText(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch (e) {
    log.warn('clipboard', e);
    return false;
  }
}

const SECRET_CLEAR_MS = 30_000;
let clearTimer: ReturnType<typeof setTimeout> | undefined;

/** Copies a secret and empties the clipboard again 30 seconds after the last such copy. */
export async function copySecret(text: string): Promise<boolean> {
  const copied = await copyText(text);
  if (copied) {
    if (clearTimer !== undefined) clearTimeout(clearTimer);
    clearTimer = setTimeout(() => {
      clearTimer = undefined;
      void copyText('');
    }, SECRET_CLEAR_MS);
  }
  return copied;
}
