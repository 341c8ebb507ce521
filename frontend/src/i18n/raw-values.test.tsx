import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import type { ReactElement } from 'react';
import { ChangeManagement } from '../registers/change-management';
import { VulnerabilityManagement } from '../registers/vulnerability-management';
import { CHANGE_RISK_LEVELS, CHANGE_STATUSES, COMPLIANCE_LEVELS, PATCH_STATUSES, SEVERITIES } from '../registers/values';
import { ClassificationRegister } from '../governance/ClassificationRegister';
import { AiManagement } from '../security-registers/AiManagement';
import { AppSecurity } from '../security-registers/AppSecurity';
import { LicensesPanel } from '../licenses/LicensesPanel';
import { fireEvent } from '@testing-library/react';
import { i18n } from './index';
import { Dashboard } from '../dashboard/Dashboard';
import { KNOWN_ACTIONS } from '../activity/model';
import { AuditTrail } from '../audit/AuditTrail';
import { CustomerPortal } from '../portal/CustomerPortal';
import { STATUSES as TICKET_STATUSES } from '../tickets/model';
import { installFakeHost, type HostHandler } from '../test-support/fake-host';
import { setUpPanelTests } from '../test-support/panel';

// A stored status or type is shown in the area's word for it, never as the
// value itself: each view is drawn with a record of every value its lists
// know, and no text of the view may be one of those values, alone or in
// parentheses.

setUpPanelTests({ language: 'de' });

/** The texts of `root` that are one of `values` as they stand. */
function rawValuesShown(root: HTMLElement, values: readonly string[]): string[] {
  const found = new Set<string>();
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = (node.textContent ?? '').trim().replace(/^\((.*)\)$/, '$1');
    if (values.includes(text)) found.add(text);
  }
  return [...found];
}

const valuesOf = (...lists: readonly (readonly { value: string }[])[]) => lists.flatMap((list) => list.map((e) => e.value));

interface Case {
  name: string;
  view: ReactElement;
  rows: (index: number, value: string) => Record<string, unknown>;
  values: string[];
  /** The text that shows the rows are drawn. */
  drawn: string;
  /** The fake back end, where the view reads more than one list: given the rows. */
  host?: (rows: Record<string, unknown>[]) => HostHandler;
}

/** A stored time as the database writes it ("2026-12-18 07:36:41"), or as RFC 3339. */
const STORED_TIME = /\d{4}-\d{2}-\d{2}[ T]\d{2}:\d{2}/;

/** The texts of `root` that hold a stored time as it stands. */
function rawTimesShown(root: HTMLElement): string[] {
  const found: string[] = [];
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node.textContent ?? '';
    if (STORED_TIME.test(text)) found.push(text.trim());
  }
  return found;
}

const CASES: Case[] = [
  {
    name: 'change requests: status, risk level and type',
    view: <ChangeManagement />,
    values: [...valuesOf(CHANGE_STATUSES, CHANGE_RISK_LEVELS), 'standard', 'emergency'],
    rows: (i, v) => ({
      id: `c${i}`, title: `Antrag ${i}`, description: null, status: CHANGE_STATUSES[i % 4].value,
      risk_level: CHANGE_RISK_LEVELS[i % 4].value, change_type: i % 2 ? 'emergency' : 'standard', requester: null,
      approver: null, rollback_plan: null, created_at: '2026-05-10 12:00:00', tenant_id: null, probe: v,
    }),
    drawn: 'Antrag 0',
  },
  {
    name: 'vulnerabilities: severity, patch status and compliance level',
    view: <VulnerabilityManagement tenantId="t1" />,
    values: valuesOf(SEVERITIES, PATCH_STATUSES, COMPLIANCE_LEVELS),
    rows: (i) => ({
      id: `v${i}`, tenant_id: 't1', cve_id: null, software_name: `Paket ${i}`, affected_version: null,
      severity: SEVERITIES[i % 4].value, cvss_score: null, description: null, fixed_version: null,
      patch_status: PATCH_STATUSES[i % 4].value, responsible: null, remediation_notes: null,
      compliance_requirement: null, compliance_level: COMPLIANCE_LEVELS[i % 4].value,
    }),
    drawn: 'Paket 0',
  },
  {
    name: 'AI systems: risk class',
    view: <AiManagement />,
    values: ['minimal', 'low', 'medium', 'high', 'critical'],
    rows: (_i, v) => ({ id: `a-${v}`, name: `System ${v}`, purpose: 'Zweck', model_type: null, provider: null, version: null, risk_level: v, is_active: true, human_oversight_required: false }),
    drawn: 'System minimal',
  },
  {
    name: 'classification policies: level',
    view: <ClassificationRegister />,
    values: ['public', 'internal', 'confidential', 'restricted'],
    rows: (i, v) => ({ id: `p${i}`, level: v, label: `Stufe ${v}`, description: null, color: null, requires_encryption: false, export_allowed: true, retention_days: null }),
    drawn: 'Stufe public',
  },
  // The kinds below were shown raw on the German page: a stored action, a
  // ticket status, an audit code with its English details.
  {
    name: "dashboard activity: the entry's action",
    view: <Dashboard onNavigate={() => {}} onSelectTenant={() => {}} />,
    values: [...KNOWN_ACTIONS],
    rows: (i, v) => ({ action: v, entity_type: 'credential', entity_id: `c${i}`, entity_name: i === 0 ? 'Router' : '', created_at: '2026-12-18 07:36:41', time_ago: 'vor 1 Min.' }),
    drawn: 'Router',
    host: (rows) => (command) => (command === 'get_activity_feed' ? rows.slice(0, 8) : command.startsWith('get_') ? [] : null),
  },
  {
    name: 'customer portal: ticket status',
    view: <CustomerPortal token="tok" />,
    values: [...TICKET_STATUSES],
    rows: (i, v) => ({ id: `k${i}`, subject: `Anfrage ${i}`, status: v, priority: 'normal', message_count: 0, created_at: '2026-12-18 07:36:41', updated_at: '2026-12-18 07:36:41' }),
    drawn: 'Anfrage 0',
    host: (rows) => (command) => {
      if (command === 'validate_customer_token') return { token: 'tok', tenant_id: 't1', tenant_name: 'Kunde AG', customer_email: 'k@example.org', expires_at: '' };
      return command === 'get_customer_tickets' ? rows : null;
    },
  },
  {
    name: 'audit trail: event code, record type and details',
    view: <AuditTrail />,
    values: ['CREDENTIAL_READ', 'EXPORT_DECRYPTED', 'credential', 'license', 'export', 'Password decrypted/copied', 'License key decrypted/copied', 'Encrypted export file decrypted (bulk cleartext access)'],
    rows: (i) => ({
      id: `e${i}`, action: 'revealed', created_at: '2026-12-18 07:36:41', details: ['Password decrypted/copied', 'License key decrypted/copied', 'Encrypted export file decrypted (bulk cleartext access)'][i % 3],
      entity_id: `c${i}`, entity_name: `Eintrag ${i}`, entity_type: ['credential', 'license', 'export'][i % 3], event_code: i % 3 === 2 ? 'EXPORT_DECRYPTED' : 'CREDENTIAL_READ',
      event_hash: 'h', security_severity: 'low', source_info: null,
    }),
    drawn: 'Eintrag 0',
    host: (rows) => (command) => (command === 'get_security_events' ? rows : command.startsWith('get_') ? [] : null),
  },
];

describe('a status or type value is shown in its word', () => {
  it.each(CASES.map((c) => [c.name, c] as const))('%s', async (_name, c) => {
    const rows = c.values.map((v, i) => c.rows(i, v));
    installFakeHost(c.host ? c.host(rows) : (command) => (command.startsWith('get_') ? rows : null));
    const { container } = render(c.view);
    await screen.findByText(c.drawn, { exact: false });
    expect(rawValuesShown(container, c.values)).toEqual([]);
    // and a stored time is shown as a date of the page's language
    expect(rawTimesShown(container)).toEqual([]);
  });

  it('the time check finds a stored time in a text and leaves a German one alone', () => {
    const root = document.createElement('div');
    root.innerHTML = '<span>Ereignis vom 2026-12-18 07:36:41</span><span>2026-12-18T07:36:41Z</span><span>18.12.2026 07:36</span><span>2026-12-18</span>';
    expect(rawTimesShown(root)).toEqual(['Ereignis vom 2026-12-18 07:36:41', '2026-12-18T07:36:41Z']);
  });

  it('the check finds a raw value alone and in parentheses', () => {
    const root = document.createElement('div');
    root.innerHTML = '<span>open</span><span>(server)</span><span>Offen</span><span>opener</span>';
    expect(rawValuesShown(root, ['open', 'server'])).toEqual(['open', 'server']);
  });
});

// Views whose values come up only after a step (a sub-tab), or from records a
// panel is given, in both languages.
describe('a stored status or type is shown in its word, in German and in English', () => {
  const DEPENDENCY_STATUSES = ['open', 'investigating', 'patched', 'resolved'];
  const dependencyRows = DEPENDENCY_STATUSES.map((status, i) => ({
    id: `d${i}`, package_name: `paket-${i}`, package_version: '1.0', ecosystem: 'npm', cve_id: null,
    severity: ['critical', 'high', 'medium', 'low'][i], cvss_score: null, status, description: null,
  }));
  const reviewRows = ['code_review', 'pentest', 'sast'].map((type, i) => ({
    id: `r${i}`, review_type: type, status: 'completed', scope: `Umfang ${i}`, findings_count: 0, critical_count: 0,
    high_count: 0, medium_count: 0, low_count: 0, reviewer: null, review_date: null, next_review_date: null,
  }));

  it.each(['de', 'en'])('application security in %s: dependency statuses, severities, review types and states', async (language) => {
    await i18n.changeLanguage(language);
    installFakeHost((command) => {
      if (command === 'get_dependency_vulnerabilities') return dependencyRows;
      if (command === 'get_security_reviews') return reviewRows;
      return null;
    });
    const { container } = render(<AppSecurity />);
    fireEvent.click(await screen.findByRole('tab', { name: i18n.t('appSecurity.tabs.dependencies') }));
    await screen.findByText(/paket-0/);
    expect(rawValuesShown(container, [...DEPENDENCY_STATUSES, 'critical', 'high', 'medium', 'low'])).toEqual([]);
    fireEvent.click(screen.getByRole('tab', { name: i18n.t('appSecurity.tabs.reviews') }));
    await screen.findByText('Umfang 0');
    expect(rawValuesShown(container, ['code_review', 'pentest', 'sast', 'completed'])).toEqual([]);
  });

  it.each(['de', 'en'])('licence cards in %s: the licence type', async (language) => {
    await i18n.changeLanguage(language);
    installFakeHost(() => null);
    const types = ['subscription', 'perpetual', 'trial'];
    const records = types.map((type, i) => ({ id: `l${i}`, tenant_id: 't1', software_name: `Programm ${i}`, vendor: null, type }));
    const { container } = render(<LicensesPanel records={records} openVersions={() => undefined} currency="€" />);
    await screen.findByText('Programm 0');
    expect(rawValuesShown(container, types)).toEqual([]);
  });
});
