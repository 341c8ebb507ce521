import { APP_VERSION } from '../version';
import type { TimeEntry } from './api';
import { formatMonthYear } from '../lib/times';
import { entryDate, entryTime, formatAmount, formatSumHours, totalShownMinutes } from './format';

// The printable monthly time report: one self-contained HTML page.

export function escapeHtml(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

export interface ReportTexts {
  title: string;
  hintPress: string;
  hintKey: string;
  hintRest: string;
  date: string;
  time: string;
  description: string;
  duration: string;
  amount: string;
  total: string;
  vat: string;
  gross: string;
  created: string;
}

export interface ReportOptions {
  language: string;
  currency: string;
  vatRate: number;
  now: Date;
  texts: ReportTexts;
}

export function reportFileName(now: Date): string {
  return `brisel-zeiterfassung-${now.toISOString().slice(0, 10)}.html`;
}

export function buildTimeReport(entries: TimeEntry[], o: ReportOptions): string {
  const t = o.texts;
  const month = formatMonthYear(o.now, o.language);
  const totalCost = entries.reduce((sum, e) => sum + (e.cost ?? 0), 0);
  const vat = o.vatRate > 0 ? (totalCost * o.vatRate) / 100 : 0;
  const rows = entries
    .map((e) => {
      let when = entryTime(e.started_at);
      if (e.stopped_at) when += ` – ${entryTime(e.stopped_at)}`;
      let what = escapeHtml(e.task);
      if (e.category_name) what += ` [${escapeHtml(e.category_name)}]`;
      if (e.notes) what += ` – ${escapeHtml(e.notes)}`;
      const cost = e.cost !== null && e.cost !== undefined ? formatAmount(e.cost, escapeHtml(o.currency)) : '';
      return `<tr><td>${escapeHtml(entryDate(e.started_at, o.language))}</td><td>${escapeHtml(when)}</td><td>${what}</td><td class="r">${escapeHtml(e.duration_formatted)}</td><td class="r">${cost}</td></tr>`;
    })
    .join('\n');
  const currency = escapeHtml(o.currency);
  let foot = `<tr class="sum"><td colspan="3">${t.total}: ${formatSumHours(totalShownMinutes(entries))}</td><td></td><td class="r">${formatAmount(totalCost, currency)}</td></tr>`;
  if (o.vatRate > 0) {
    foot += `\n<tr><td colspan="3">${t.vat} (${o.vatRate}%)</td><td></td><td class="r">${formatAmount(vat, currency)}</td></tr>`;
    foot += `\n<tr><td colspan="3"><b>${t.gross}</b></td><td></td><td class="r"><b>${formatAmount(totalCost + vat, currency)}</b></td></tr>`;
  }
  const today = entryDate(o.now, o.language);
  return `<!DOCTYPE html>
<html lang="${o.language === 'de' ? 'de' : 'en'}">
<head>
<meta charset="utf-8">
<title>BRISEL – ${t.title} ${escapeHtml(month)}</title>
<style>
body{max-width:800px;margin:0 auto;padding:20px;font-family:system-ui,-apple-system,sans-serif;color:#1a1a1a}
h1{font-size:18px}
.sub{font-size:13px;color:#666}
table{width:100%;font-size:13px;border-collapse:collapse}
th{font-weight:bold;text-align:left;border-bottom:2px solid #333;padding:6px}
td{padding:6px;border-bottom:1px solid #e0e0e0}
.r{text-align:right}
tr.sum td{border-top:2px solid #333}
footer{font-size:11px;color:#888;border-top:1px solid #ccc;margin-top:20px;padding-top:8px}
.hint{background:#f0f4ff;font-size:13px;color:#555;border-radius:8px;padding:10px;margin-bottom:16px}
@media print{@page{margin:15mm}body{margin:0}.hint{display:none}}
</style>
</head>
<body>
<div class="hint">${t.hintPress} <b>${t.hintKey}</b> ${t.hintRest}</div>
<h1>BRISEL – ${t.title}</h1>
<p class="sub">${escapeHtml(month)}</p>
<table>
<thead><tr><th>${t.date}</th><th>${t.time}</th><th>${t.description}</th><th class="r">${t.duration}</th><th class="r">${t.amount}</th></tr></thead>
<tbody>
${rows}
</tbody>
<tfoot>
${foot}
</tfoot>
</table>
<footer>${t.created}: ${today} · BRISEL v${APP_VERSION}</footer>
</body>
</html>
`;
}
