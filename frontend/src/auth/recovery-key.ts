// Recovery-key text handling shared by the first run and the lock screen.

/** Upper case, only A–Z and 0–9, at most 24 characters, grouped by four. */
export function normaliseRecoveryInput(raw: string): string {
  const plain = raw.toUpperCase().replace(/[^A-Z0-9]/g, '').slice(0, 24);
  return (plain.match(/.{1,4}/g) ?? []).join('-');
}

/** A key is accepted with 12 or 24 characters once the hyphens are gone. */
export function isAcceptedRecoveryLength(formatted: string): boolean {
  const n = formatted.replace(/-/g, '').length;
  return n === 12 || n === 24;
}

const GROUP = '[A-HJ-NP-Z2-9]{4}';
const LONG_KEY = new RegExp(`\\b${GROUP}(?:-${GROUP}){5}\\b`);
const SHORT_KEY = new RegExp(`\\b${GROUP}(?:-${GROUP}){2}\\b`);

/** The key inside a recovery file: a six-group key wins over a three-group one. */
export function findRecoveryKey(text: string): string | null {
  if (text.length > 1_000_000) return null;
  return text.match(LONG_KEY)?.[0] ?? text.match(SHORT_KEY)?.[0] ?? null;
}

function escapeHtml(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

export function recoveryFileName(now = new Date()): string {
  return `brisel-recovery-key-${now.toISOString().slice(0, 10)}.html`;
}

/** The printable document that holds a recovery key. */
export function recoveryDocument(key: string, title: string, note: string, now = new Date()): string {
  return `<!doctype html>
<html><head><meta charset="utf-8"><title>BRISEL – ${escapeHtml(title)}</title>
<style>body{font-family:system-ui,sans-serif;max-width:640px;margin:40px auto;color:#1a1a1e}
.key{font-family:monospace;font-size:24px;letter-spacing:3px;padding:16px;border:2px solid #6B8F71;text-align:center}</style>
</head><body><h1>BRISEL – ${escapeHtml(title)}</h1>
<p>${escapeHtml(note)}</p><p class="key">${escapeHtml(key)}</p>
<p>${escapeHtml(now.toISOString().slice(0, 10))}</p></body></html>`;
}

/**
 * Saves the document as a browser download under the proposed name, ending
 * ".txt" like the fallback of the native dialog. Resolves true once handed over.
 */
export async function saveRecoveryDocument(document_: string, now = new Date()): Promise<boolean> {
  const name = recoveryFileName(now).replace(/\.html$/, '.txt');
  const url = URL.createObjectURL(new Blob([document_], { type: 'text/plain' }));
  try {
    const a = document.createElement('a');
    a.href = url;
    a.download = name;
    a.click();
  } finally {
    setTimeout(() => URL.revokeObjectURL(url), 1000);
  }
  return true;
}
