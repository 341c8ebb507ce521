import { escapeHtml } from '../lib/html';
import { formatDateTime } from '../lib/times';
import type { CryptoAuditReport } from './api';
import { scoreTone, type Tone } from './security-view';

// The cryptography audit report in its sections, on the page and as a
// self-contained HTML file. Every value is escaped, and the file carries a
// policy that admits its own styles and nothing else, so it never runs a script.

export interface AuditLine {
  key: 'total' | 'aes' | 'review' | 'old' | 'standard' | 'kdf';
  value: string;
  /** The lines that count something to do are drawn in their tone. */
  tone: Tone | null;
}

export interface AuditSection {
  key: 'sectionScore' | 'sectionCounts' | 'sectionMethods';
  lines: AuditLine[];
}

const count = (n: unknown) => (typeof n === 'number' && Number.isFinite(n) ? n : 0);
const toDo = (n: number): Tone => (n > 0 ? 'orange' : 'green');

/** The report's score and its sections in the order they are read. */
export function auditSections(report: CryptoAuditReport): { score: number; tone: Tone; sections: AuditSection[] } {
  const score = count(report.compliance_score);
  const review = count(report.needs_crypto_review);
  const old = count(report.old_passwords_over_365d);
  return {
    score,
    tone: scoreTone(score),
    sections: [
      {
        key: 'sectionCounts',
        lines: [
          { key: 'total', value: String(count(report.total_credentials)), tone: null },
          { key: 'aes', value: String(count(report.aes256_gcm_count)), tone: null },
          { key: 'review', value: String(review), tone: toDo(review) },
          { key: 'old', value: String(old), tone: toDo(old) },
        ],
      },
      {
        key: 'sectionMethods',
        lines: [
          { key: 'standard', value: String(report.encryption_standard ?? ''), tone: null },
          { key: 'kdf', value: String(report.kdf ?? ''), tone: null },
        ],
      },
    ],
  };
}

const COLOURS: Record<Tone, string> = { green: '#27ae60', yellow: '#d4a017', orange: '#e67e22', red: '#c0392b', blue: '#2980b9', grey: '#888888' };

const STYLE = `
body { font-family: system-ui, -apple-system, 'Segoe UI', sans-serif; font-size: 13px; line-height: 1.5; color: #1a1a1e; max-width: 760px; margin: 0 auto; padding: 40px 30px; }
h1 { font-size: 20px; color: #6B8F71; border-bottom: 2px solid #6B8F71; padding-bottom: 8px; }
h2 { font-size: 15px; color: #6B8F71; border-bottom: 1px solid #e0e0e0; padding-bottom: 4px; margin-top: 24px; }
.meta { color: #888; font-size: 12px; }
.score { font-size: 32px; font-weight: 700; }
table { width: 100%; border-collapse: collapse; }
td { padding: 4px 6px; border-bottom: 1px solid #eee; }
td.value { text-align: right; font-weight: 600; }
`;

/** The report as a German or English HTML page; `text` gives the page's texts of the `cryptoAudit` group. */
export function cryptoAuditHtml(report: CryptoAuditReport, text: (key: string, values?: Record<string, unknown>) => string, language: string, now: Date): string {
  const { score, tone, sections } = auditSections(report);
  const rows = (lines: AuditLine[]) =>
    lines
      .map((l) => `<tr><td>${escapeHtml(text(l.key))}</td><td class="value"${l.tone ? ` style="color:${COLOURS[l.tone]}"` : ''}>${escapeHtml(l.value)}</td></tr>`)
      .join('\n');
  const body = sections.map((s) => `<h2>${escapeHtml(text(s.key))}</h2>\n<table>\n${rows(s.lines)}\n</table>`).join('\n');
  return `<!DOCTYPE html>
<html lang="${escapeHtml(language.slice(0, 2))}">
<head>
<meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'">
<title>${escapeHtml(text('title'))}</title>
<style>${STYLE}</style>
</head>
<body>
<h1>${escapeHtml(text('title'))}</h1>
<p class="meta">${escapeHtml(text('generated', { date: formatDateTime(now, language) }))}</p>
<h2>${escapeHtml(text('sectionScore'))}</h2>
<p><span class="score" style="color:${COLOURS[tone]}">${escapeHtml(score)}</span> / 100 · ${escapeHtml(text('score'))}</p>
<p class="meta">${escapeHtml(text('scoreNote'))}</p>
${body}
</body>
</html>
`;
}

/** The file name offered: the report's name and the day, "kryptografie-audit-2026-12-17.html". */
export function cryptoAuditFileName(base: string, now: Date): string {
  const day = `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, '0')}-${String(now.getDate()).padStart(2, '0')}`;
  return `${base}-${day}.html`;
}
