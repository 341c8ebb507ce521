// Recovery-key text handling shared by the first run and the lock screen.

import { downloadText, saveDialog, writeTextFile } from '../lib/host-files';
import { log } from '../lib/logger';
import { formatDate } from '../lib/times';
import { i18n } from '../i18n';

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

/**
 * Where the document is made: the first run, the lock screen's recovery path,
 * or a new key made in the security settings (which voids the previous one).
 */
export type RecoveryDocumentKind = 'first-run' | 'recovery' | 'regenerated';

interface DocumentVariant {
  /** A red line above the warning, when the document must say more. */
  alert?: string;
  warning: string;
  keyStyle: string;
  printHint: boolean;
}

// Keys of the document's texts under auth.recoveryDocument.
const DOCUMENT_VARIANTS: Record<RecoveryDocumentKind, DocumentVariant> = {
  'first-run': { warning: 'warningFirstRun', keyStyle: 'font-size:32px;letter-spacing:0.2em', printHint: true },
  recovery: { warning: 'warning', keyStyle: 'font-size:28px;letter-spacing:0.15em', printHint: false },
  regenerated: {
    alert: 'previousInvalid',
    warning: 'keepSafe',
    keyStyle: 'font-size:32px;letter-spacing:0.2em',
    printHint: false,
  },
};

/** The stand-alone printable page that holds a recovery key, in the page's language unless one is given. */
export function recoveryDocument(key: string, kind: RecoveryDocumentKind, now = new Date(), language: string = i18n.language): string {
  const v = DOCUMENT_VARIANTS[kind];
  const lang = language === 'en' ? 'en' : 'de';
  const t = i18n.getFixedT(lang);
  const text = (name: string, values?: Record<string, string>) => escapeHtml(t(`auth.recoveryDocument.${name}`, values));
  const hint = v.printHint ? `\n<p class="hint">${text('printHint')}</p>` : '';
  const alert = v.alert ? `<p class="alert">${text(v.alert)}</p>` : '';
  return `<!DOCTYPE html>
<html lang="${lang}"><head><meta charset="utf-8"><title>BRISEL Recovery Key</title>
<style>
body{font-family:system-ui,-apple-system,"Segoe UI",Roboto,sans-serif;color:#1a1a1e;background:#fff;max-width:600px;margin:40px auto;text-align:center}
.brand{font-size:28px;font-weight:bold;color:#6B8F71;letter-spacing:2px}
.box{border:2px solid #6B8F71;border-radius:12px;padding:24px;margin:24px 0}
.box h2{font-size:16px;color:#6B8F71;margin:0 0 8px}
.alert{font-size:13px;font-weight:bold;color:#c62828}
.warn{font-size:12px;color:#666}
.key{font-family:monospace;font-weight:bold;color:#1a1a1e;background:#f5f5f3;border-radius:8px;padding:16px;word-break:break-all;${v.keyStyle}}
.meta{font-size:10px;color:#999}
.hint{font-size:12px;color:#999}
@media print{body{margin:20px auto}.hint{display:none}}
</style></head><body>
<div class="brand">BRISEL</div>
<div class="box"><h2>Recovery Key</h2>${alert}<p class="warn">${text(v.warning)}</p>
<div class="key">${escapeHtml(key)}</div></div>
<p class="meta">${text('created', { date: formatDate(now, lang) })} · BRISEL</p>${hint}
</body></html>`;
}

/**
 * Saves the document where the user chooses in the native save dialog. When
 * the dialog or the write fails (or no host is there), the page downloads
 * the same text under the proposed name ending ".txt". Resolves false only
 * when the user cancelled the dialog.
 */
export async function saveRecoveryDocument(document_: string, now = new Date()): Promise<boolean> {
  const name = recoveryFileName(now);
  const fallback = () => {
    downloadText(name.replace(/\.html$/, '.txt'), document_);
    return true;
  };
  let path: string | null;
  try {
    path = await saveDialog({ defaultPath: name, filters: [{ name: 'HTML', extensions: ['html'] }] });
  } catch (e) {
    log.warn('recovery key save dialog', e);
    return fallback();
  }
  if (typeof path !== 'string' || !path) return false;
  try {
    await writeTextFile(path, document_);
    return true;
  } catch (e) {
    log.warn('recovery key write', e);
    return fallback();
  }
}
