import { describe, expect, it } from 'vitest';
import type { ChangeRequest, DrTest } from './api';
import { changeRequestEditor, closedUnpatched, disclosureInput, drTestEditor, EMPTY_DISCLOSURE, lifecycleShown, lifecycleSteps } from './record-rules';

describe('the lifecycle of a vulnerability', () => {
  it.each([
    ['reported', ['verified']],
    ['verified', ['fixing']],
    ['fixing', ['fix_deployed']],
    ['fix_deployed', ['closed']],
    ['closed', []],
    // The back end reads a missing or unknown state as the first one.
    [undefined, ['verified']],
    ['triage', ['verified']],
  ])('offers from %s exactly the next step', (status, steps) => {
    expect(lifecycleSteps(status).map((s) => s.value)).toEqual(steps);
  });

  it('shows an unknown stored state as it stands and no state as reported', () => {
    expect(lifecycleShown('triage')).toEqual({ label: null, raw: 'triage', tone: 'grey' });
    expect(lifecycleShown(null).label).toBe('registerRecords.lifecycle.reported');
  });

  it('marks only a closed vulnerability whose patch is missing', () => {
    expect(closedUnpatched({ lifecycle_status: 'closed', patch_status: 'unpatched' })).toBe(true);
    expect(closedUnpatched({ lifecycle_status: 'closed', patch_status: 'patched' })).toBe(false);
    expect(closedUnpatched({ lifecycle_status: 'fixing', patch_status: 'unpatched' })).toBe(false);
  });

  it('makes a disclosure only with a recipient, the rest null when blank', () => {
    expect(disclosureInput({ ...EMPTY_DISCLOSURE, disclosedTo: '  ' })).toBeNull();
    expect(disclosureInput({ ...EMPTY_DISCLOSURE, disclosedTo: ' CERT-Bund ', publicUrl: 'https://example.org/a' })).toEqual({
      disclosedTo: 'CERT-Bund',
      responseDate: null,
      responseSummary: null,
      publicUrl: 'https://example.org/a',
    });
  });
});

const change: ChangeRequest = {
  id: 'c1',
  tenant_id: null,
  title: 'Firewall tauschen',
  description: null,
  change_type: 'standard',
  risk_level: 'high',
  status: 'approved',
  requester: 'Frau Meier',
  approver: 'Herr Kurz',
  rollback_plan: 'Alte Firewall',
  created_at: '2026-12-01 10:00:00',
};

const drTest: DrTest = {
  id: 'd1',
  tenant_id: null,
  test_type: 'full',
  result: 'pending',
  scheduled_date: '2026-12-20',
  executed_date: null,
  next_test_date: null,
  rto_target_hours: 4,
  rto_achieved_hours: null,
  rpo_target_hours: 1,
  rpo_achieved_hours: null,
  findings: null,
};

describe('register edits send only the changed members', () => {
  it.each([
    ['nothing changed', {}, {}],
    ['the title and the risk', { title: 'Firewall ersetzen', risk_level: 'critical' }, { title: 'Firewall ersetzen', risk_level: 'critical' }],
    ['a text emptied', { rollback_plan: '' }, { rollback_plan: '' }],
    ['an empty text filled', { implementation_date: '2026-12-24' }, { implementation_date: '2026-12-24' }],
  ])('of a change request: %s', (_, edit, sent) => {
    expect(changeRequestEditor.input({ ...changeRequestEditor.form(change), ...edit }, change)).toEqual(sent);
  });

  it.each([
    ['nothing changed', {}, {}],
    ['the result and an achieved time', { result: 'success', rto_achieved_hours: '3', executed_date: '2026-12-20' }, { result: 'success', executed_date: '2026-12-20', rto_achieved_hours: 3 }],
    ['a target changed, another kept', { rpo_target_hours: '2', rto_target_hours: '4' }, { rpo_target_hours: 2 }],
  ])('of a DR test: %s', (_, edit, sent) => {
    expect(drTestEditor.input({ ...drTestEditor.form(drTest), ...edit }, drTest)).toEqual(sent);
  });
});
