import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { installFakeHost } from '../test-support/fake-host';
import { setUpPanelTests, toasts } from '../test-support/panel';
import { functionInput } from './BiaRegister';
import { ClassificationRegister } from './ClassificationRegister';
import { ProblemRegister, createWholeProblem } from './ProblemRegister';
import { runbookInput } from './RunbookRegister';
import { ServiceRegister } from './ServiceRegister';
import { VendorRegister, vendorInput } from './VendorRegister';
import {
  addMonths,
  barPercent,
  certificationsText,
  durationText,
  nextAudit,
  recoveryTone,
  riskTone,
  EMPTY_ACTION,
  EMPTY_TRIGGER,
  actionRows,
  actionsReady,
  actionsText,
  triggerRows,
  triggersText,
} from './rules';

setUpPanelTests({ language: 'de' });

describe('register rules', () => {
  it.each([
    [null, '-'],
    [0, '0m'],
    [45, '45m'],
    [60, '1h'],
    [90, '1h 30m'],
    [120, '2h'],
  ])('%s minutes read %s', (minutes, text) => {
    expect(durationText(minutes)).toBe(text);
  });

  it.each([
    [null, 'muted'],
    [4, 'red'],
    [24, 'orange'],
    [24.5, 'green'],
    [25, 'green'],
  ])('an RTO/RPO of %s hours is %s', (hours, tone) => {
    expect(recoveryTone(hours)).toBe(tone);
  });

  it.each([
    [75, 'red'],
    [50, 'orange'],
    [25, 'yellow'],
    [24, 'green'],
  ])('a risk score of %d is %s', (score, tone) => {
    expect(riskTone(score)).toBe(tone);
  });

  it('draws the score bar within 0–100', () => {
    expect([barPercent(-5), barPercent(40), barPercent(130)]).toEqual([0, 40, 100]);
  });

  const vendor = (next: string | null, last: string | null, months: number | null) => ({
    next_audit_date: next,
    last_audit_date: last,
    assessment_frequency_months: months,
  });
  it.each([
    ['the stored date', vendor('2027-03-01', '2026-01-01', 6), { date: '2027-03-01', overdue: false }],
    ['last audit plus months', vendor(null, '2026-05-15', 6), { date: '2026-11-15', overdue: true }],
    ['across the year', vendor(null, '2026-11-30', 3), { date: '2027-02-28', overdue: false }],
    ['without a frequency', vendor(null, '2026-05-15', null), { date: null, overdue: false }],
    ['without a last audit', vendor(null, null, 12), { date: null, overdue: false }],
  ])('next audit: %s', (_case, v, expected) => {
    expect(nextAudit(v, '2026-12-16')).toEqual(expected);
  });

  it('adds calendar months, keeping a month end inside the target month', () => {
    expect(addMonths('2026-01-31', 1)).toBe('2026-02-28');
    expect(addMonths('2028-01-31', 1)).toBe('2028-02-29');
    expect(addMonths('2026-03-10 12:00:00', 12)).toBe('2027-03-10');
  });

  it.each([
    [', ISO 27001 , ,SOC2', 'ISO 27001, SOC2'],
    ['ISO 27001', 'ISO 27001'],
    [' , ,', undefined],
    ['', undefined],
  ])('certifications %j are sent as %j', (typed, sent) => {
    expect(certificationsText(typed)).toBe(sent);
  });

  it.each([
    ['an object', '{"severity":"critical","count":3}', [['severity', 'critical'], ['count', '3']], '{"severity":"critical","count":3}'],
    ['a plain text', 'nach jedem Alarm', [['', 'nach jedem Alarm']], 'nach jedem Alarm'],
    ['a list', '["a"]', [['', '["a"]']], '["a"]'],
    ['nothing', null, [['', '']], ''],
    ['an empty object', '{}', [['', '']], ''],
  ])('stored trigger conditions of %s become rows and back', (_case, stored, rows, back) => {
    const read = triggerRows(stored);
    expect(read.map((r) => [r.key, r.value])).toEqual(rows);
    expect(triggersText(read)).toBe(back);
  });

  it('trigger rows: named rows make the object, a stored number stays one, blank rows are left out', () => {
    const rows = triggerRows('{"count":3}');
    expect(triggersText([...rows, { ...EMPTY_TRIGGER }, { key: ' host ', value: ' srv01 ', json: false }])).toBe('{"count":3,"host":"srv01"}');
    expect(triggersText([{ key: 'count', value: 'drei', json: true }])).toBe('{"count":"drei"}');
  });
});

describe('inputs sent', () => {
  const vendorForm = {
    name: ' Acme ',
    contact_name: '',
    contact_email: 'a@acme.de',
    contact_phone: '',
    website: '',
    certifications: ', ISO 27001 , ,SOC2',
    assessment_frequency_months: '12',
    compliance_gaps: '',
    notes: '',
  };

  it('a vendor: certifications as one text, empty fields left out of a create and null in an update', () => {
    expect(vendorInput(vendorForm, 'create')).toEqual({
      name: 'Acme',
      contact_email: 'a@acme.de',
      certifications: 'ISO 27001, SOC2',
      assessment_frequency_months: 12,
    });
    const update = vendorInput({ ...vendorForm, certifications: ' , ' }, 'update');
    expect(update).toMatchObject({ certifications: null, contact_name: null, notes: null, assessment_frequency_months: 12 });
  });

  it('a runbook: the action and trigger rows as their JSON texts, empty triggers left out of a create and null in an update', () => {
    const form = {
      name: 'R',
      incident_type: 'ransomware',
      triggers: [{ ...EMPTY_TRIGGER }],
      actions: [{ ...EMPTY_ACTION, type: ' notify ', target: 'admin' }, { ...EMPTY_ACTION }],
    };
    expect(runbookInput(form, 'create')).toEqual({ name: 'R', incident_type: 'ransomware', actions: '[{"type":"notify","target":"admin"}]' });
    expect(runbookInput({ ...form, triggers: [{ key: 'severity', value: 'critical', json: false }] }, 'update')).toEqual({
      name: 'R',
      incident_type: 'ransomware',
      actions: '[{"type":"notify","target":"admin"}]',
      trigger_conditions: '{"severity":"critical"}',
    });
    expect(runbookInput(form, 'update').trigger_conditions).toBeNull();
  });

  it.each([
    ['an array of actions', '[{"type":"notify","target":"admin","delay":5},{"type":"isolate","text":"Host trennen"}]',
      [['notify', 'admin', ''], ['isolate', '', 'Host trennen']], '[{"delay":5,"type":"notify","target":"admin"},{"type":"isolate","text":"Host trennen"}]'],
    ['a plain text', 'notify all', [['', '', 'notify all']], null],
    ['an object', '{"type":"notify"}', [['', '', '{"type":"notify"}']], null],
    ['no actions', '[]', [['', '', '']], '[]'],
  ])('the stored actions of %s become rows and back', (_case, stored, rows, back) => {
    const read = actionRows(stored);
    expect(read.map((a) => [a.type, a.target, a.text])).toEqual(rows);
    if (back !== null) expect(actionsText(read)).toBe(back);
    // A row with a text but no type is not ready; a typed row is.
    expect(actionsReady(read)).toBe(read.some((a) => a.type !== ''));
  });

  it('a business function: tier, minutes and hours as whole numbers, no tenant', () => {
    const input = functionInput(
      {
        name: 'Lohn',
        description: '',
        criticality_tier: '1',
        max_downtime_minutes: '90',
        rto_hours: '8',
        rpo_hours: '2',
        dependencies: '',
        recovery_owner: '',
        recovery_procedure: '',
      },
      'create',
    );
    expect(input).toEqual({ name: 'Lohn', criticality_tier: 1, max_downtime_minutes: 90, rto_hours: 8, rpo_hours: 2 });
    expect(Number.isInteger(input.rto_hours)).toBe(true);
  });

  it('a new problem keeps the resolution and lessons learned the create command does not take', async () => {
    const host = installFakeHost((command, args) =>
      command === 'create_problem' ? { id: 'p1', ...(args.input as object) } : { id: 'p1', ...(args.input as object) },
    );
    await createWholeProblem({ title: 'Ausfall', resolution: 'Neustart', lessons_learned: 'Monitoring' });
    expect(host.commandCalls().map((c) => [c.command, c.args])).toEqual([
      ['create_problem', { input: { title: 'Ausfall', resolution: 'Neustart', lessons_learned: 'Monitoring' } }],
      ['update_problem', { id: 'p1', input: { resolution: 'Neustart', lessons_learned: 'Monitoring' } }],
    ]);
  });
});

describe('read failures', () => {
  it.each([
    ['services', () => <ServiceRegister />, [['error', 'E_DB: kaputt']]],
    ['vendors', () => <VendorRegister />, [['warning', 'E_DB: kaputt']]],
    ['classification', () => <ClassificationRegister />, []],
  ] as const)('%s shows %j', async (_name, view, shown) => {
    installFakeHost((command) => {
      if (command.startsWith('get_')) throw 'E_DB: kaputt';
      return null;
    });
    render(view());
    await waitFor(() => expect(screen.queryByText('Wird geladen...')).toBeNull());
    expect(toasts()).toEqual(shown);
  });
});

describe('registers in the page', () => {
  const problem = {
    id: 'p1',
    tenant_id: null,
    title: 'Mailausfall',
    description: 'Exchange hängt',
    root_cause: null,
    affected_services: null,
    resolution: null,
    resolution_owner: 'Eva',
    status: 'open',
    priority: 'high',
    lessons_learned: null,
    related_ticket_ids: ' T-1 ,T-2,, ',
    created_at: '2026-12-01 10:00:00',
    updated_at: '2026-12-01 10:00:00',
  };

  it('a problem status change in the row sends only the status; expanding lists the tickets as tags', async () => {
    const host = installFakeHost((command) => (command === 'get_problems' ? [problem] : problem));
    render(<ProblemRegister />);
    const row = await screen.findByTestId('register-row');
    fireEvent.change(within(row).getByTestId('problem-status'), { target: { value: 'investigating' } });
    await waitFor(() => expect(host.commandCalls().some((c) => c.command === 'update_problem')).toBe(true));
    expect(host.commandCalls().find((c) => c.command === 'update_problem')?.args).toEqual({ id: 'p1', input: { status: 'investigating' } });
    expect(screen.queryByTestId('register-form')).toBeNull();

    fireEvent.click(within(row).getByTestId('register-expand'));
    expect(screen.getAllByTestId('problem-ticket').map((e) => e.textContent)).toEqual(['T-1', 'T-2']);
  });

  it('a refused save shows the text and keeps the form with what was typed', async () => {
    installFakeHost((command) => {
      if (command === 'get_problems') return [];
      throw 'Titel ist zu lang (max. 1000 Zeichen)';
    });
    render(<ProblemRegister />);
    await screen.findByText('Keine Probleme erfasst');
    fireEvent.click(screen.getByRole('button', { name: 'Problem erfassen' }));
    fireEvent.change(screen.getByPlaceholderText('Titel *'), { target: { value: 'x'.repeat(1001) } });
    fireEvent.click(screen.getByRole('button', { name: 'Speichern' }));
    await waitFor(() => expect(toasts()).toEqual([['warning', 'Titel ist zu lang (max. 1000 Zeichen)']]));
    expect((screen.getByPlaceholderText('Titel *') as HTMLInputElement).value).toHaveLength(1001);
  });

  it('vendor search keeps name or contact matches, ignoring case', async () => {
    const v = (id: string, name: string, contact: string | null) => ({
      id,
      name,
      contact_name: contact,
      contact_email: null,
      contact_phone: null,
      website: null,
      risk_score: 0,
      certifications: null,
      last_audit_date: null,
      next_audit_date: null,
      notes: null,
      assessment_frequency_months: null,
      compliance_gaps: null,
      created_at: '',
      updated_at: '',
    });
    installFakeHost(() => [v('1', 'Acme', 'Erika'), v('2', 'Beta', 'Otto')]);
    render(<VendorRegister />);
    await screen.findAllByTestId('register-row');
    fireEvent.change(screen.getByTestId('register-search'), { target: { value: 'OTT' } });
    expect(screen.getAllByTestId('register-row').map((r) => r.textContent)).toEqual([expect.stringContaining('Beta')]);
    fireEvent.change(screen.getByTestId('register-search'), { target: { value: 'zzz' } });
    expect(screen.getByText('Keine Lieferanten erfasst')).toBeTruthy();
    expect(screen.getByTestId('register-count').textContent).toBe('(2)');
  });
});
