import { escapeHtml } from '../lib/html';
import { reportCard, reportDocument, reportTable } from '../export/report';
import type { ComplianceReport, ReportControl } from './api';
import { findingsText, hasFindings, shownFindings } from './compliance-view';

// A stored compliance report as a printable German HTML page: its figures,
// every control with its status and evidence, and its findings. Every value
// of the report is escaped.

const STATUS: Record<string, { text: string; badge: string }> = {
  fulfilled: { text: 'Erfüllt', badge: 'green' },
  partial: { text: 'Teilweise', badge: 'yellow' },
  gap: { text: 'Lücke', badge: 'red' },
};

function statusBadge(status: string): string {
  const shown = STATUS[status];
  return shown ? `<span class="badge ${shown.badge}">${shown.text}</span>` : escapeHtml(status);
}

export function buildComplianceReportHtml(report: ComplianceReport, now: Date): string {
  const e = escapeHtml;
  const meta = [report.standard, `Erstellt: ${report.created_at}`];
  if (report.report_period_start) meta.push(`Berichtszeitraum: ${report.report_period_start} - ${report.report_period_end ?? ''}`);
  if (report.signed_by) meta.push(`Unterzeichnet von: ${report.signed_by}`);
  const cards = [
    reportCard(typeof report.score_percent === 'number' ? `${report.score_percent}%` : '-', 'Score'),
    reportCard(String(report.total_controls ?? 0), 'Controls'),
    reportCard(String(report.fulfilled_controls ?? 0), 'Erfüllt', '#16a34a'),
    reportCard(String(report.partial_controls ?? 0), 'Teilweise', '#ca8a04'),
    reportCard(String(report.gap_controls ?? 0), 'Lücken', '#dc2626'),
  ];
  const controls = reportTable(
    'Controls',
    ['Control', 'Status', 'Nachweis'],
    (report.controls ?? []).map((c: ReportControl) => [e(c.control_id), statusBadge(c.status), e(c.evidence)]),
  );
  const findings = hasFindings(report.findings)
    ? `<h2>Feststellungen</h2>\n<pre>${e(shownFindings(findingsText(report.findings), 'Keine Abweichungen festgestellt'))}</pre>`
    : '';
  const body = [`<div class="cards">${cards.join('')}</div>`, controls, findings].filter(Boolean).join('\n');
  return reportDocument({ title: `BRISEL Compliance-Report: ${report.title}`, heading: report.title, meta: meta.join(' | '), body, now });
}

/** The title with every run of other characters than A-Z a-z 0-9 _ . - as one "_". */
export function complianceReportFileName(title: string): string {
  return `${(title || 'compliance-report').replace(/[^A-Za-z0-9_.-]+/g, '_')}.html`;
}
