import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { i18n } from '../i18n';
import { installFakeHost } from '../test-support/fake-host';
import { setUpPanelTests, toasts } from '../test-support/panel';
import type { ComplianceFramework, ComplianceReport } from './api';
import { ComplianceOverview } from './ComplianceOverview';
import { ComplianceReports } from './ComplianceReports';
import { complianceBarPercent, complianceScoreColour, complianceScoreText, findingsText } from './compliance-view';

setUpPanelTests({ language: 'de' });

const report = (over: Partial<ComplianceReport>): ComplianceReport => ({
  id: 'r1',
  tenant_id: null,
  standard: 'ISO 27001',
  title: 'ISO 27001 Compliance Report - 2026-12-14',
  score_percent: 87,
  total_controls: 8,
  fulfilled_controls: 7,
  partial_controls: 1,
  gap_controls: 0,
  findings: 'A.5.19: Keine Lieferanten dokumentiert',
  generated_by: 'BRISEL',
  signed_by: null,
  report_period_start: '2026-12-14',
  report_period_end: '2026-12-14',
  created_at: '2026-12-14 01:30:00',
  ...over,
});

describe('score and findings', () => {
  it.each([
    [100, 'var(--color-success)', '100%', 100],
    [80, 'var(--color-success)', '80%', 80],
    [79, 'var(--color-warning)', '79%', 79],
    [50, 'var(--color-warning)', '50%', 50],
    [49, 'var(--color-error)', '49%', 49],
    [0, 'var(--color-error)', '0%', 0],
    [null, 'var(--color-text-muted)', '-', 0],
  ])('a score of %s is %s, reads %s and fills %d%%', (score, colour, text, fill) => {
    expect(complianceScoreColour(score)).toBe(colour);
    expect(complianceScoreText(score)).toBe(text);
    expect(complianceBarPercent(score)).toBe(fill);
  });

  it.each([
    ['a text as it stands', 'A\nB', 'A\nB'],
    ['a list as JSON', ['A.8.13', 'A.8.9'], '[\n  "A.8.13",\n  "A.8.9"\n]'],
    ['an object as JSON', { gaps: 1 }, '{\n  "gaps": 1\n}'],
    ['a number as JSON', 3, '3'],
  ])('findings: %s', (_name, findings, shown) => {
    expect(findingsText(findings)).toBe(shown);
  });
});

describe('ComplianceReports', () => {
  it('shows the empty register, keeps confirm disabled on a blank title, generates and reads again', async () => {
    const stored: ComplianceReport[] = [];
    let refuse = false;
    const host = installFakeHost((command, args) => {
      if (command === 'generate_compliance_report') {
        if (refuse) throw 'E_DB: kaputt';
        stored.unshift(report({ id: `r${stored.length + 1}`, standard: args.standard as string }));
        return stored[0];
      }
      return stored;
    });
    render(<ComplianceReports />);
    await screen.findByText('Keine Reports vorhanden');
    fireEvent.click(screen.getByRole('button', { name: 'Report generieren' }));
    const form = within(screen.getByTestId('compliance-generate-form'));
    const confirm = form.getByTestId('compliance-generate-confirm') as HTMLButtonElement;
    expect(confirm.disabled).toBe(true);
    expect(form.getByLabelText('Titel *')).toBe(form.getByTestId('compliance-title'));
    expect(screen.getByTestId('compliance-generate-form').textContent).toContain('Berichtszeitraum (Beginn)');
    expect(screen.getByTestId('compliance-generate-form').textContent).toContain('Berichtszeitraum (Ende)');
    expect(Array.from((form.getByTestId('compliance-standard') as HTMLSelectElement).options).map((o) => o.value)).toEqual(
      ['ISO 27001', 'ISO 20000', 'ISO 22301', 'ISO 31000', 'ISO 27035'],
    );
    fireEvent.change(form.getByTestId('compliance-title'), { target: { value: '   ' } });
    expect(confirm.disabled).toBe(true);

    // A refusal is a warning and leaves the form open with what was typed.
    refuse = true;
    fireEvent.change(form.getByTestId('compliance-title'), { target: { value: 'Q4' } });
    fireEvent.click(confirm);
    await waitFor(() => expect(toasts()).toEqual([['warning', 'E_DB: kaputt']]));
    expect(screen.getByTestId('compliance-generate-form')).toBeTruthy();
    // The cross closes without saving; the typed title is there on the next opening.
    fireEvent.click(form.getByRole('button', { name: 'Schließen' }));
    expect(screen.queryByTestId('compliance-generate-form')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Report generieren' }));
    expect((screen.getByTestId('compliance-title') as HTMLInputElement).value).toBe('Q4');

    refuse = false;
    fireEvent.change(screen.getByTestId('compliance-standard'), { target: { value: 'ISO 22301' } });
    fireEvent.click(screen.getByTestId('compliance-generate-confirm'));
    await screen.findByTestId('compliance-report');
    expect(screen.queryByTestId('compliance-generate-form')).toBeNull();
    expect(toasts()).toContainEqual(['success', 'Gespeichert']);
    const generated = host.commandCalls().filter((c) => c.command === 'generate_compliance_report');
    expect(generated[1].argsJson).toBe(
      '{"tenantId":null,"standard":"ISO 22301","input":{"tenant_id":null,"standard":"ISO 22301","title":"Q4"}}',
    );
    // The title is cleared, the standard stays.
    fireEvent.click(screen.getByRole('button', { name: 'Report generieren' }));
    expect((screen.getByTestId('compliance-title') as HTMLInputElement).value).toBe('');
    expect((screen.getByTestId('compliance-standard') as HTMLSelectElement).value).toBe('ISO 22301');
  });

  it('opens one report at a time with its tiles, period and findings; a failed read is a warning', async () => {
    const reports = [
      report({}),
      report({ id: 'r2', title: 'Zweiter', score_percent: null, findings: ['x'], signed_by: 'Anna', gap_controls: null }),
    ];
    installFakeHost((command, args) => {
      if (command === 'get_compliance_report') {
        const found = reports.find((r) => r.id === args.id);
        if (!found) throw 'Query returned no rows';
        return found;
      }
      return [...reports, report({ id: 'gone', title: 'Weg' })];
    });
    render(<ComplianceReports />);
    const rows = await screen.findAllByTestId('compliance-report');
    expect(screen.getByTestId('register-count').textContent).toBe('(3)');
    expect(within(rows[1]).getByTestId('compliance-score').textContent).toBe('-');
    expect(within(rows[0]).getByTestId('compliance-report-date').textContent).toBe('14.12.2026');

    const toggle = (row: HTMLElement) => fireEvent.click(within(row).getAllByRole('button')[0]);
    toggle(rows[0]);
    const detail = await screen.findByTestId('compliance-report-detail');
    expect(within(detail).getAllByTestId('compliance-tile').map((t) => t.textContent)).toEqual([
      '8Controls', '7Erfüllt', '1Teilweise', '0Lücken',
    ]);
    expect(detail.textContent).toContain('Berichtszeitraum: 2026-12-14 - 2026-12-14');
    expect(detail.textContent).not.toContain('Unterzeichnet von');
    expect(within(detail).getByTestId('compliance-findings').textContent).toBe('A.5.19: Keine Lieferanten dokumentiert');

    toggle(rows[1]);
    await waitFor(() => expect(rows[1].getAttribute('data-open')).toBe('true'));
    expect(rows[0].getAttribute('data-open')).toBe('false');
    const second = screen.getByTestId('compliance-report-detail');
    expect(second.textContent).toContain('Unterzeichnet von: Anna');
    expect(within(second).getByTestId('compliance-findings').textContent).toBe('[\n  "x"\n]');
    expect(within(second).getAllByTestId('compliance-tile')[3].textContent).toBe('0Lücken');

    toggle(rows[1]);
    expect(screen.queryByTestId('compliance-report-detail')).toBeNull();

    toggle(rows[2]);
    await waitFor(() => expect(toasts()).toEqual([['warning', 'Query returned no rows']]));
    expect(screen.queryByTestId('compliance-report-detail')).toBeNull();
  });

  it('lists every control of an opened report with its status and evidence and saves it as HTML', async () => {
    const opened = report({
      title: 'Audit <Q4>',
      findings: 'No deviations found',
      controls: [
        { control_id: 'A.8.13', status: 'gap', evidence: 'A.8.13: Keine Backup-Loesungen konfiguriert' },
        { control_id: 'A.8.9', status: 'fulfilled', evidence: 'Infrastruktur <dokumentiert>' },
        { control_id: 'A.5.17', status: 'partial', evidence: 'A.5.17: 2 Passwoerter aelter als 365 Tage' },
      ],
    });
    const host = installFakeHost((command) => {
      if (command === 'get_compliance_report') return opened;
      if (command === 'plugin:dialog|save') return '/home/u/audit.html';
      if (command.startsWith('plugin:')) return null;
      return [report({})];
    });
    render(<ComplianceReports />);
    fireEvent.click(within((await screen.findAllByTestId('compliance-report'))[0]).getAllByRole('button')[0]);
    const rows = await screen.findAllByTestId('compliance-report-control');
    expect(rows.map((r) => Array.from(r.querySelectorAll('td')).map((td) => td.textContent))).toEqual([
      ['A.8.13', 'Lücke', 'A.8.13: Keine Backup-Loesungen konfiguriert'],
      ['A.8.9', 'Erfüllt', 'Infrastruktur <dokumentiert>'],
      ['A.5.17', 'Teilweise', 'A.5.17: 2 Passwoerter aelter als 365 Tage'],
    ]);
    expect(screen.getByTestId('compliance-findings').textContent).toBe('Keine Abweichungen festgestellt');

    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Als HTML speichern' })));
    expect(host.calls.find((c) => c.command === 'plugin:dialog|save')?.args.defaultPath).toBe('Audit_Q4_.html');
    const html = String(host.calls.find((c) => c.command === 'plugin:fs|write_text_file')?.args.contents);
    expect(html).toContain('<td>A.8.13</td><td><span class="badge red">Lücke</span></td>');
    expect(html).toContain('Infrastruktur &lt;dokumentiert&gt;');
    expect(html).toContain('<title>BRISEL Compliance-Report: Audit &lt;Q4&gt;</title>');
    expect(html).not.toContain('<Q4>');
    expect(host.calls.find((c) => c.command === 'plugin:opener|open_path')?.args).toEqual({ path: '/home/u/audit.html' });
    expect(toasts()).toContainEqual(['success', 'Report gespeichert']);
  });
});

const framework = (standard: string, over: Partial<ComplianceFramework> = {}): ComplianceFramework => ({
  standard,
  total_controls: 3,
  fulfilled: 1,
  partial: 1,
  planned: 1,
  score_percent: 33,
  controls: [
    { control_id: 'A.1', title: 'Zugriff', title_en: 'Access', status: 'fulfilled', fulfilled_by: 'Master-PW' },
    { control_id: 'A.2', title: 'Netz', title_en: 'Network', status: 'partial', fulfilled_by: 'CSP' },
    { control_id: 'A.3', title: 'Plan', title_en: 'Plan', status: 'planned', fulfilled_by: 'später' },
  ],
  ...over,
});

describe('ComplianceOverview', () => {
  it.each([
    ['an empty answer', () => []],
    ['a failed read', () => { throw 'E_IO: weg'; }],
  ])('%s draws nothing', async (_name, answer) => {
    const host = installFakeHost(answer);
    const { container } = render(<ComplianceOverview />);
    await waitFor(() => expect(host.commandCalls()).toHaveLength(1));
    await act(async () => undefined);
    expect(container.innerHTML).toBe('');
  });

  it('lists the standards, opens one at a time, and shows the titles of the page language', async () => {
    installFakeHost(() => [framework('ISO A'), framework('ISO B', { planned: 0, score_percent: 80 })]);
    render(<ComplianceOverview />);
    expect(await screen.findByText('Compliance-Übersicht')).toBeTruthy();
    const rows = screen.getAllByTestId('compliance-standard-row');
    expect(rows).toHaveLength(2);
    expect(rows[0].textContent).toBe('ISO A33%111');
    expect(rows[1].textContent).toBe('ISO B80%11');

    fireEvent.click(within(rows[0]).getByRole('button'));
    const controls = within(rows[0]).getAllByTestId('compliance-control');
    expect(controls.map((c) => c.querySelector('[data-status]')?.getAttribute('data-status'))).toEqual([
      'fulfilled', 'partial', 'planned',
    ]);
    expect(controls[0].textContent).toBe('A.1ZugriffMaster-PW');
    fireEvent.click(within(rows[1]).getByRole('button'));
    expect(rows[0].getAttribute('data-open')).toBe('false');
    expect(rows[1].getAttribute('data-open')).toBe('true');

    await act(async () => {
      await i18n.changeLanguage('en');
    });
    expect(within(rows[1]).getAllByTestId('compliance-control-title').map((c) => c.textContent)).toEqual([
      'Access', 'Network', 'Plan',
    ]);
    fireEvent.click(within(rows[1]).getByRole('button'));
    expect(screen.queryByTestId('compliance-control')).toBeNull();
  });

  it.each([
    ['ISO 27005:2022 (Risikomanagement)', 'ISO 27005:2022 (Risk management)', 'ISO 27005:2022 (Risikomanagement)'],
    ['ISO 27040:2015 (Speichersicherheit)', 'ISO 27040:2015 (Storage security)', 'ISO 27040:2015 (Speichersicherheit)'],
    ['ISO 42001:2023 (KI-Management)', 'ISO 42001:2023 (AI management)', 'ISO 42001:2023 (KI-Management)'],
    ['DSGVO / GDPR', 'GDPR', 'DSGVO / GDPR'],
    ['ISO 27001:2022', 'ISO 27001:2022', 'ISO 27001:2022'],
    ['ISO 9999:2030 (Neu)', 'ISO 9999:2030 (Neu)', 'ISO 9999:2030 (Neu)'],
  ])('names the standard "%s" as "%s" in English and "%s" in German', async (standard, en, de) => {
    installFakeHost(() => [framework(standard)]);
    render(<ComplianceOverview />);
    const name = await screen.findByTestId('compliance-standard-name');
    expect(name.textContent).toBe(de);
    await act(async () => {
      await i18n.changeLanguage('en');
    });
    expect(name.textContent).toBe(en);
  });
});
