import { formatRegisterDate } from '../components/record';
import type { Contract } from '../contracts/api';
import type { Credential } from '../credentials/api';
import type { Infrastructure } from '../infrastructure/api';
import type { License } from '../licenses/api';
import type { RiskDashboard } from '../risk/api';
import { escapeHtml } from '../lib/html';
import { daysSince, formatDateIn, formatDateTimeIn } from '../lib/times';

// The printable one-page report of a tenant: a self-contained German HTML
// page. Every value from the vault is escaped, and the page carries a policy
// that admits its own styles and nothing else, so it never runs a script.

export interface ReportTenant {
  id: string;
  name: string;
  contact_email?: string | null;
  contact_phone?: string | null;
}

export interface TenantReportInput {
  tenant: ReportTenant;
  credentials: Credential[];
  licenses: License[];
  contracts: Contract[];
  infrastructure: Infrastructure[];
  /** Null when the dashboard could not be loaded: the risk section is left out. */
  risk: RiskDashboard | null;
  now: Date;
}

const STYLE = `
body { font-family: system-ui, -apple-system, 'Segoe UI', sans-serif; font-size: 13px; line-height: 1.5; color: #1a1a1e; max-width: 900px; margin: 0 auto; padding: 40px 30px; }
header { text-align: center; border-bottom: 2px solid #6B8F71; padding-bottom: 16px; margin-bottom: 24px; }
.brand { font-size: 24px; letter-spacing: 2px; color: #6B8F71; font-weight: 700; }
.tenant { font-size: 18px; font-weight: 600; margin-top: 4px; }
.meta { color: #888; font-size: 12px; }
h2 { font-size: 15px; color: #6B8F71; border-bottom: 1px solid #e0e0e0; padding-bottom: 4px; margin-top: 28px; }
table { width: 100%; border-collapse: collapse; font-size: 12px; }
th, td { text-align: left; padding: 4px 6px; border-bottom: 1px solid #eee; }
th { background: #f5f5f3; }
.cards { display: grid; grid-template-columns: repeat(4, 1fr); gap: 12px; }
.card { text-align: center; background: #f9f9f8; border: 1px solid #e8e8e6; border-radius: 6px; padding: 12px; }
.card .value { font-size: 22px; font-weight: 700; }
.card .label { font-size: 11px; color: #888; }
.badge { display: inline-block; border-radius: 9px; padding: 0 8px; font-size: 11px; }
.badge.green { background: #dcfce7; color: #166534; }
.badge.yellow { background: #fef9c3; color: #854d0e; }
.badge.red { background: #fef2f2; color: #991b1b; }
footer { text-align: center; color: #888; font-size: 11px; margin-top: 40px; }
@media print { body { padding: 15px; } .no-print { display: none; } }
`;

const DASH = '-';

const orDash = (value: unknown): string => (value === null || value === undefined || value === '' ? DASH : String(value));

function germanDate(value: string | null | undefined): string {
  return value ? formatRegisterDate(value, 'de') : DASH;
}

/** Two decimals and " CHF"; no cost and a cost of 0 are both "-". */
export function reportCost(cost: number | null | undefined): string {
  return typeof cost === 'number' && Number.isFinite(cost) && cost !== 0 ? `${cost.toFixed(2)} CHF` : DASH;
}

function months(value: number | null | undefined): string {
  return typeof value === 'number' ? `${value} Mon.` : DASH;
}

export function scoreColour(score: number): string {
  if (score <= 3) return '#22c55e';
  if (score <= 5) return '#eab308';
  if (score <= 7) return '#f97316';
  return '#ef4444';
}

// The licence's expiry light: "expired" past its date, "red" and "yellow"
// while it is about to expire, else "green".
const EXPIRING = new Set(['red', 'yellow', 'expiring']);

function statusBadge(status: string | null | undefined): string {
  const colour = status === 'expired' ? 'red' : status && EXPIRING.has(status) ? 'yellow' : 'green';
  return `<span class="badge ${colour}">${escapeHtml(orDash(status))}</span>`;
}

// Cells are given as HTML: each caller escapes the values it puts in.
function table(title: string, head: string[], rows: string[][]): string {
  if (rows.length === 0) return '';
  const th = head.map((h) => `<th>${escapeHtml(h)}</th>`).join('');
  const body = rows.map((cells) => `<tr>${cells.map((c) => `<td>${c}</td>`).join('')}</tr>`).join('\n');
  return `<h2>${escapeHtml(title)} (${rows.length})</h2>\n<table><thead><tr>${th}</tr></thead><tbody>\n${body}\n</tbody></table>`;
}

function card(value: string, label: string, colour?: string): string {
  const style = colour ? ` style="color:${colour}"` : '';
  return `<div class="card"><div class="value"${style}>${escapeHtml(value)}</div><div class="label">${escapeHtml(label)}</div></div>`;
}

function riskSection(risk: RiskDashboard | null): string {
  if (!risk) return '';
  const score = Number(risk.overall_score) || 0;
  const cards = [
    card(`${score.toFixed(1)} / 10`, 'Risiko-Score', scoreColour(score)),
    card(String(risk.total_risks ?? 0), 'Risiken gesamt'),
    card(String(risk.critical_count ?? 0), 'Kritisch', '#ef4444'),
    card(`${risk.backup_coverage_percent ?? 0}%`, 'Backup-Abdeckung'),
  ];
  return `<h2>Risikoanalyse</h2>\n<div class="cards">${cards.join('')}</div>`;
}

export function buildTenantReport(input: TenantReportInput): string {
  const { tenant, now } = input;
  const nowMs = now.getTime();
  const e = escapeHtml;
  const meta = [`Report erstellt: ${formatDateTimeIn('de', now)}`];
  if (tenant.contact_email) meta.push(tenant.contact_email);
  if (tenant.contact_phone) meta.push(tenant.contact_phone);

  const credentials = table(
    'Zugänge',
    ['Name', 'Typ', 'URL/Host', 'Benutzer', 'Passwort-Alter'],
    input.credentials.map((c) => {
      const age = daysSince(c.password_changed_at, nowMs);
      return [e(c.name), e(orDash(c.type)), e(c.url || c.host || DASH), e(orDash(c.username)), age === null ? DASH : `${age} Tage`];
    }),
  );
  const licenses = table(
    'Lizenzen',
    ['Software', 'Typ', 'Ablaufdatum', 'Kosten', 'Status'],
    input.licenses.map((l) => [e(l.software_name), e(orDash(l.type)), e(germanDate(l.expires_at)), e(reportCost(l.cost)), statusBadge(l.status)]),
  );
  const contracts = table(
    'Verträge',
    ['Titel', 'Anbieter', 'Laufzeit', 'Kündigungsfrist', 'Kosten'],
    input.contracts.map((c) => [e(c.title), e(orDash(c.provider)), months(c.duration_months), months(c.cancellation_months), e(reportCost(c.cost))]),
  );
  const infrastructure = table(
    'Infrastruktur',
    ['Name', 'Typ', 'Anbieter', 'Ablaufdatum'],
    input.infrastructure.map((i) => [e(i.name), e(orDash(i.type)), e(orDash(i.provider)), e(germanDate(i.expires_at))]),
  );

  const body = [riskSection(input.risk), credentials, licenses, contracts, infrastructure].filter(Boolean).join('\n');
  return reportDocument({ title: `BRISEL Report: ${tenant.name}`, heading: tenant.name, meta: meta.join(' | '), body, now });
}

/**
 * A self-contained German report page: the header with the brand, `heading`
 * and `meta` (texts, escaped here), `body` (HTML whose values the caller
 * escaped) and the footer.
 */
export function reportDocument({ title, heading, meta, body, now }: { title: string; heading: string; meta: string; body: string; now: Date }): string {
  const e = escapeHtml;
  return `<!DOCTYPE html>
<html lang="de">
<head>
<meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'">
<title>${e(title)}</title>
<style>${STYLE}</style>
</head>
<body>
<header>
<div class="brand">BRISEL</div>
<div class="tenant">${e(heading)}</div>
<div class="meta">${e(meta)}</div>
</header>
${body}
<footer>
<div>BRISEL · ${e(formatDateIn('de', now))}</div>
<div class="no-print">Strg+P zum Drucken / Als PDF speichern</div>
</footer>
</body>
</html>
`;
}

/** The tenant name with every run of other characters than A-Z a-z 0-9 _ . - as one "_". */
export function reportFileName(tenantName: string | undefined): string {
  return `${(tenantName || 'mandant').replace(/[^A-Za-z0-9_.-]+/g, '_')}-report.html`;
}

export { card as reportCard, table as reportTable };
