import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { useTenantStore } from '../lib/tenant-store';
import type { Tenant } from '../tenants/api';
import { SettingsView } from '../settings/SettingsView';
import { useSettingsStore } from '../lib/settings-store';
import { installFakeHost, type HostHandler } from '../test-support/fake-host';
import { setUpPanelTests, toasts } from '../test-support/panel';
import type { ChangeRequest, DrTest, Vulnerability } from './api';
import { ChangeManagement } from './change-management';
import { DrTestTracking } from './dr-test-tracking';
import { VulnerabilityManagement } from './vulnerability-management';

setUpPanelTests({ language: 'de' });
afterEach(() => useTenantStore.getState().reset());
const typeInto = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
const button = (name: string) => screen.getByRole('button', { name });
const dialog = () => within(screen.getByRole('dialog'));

const vuln = (over: Partial<Vulnerability>): Vulnerability => ({
  id: 'v1',
  tenant_id: 't1',
  cve_id: 'CVE-2024-3094',
  software_name: 'xz',
  affected_version: '5.6.0',
  severity: 'critical',
  cvss_score: 10,
  description: 'Hintertür',
  fixed_version: null,
  patch_status: 'unpatched',
  responsible: null,
  remediation_notes: null,
  compliance_requirement: null,
  compliance_level: null,
  ...over,
});

const change = (over: Partial<ChangeRequest>): ChangeRequest => ({
  id: 'c1',
  tenant_id: null,
  title: 'Firewall tauschen',
  description: 'Neue Hardware',
  change_type: 'standard',
  risk_level: 'high',
  status: 'proposed',
  requester: 'Anna',
  approver: null,
  rollback_plan: null,
  created_at: '2026-05-10 12:05:00',
  ...over,
});

const tenant = (id: string, name: string) => ({ id, name }) as Tenant;

const drTest = (over: Partial<DrTest>): DrTest => ({
  id: 'd1',
  tenant_id: null,
  test_type: 'full',
  result: 'pending',
  scheduled_date: null,
  executed_date: null,
  next_test_date: null,
  rto_target_hours: null,
  rto_achieved_hours: null,
  rpo_target_hours: null,
  rpo_achieved_hours: null,
  findings: null,
  ...over,
});

/** A fake back end: lists answer `rows`, other commands go to `onWrite` (which may throw a text). */
function backEnd<T>(rows: T[], onWrite: HostHandler = () => null) {
  return installFakeHost((command, args) => (command.startsWith('get_') ? rows : onWrite(command, args)));
}

const sent = (host: ReturnType<typeof installFakeHost>, command: string) =>
  host.commandCalls().filter((c) => c.command === command).map((c) => c.args);

describe('VulnerabilityManagement', () => {
  it('in the settings on the local back end lists every tenant\'s records, and nothing without tenants', async () => {
    const host = installFakeHost((command, args) =>
      command === 'get_vulnerabilities' ? [vuln({ id: `v-${String(args.tenantId)}`, tenant_id: String(args.tenantId) })] : null,
    );
    const view = render(<VulnerabilityManagement />);
    expect(await screen.findByText('Keine Schwachstellen erfasst')).toBeTruthy();
    expect(host.commandCalls()).toEqual([]);
    // The tenants arrive after the view: it reads again.
    act(() => useTenantStore.setState({ tenants: [tenant('t1', 'Netzwerk GmbH'), tenant('t2', 'Kanzlei Weber')] }));
    await waitFor(() => expect(screen.getAllByTestId('vulnerability-row').map((r) => r.getAttribute('data-id'))).toEqual(['v-t1', 'v-t2']));
    expect(sent(host, 'get_vulnerabilities')).toEqual([{ tenantId: 't1' }, { tenantId: 't2' }]);
    view.unmount();
  });

  it('draws a tenant row: software with version and CVE, severity with its score to one decimal, tags, dashes', async () => {
    backEnd([vuln({}), vuln({ id: 'v2', cve_id: null, affected_version: null, severity: 'low', cvss_score: null, patch_status: 'patched', responsible: 'Ops', compliance_level: 'audit' })]);
    render(<VulnerabilityManagement tenantId="t1" />);
    const rows = await screen.findAllByTestId('vulnerability-row');
    expect(Array.from(rows[0].querySelectorAll('td')).map((td) => td.textContent)).toEqual(
      ['', 'xzv5.6.0CVE-2024-3094', 'Kritisch10.0', 'Nicht gepatcht', 'Gemeldet', '-', '-', ''],
    );
    expect(Array.from(rows[1].querySelectorAll('td')).map((td) => td.textContent)).toEqual(
      ['', 'xz', 'Niedrig', 'Gepatcht', 'Gemeldet', 'Ops', 'Unbekannt', ''],
    );
    expect(within(rows[1]).getByText('Unbekannt').getAttribute('data-tone')).toBe('grey');
    expect(screen.getByTestId('register-count').textContent).toBe('(2)');
  });

  it('filters by search, severity and patch status', async () => {
    backEnd([vuln({}), vuln({ id: 'v2', cve_id: 'CVE-2014-0160', software_name: 'OpenSSL', severity: 'high', patch_status: 'patched' })]);
    render(<VulnerabilityManagement tenantId="t1" />);
    await screen.findAllByTestId('vulnerability-row');
    const ids = () => screen.queryAllByTestId('vulnerability-row').map((r) => r.getAttribute('data-id'));
    typeInto('Suche...', 'cve-2014');
    expect(ids()).toEqual(['v2']);
    typeInto('Suche...', '');
    fireEvent.change(screen.getByLabelText('Schweregrad'), { target: { value: 'critical' } });
    expect(ids()).toEqual(['v1']);
    fireEvent.change(screen.getByLabelText('Patch-Status'), { target: { value: 'patched' } });
    expect(ids()).toEqual([]);
    // records exist, the filter keeps none: said as such, not as an empty register
    expect(screen.getByTestId('register-empty').textContent).toBe('Keine Schwachstelle passt zur Suche oder zum Filter');
    expect(screen.getByTestId('register-count').textContent).toBe('(2)');
  });

  it('an add in the settings asks for the tenant among the tenants\' names; a refusal keeps the form', async () => {
    useTenantStore.setState({ tenants: [tenant('t1', 'Netzwerk GmbH'), tenant('t2', 'Kanzlei Weber')] });
    const refusal = 'E_VALIDATION: software_name';
    let refuse = true;
    const host = backEnd([], () => {
      if (refuse) throw refusal;
      return null;
    });
    render(<VulnerabilityManagement />);
    fireEvent.click(await screen.findByRole('button', { name: 'Schwachstelle hinzufügen' }));
    const save = dialog().getByRole('button', { name: 'Speichern' }) as HTMLButtonElement;
    const choice = screen.getByLabelText('Mandant *') as HTMLSelectElement;
    expect(Array.from(choice.options).map((o) => o.textContent)).toEqual(['Mandant wählen', 'Netzwerk GmbH', 'Kanzlei Weber']);
    typeInto('Software *', 'OpenSSL');
    typeInto('CVSS-Score', '7.5');
    expect(save.disabled).toBe(true);
    fireEvent.change(choice, { target: { value: 't2' } });
    expect(save.disabled).toBe(false);
    fireEvent.click(save);
    await waitFor(() => expect(toasts()).toEqual([['warning', refusal]]));
    expect((screen.getByLabelText('Software *') as HTMLInputElement).value).toBe('OpenSSL');
    refuse = false;
    fireEvent.click(save);
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    const input = { tenant_id: 't2', software_name: 'OpenSSL', severity: 'medium', cvss_score: 7.5, patch_status: 'unpatched' };
    expect(sent(host, 'create_vulnerability')).toEqual([{ input }, { input }]);
  });

  it('a view of one tenant asks for none', async () => {
    useTenantStore.setState({ tenants: [tenant('t1', 'Netzwerk GmbH')] });
    render(<VulnerabilityManagement tenantId="t1" />);
    fireEvent.click(await screen.findByRole('button', { name: 'Schwachstelle hinzufügen' }));
    expect(screen.queryByLabelText('Mandant *')).toBeNull();
    // Every field of the form has a visible label above it.
    const form = screen.getByTestId('vulnerability-form');
    for (const field of form.querySelectorAll('input, select, textarea')) {
      expect(field.closest('label')?.querySelector('span')?.textContent, field.getAttribute('aria-label') ?? '').toBe(field.getAttribute('aria-label'));
    }
  });

  it('an edit leaves the cleared score out, then closes; deleting asks first', async () => {
    const host = backEnd([vuln({})]);
    render(<VulnerabilityManagement tenantId="t1" />);
    fireEvent.click(await screen.findByRole('button', { name: 'Bearbeiten' }));
    expect(dialog().getByRole('heading').textContent).toBe('Bearbeiten');
    expect((screen.getByLabelText('CVSS-Score') as HTMLInputElement).value).toBe('10');
    typeInto('CVSS-Score', '');
    fireEvent.click(dialog().getByRole('button', { name: 'Speichern' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    const [update] = sent(host, 'update_vulnerability');
    expect(update.id).toBe('v1');
    expect(update.input).not.toHaveProperty('cvss_score');
    expect(update.input).not.toHaveProperty('tenant_id');

    fireEvent.click(button('Löschen'));
    expect(screen.getByText('Diesen Eintrag wirklich löschen?')).toBeTruthy();
    fireEvent.click(screen.getByTestId('confirm-dialog-confirm'));
    await waitFor(() => expect(sent(host, 'delete_vulnerability')).toEqual([{ id: 'v1' }]));
    expect(toasts()).toEqual([['success', 'Gespeichert'], ['success', 'Gespeichert']]);
  });
});

describe('ChangeManagement', () => {
  it('draws a card: status, risk word, type tag, people, date and rollback plan', async () => {
    backEnd([change({ change_type: 'emergency', approver: 'Bert', rollback_plan: 'Alte Box' }), change({ id: 'c2', change_type: 'normal', risk_level: 'low' })]);
    render(<ChangeManagement />);
    const [card, other] = await screen.findAllByTestId('change-request');
    const c = within(card);
    expect(c.getByTestId('change-status').textContent).toBe('Vorgeschlagen');
    expect(c.getByTestId('change-risk').textContent).toBe('hoch');
    expect(c.getByTestId('change-type').textContent).toBe('Notfall');
    for (const text of ['Antragsteller: Anna', 'Genehmiger: Bert', '10.05.2026', 'Rollback-Plan: Alte Box'])
      expect(card.textContent).toContain(text);
    expect(within(other).getByTestId('change-type').textContent).toBe('Standard');
  });

  it('asks who approves, sends nothing without a name and offers the last name again', async () => {
    useSettingsStore.setState({ changeApprover: '' });
    const host = backEnd([change({}), change({ id: 'c2' })]);
    render(<ChangeManagement />);
    const [first, second] = await screen.findAllByTestId('change-request');
    fireEvent.click(within(first).getByRole('button', { name: 'Genehmigen' }));
    const confirm = () => dialog().getByRole('button', { name: 'Genehmigen' }) as HTMLButtonElement;
    expect(confirm().disabled).toBe(true);
    typeInto('Genehmigt von *', '   ');
    expect(confirm().disabled).toBe(true);
    typeInto('Genehmigt von *', ' Anna Admin ');
    fireEvent.click(confirm());
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(sent(host, 'approve_change_request')).toEqual([{ id: 'c1', approver: 'Anna Admin' }]);
    // Kept in the page settings for the next approval.
    expect(sent(host, 'set_setting')).toEqual([{ key: 'change_approver', value: 'Anna Admin' }]);

    fireEvent.click(within(second).getByRole('button', { name: 'Genehmigen' }));
    expect((screen.getByLabelText('Genehmigt von *') as HTMLInputElement).value).toBe('Anna Admin');
    fireEvent.click(confirm());
    await waitFor(() => expect(sent(host, 'approve_change_request')).toHaveLength(2));
    expect(sent(host, 'approve_change_request')[1]).toEqual({ id: 'c2', approver: 'Anna Admin' });
    expect(sent(host, 'set_setting')).toHaveLength(1);
  });

  it('a rejected request shows the reason its rejection gave, and none when it gave none', async () => {
    backEnd([
      change({ id: 'c1', status: 'rejected', rejection_reason: 'zu riskant' }),
      change({ id: 'c2', status: 'rejected', rejection_reason: null }),
    ]);
    render(<ChangeManagement />);
    const [given, silent] = await screen.findAllByTestId('change-request');
    expect(within(given).getByTestId('change-rejection-reason').textContent).toBe('Ablehnungsgrund: zu riskant');
    expect(within(silent).queryByTestId('change-rejection-reason')).toBeNull();
  });

  it.each(['approved', 'rejected', 'implemented'])('a %s request shows only the edit and delete symbols', async (status) => {
    backEnd([change({ status })]);
    render(<ChangeManagement />);
    const card = await screen.findByTestId('change-request');
    expect(within(card).getAllByRole('button').map((b) => b.getAttribute('aria-label'))).toEqual(['Bearbeiten', 'Löschen']);
  });

  it('approves with "Genehmigt"; rejects with an empty reason with "Abgelehnt"; a refusal keeps the reason open', async () => {
    let refuse = false;
    const host = backEnd([change({})], () => {
      if (refuse) throw 'E_NOT_FOUND: change request';
      return null;
    });
    render(<ChangeManagement />);
    fireEvent.click(await screen.findByRole('button', { name: 'Genehmigen' }));
    typeInto('Genehmigt von *', 'Bert');
    fireEvent.click(dialog().getByRole('button', { name: 'Genehmigen' }));
    await waitFor(() => expect(toasts()).toEqual([['success', 'Genehmigt']]));
    expect(sent(host, 'approve_change_request')).toEqual([{ id: 'c1', approver: 'Bert' }]);

    fireEvent.click(button('Ablehnen'));
    const reject = dialog().getByRole('button', { name: 'Ablehnen' }) as HTMLButtonElement;
    expect(reject.disabled).toBe(false);
    fireEvent.click(reject);
    await waitFor(() => expect(toasts()).toContainEqual(['success', 'Abgelehnt']));
    expect(screen.queryByRole('dialog')).toBeNull();

    refuse = true;
    fireEvent.click(button('Ablehnen'));
    typeInto('Begründung', 'zu riskant');
    fireEvent.click(dialog().getByRole('button', { name: 'Ablehnen' }));
    await waitFor(() => expect(toasts()).toContainEqual(['warning', 'E_NOT_FOUND: change request']));
    expect((screen.getByLabelText('Begründung') as HTMLTextAreaElement).value).toBe('zu riskant');
    expect(sent(host, 'reject_change_request')).toEqual([{ id: 'c1', reason: '' }, { id: 'c1', reason: 'zu riskant' }]);
  });

  it('creates with the chosen type and risk, the empty texts left out; a blank title cannot be saved', async () => {
    const host = backEnd([]);
    render(<ChangeManagement />);
    fireEvent.click(await screen.findByRole('button', { name: 'Änderungsantrag erstellen' }));
    const save = dialog().getByRole('button', { name: 'Speichern' }) as HTMLButtonElement;
    expect(dialog().getByRole('heading').textContent).toBe('Änderungsantrag erstellen');
    typeInto('Titel *', '  ');
    expect(save.disabled).toBe(true);
    typeInto('Titel *', 'Umzug');
    fireEvent.change(screen.getByLabelText('Change-Typ'), { target: { value: 'emergency' } });
    fireEvent.change(screen.getByLabelText('Risikostufe'), { target: { value: 'critical' } });
    fireEvent.click(save);
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(sent(host, 'create_change_request')).toEqual([
      { input: { tenant_id: null, title: 'Umzug', change_type: 'emergency', risk_level: 'critical' } },
    ]);
    // Back to its presets for the next one.
    fireEvent.click(button('Änderungsantrag erstellen'));
    expect((screen.getByLabelText('Titel *') as HTMLInputElement).value).toBe('');
    expect((screen.getByLabelText('Change-Typ') as HTMLSelectElement).value).toBe('standard');
  });
});

describe('DrTestTracking', () => {
  it('draws the RTO and RPO lines, the tags and the dates that are set', async () => {
    backEnd([
      drTest({ rto_target_hours: 4, rto_achieved_hours: 4, rpo_target_hours: 1, scheduled_date: '2026-03-01', findings: 'Band zu langsam' }),
      drTest({ id: 'd2', test_type: 'simulation', result: 'aborted', rto_target_hours: 4, rto_achieved_hours: 5 }),
    ]);
    render(<DrTestTracking />);
    const [first, second] = await screen.findAllByTestId('dr-test');
    const a = within(first);
    expect(a.getByTestId('dr-result').textContent).toBe('Ausstehend');
    expect(a.getByTestId('dr-result').getAttribute('data-tone')).toBe('blue');
    expect(a.getByTestId('dr-type').textContent).toBe('Volltest');
    expect([a.getByTestId('dr-rto').textContent, a.getByTestId('dr-rto').getAttribute('data-met')]).toEqual(['RTO: 4h / 4h', 'true']);
    expect([a.getByTestId('dr-rpo').textContent, a.getByTestId('dr-rpo').getAttribute('data-met')]).toEqual(['RPO: -h / 1h', 'false']);
    expect(first.textContent).toContain('Geplant: 01.03.2026');
    expect(first.textContent).toContain('Erkenntnisse: Band zu langsam');
    expect(first.textContent).not.toContain('Durchgeführt');
    const b = within(second);
    expect(b.getByTestId('dr-type').textContent).toBe('Planspiel');
    expect(b.getByTestId('dr-result').getAttribute('data-tone')).toBe('grey');
    expect(b.getByTestId('dr-rto').getAttribute('data-met')).toBe('false');
    expect(b.queryByTestId('dr-rpo')).toBeNull();
  });

  it('shows a planned day as that day west of UTC too', async () => {
    const zone = process.env.TZ;
    process.env.TZ = 'America/New_York';
    try {
      backEnd([drTest({ scheduled_date: '2026-03-01', next_test_date: '2026-09-01' })]);
      render(<DrTestTracking />);
      const card = await screen.findByTestId('dr-test');
      expect(card.textContent).toContain('Geplant: 01.03.2026');
      expect(card.textContent).toContain('Nächster Test: 01.09.2026');
    } finally {
      process.env.TZ = zone;
    }
  });

  it('plans a test with whole hours; a refusal keeps the form open', async () => {
    let refuse: string | null = 'E_DB: disk full';
    const host = backEnd([], () => {
      if (refuse) throw refuse;
      return null;
    });
    render(<DrTestTracking />);
    fireEvent.click(await screen.findByRole('button', { name: 'DR-Test planen' }));
    typeInto('RTO Ziel (Std.)', '4');
    typeInto('RTO Erreicht (Std.)', '4');
    typeInto('RPO Ziel (Std.)', '1');
    typeInto('Geplant', '2026-03-01');
    const save = dialog().getByRole('button', { name: 'Speichern' });
    fireEvent.click(save);
    await waitFor(() => expect(toasts()).toEqual([['warning', 'E_DB: disk full']]));
    expect(screen.getByRole('dialog')).toBeTruthy();
    refuse = null;
    fireEvent.click(save);
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    const input = sent(host, 'create_dr_test')[1].input;
    expect(input).toStrictEqual({
      tenant_id: null,
      test_type: 'full',
      scheduled_date: '2026-03-01',
      result: 'pending',
      rto_target_hours: 4,
      rto_achieved_hours: 4,
      rpo_target_hours: 1,
    });
  });

  it('says what an hour field takes and sends nothing while one holds something else', async () => {
    const host = backEnd([]);
    render(<DrTestTracking />);
    fireEvent.click(await screen.findByRole('button', { name: 'DR-Test planen' }));
    expect(dialog().getByText('Stunden als ganze Zahl, z. B. 4 – ohne Komma und ohne Einheit.')).toBeTruthy();
    const save = dialog().getByRole('button', { name: 'Speichern' }) as HTMLButtonElement;
    for (const typed of ['0.5', '4h', '-1', '1e3', '2147483648']) {
      typeInto('RTO Ziel (Std.)', typed);
      expect(dialog().getByTestId('dr-hours-error').textContent).toBe('Nur ganze Stunden, z. B. 4.');
      expect(screen.getByLabelText('RTO Ziel (Std.)').getAttribute('aria-invalid')).toBe('true');
      expect(save.disabled).toBe(true);
    }
    typeInto('RTO Ziel (Std.)', ' 12 ');
    expect(dialog().queryByTestId('dr-hours-error')).toBeNull();
    fireEvent.click(save);
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(sent(host, 'create_dr_test')).toEqual([{ input: { tenant_id: null, test_type: 'full', result: 'pending', rto_target_hours: 12 } }]);
  });

  it('keeps the shown list when a read fails', async () => {
    let fail = false;
    const host = installFakeHost(() => {
      if (fail) throw 'E_AUTH: vault locked';
      return [drTest({})];
    });
    const view = render(<DrTestTracking tenantId="t1" />);
    await screen.findByTestId('dr-test');
    fail = true;
    view.rerender(<DrTestTracking tenantId="t2" />);
    await waitFor(() => expect(host.commandCalls()).toHaveLength(2));
    await act(async () => undefined);
    expect(screen.getAllByTestId('dr-test')).toHaveLength(1);
    expect(toasts()).toEqual([]);
  });
});

describe('the settings tabs', () => {
  it.each([
    ['Schwachstellen', 'vulnerability-management'],
    ['Änderungsmanagement', 'change-management'],
    ['DR-Tests', 'dr-test-tracking'],
  ])('"%s" loads its register', async (tab, testId) => {
    installFakeHost(() => []);
    render(<SettingsView />);
    fireEvent.click(screen.getByRole('tab', { name: 'Compliance & ISO' }));
    fireEvent.click(screen.getByRole('tab', { name: tab }));
    expect(await screen.findByTestId(testId)).toBeTruthy();
  });
});
