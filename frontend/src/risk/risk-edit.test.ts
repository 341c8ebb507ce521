import { describe, expect, it } from 'vitest';
import type { BackupSolution, RiskAssessment } from './api';
import { backupEditor, changedMembers, riskEditor } from './risk-edit';

const risk: RiskAssessment = {
  id: 'r1',
  tenant_id: 't1',
  category: 'cyber',
  risk_name: 'Phishing',
  description: null,
  probability: 4,
  impact: 3,
  severity: 12,
  level: 'orange',
  mitigation: 'Schulung',
  status: 'open',
  responsible: 'Frau Meier',
  review_date: null,
};

const backup: BackupSolution = {
  id: 'b1',
  name: 'Backup - NAS',
  type: 'backup',
  provider: 'Veeam',
  schedule: 'daily',
  retention_days: 30,
  rpo_hours: 24,
  rto_hours: null,
  is_overdue: false,
  integrity_check_status: null,
};

describe('the risk panel edits', () => {
  it.each([
    ['nothing changed', {}, {}],
    ['one text changed', { risk_name: ' Spear-Phishing ' }, { risk_name: 'Spear-Phishing' }],
    ['a text emptied', { responsible: '  ' }, { responsible: '' }],
    ['an empty text filled', { description: 'Mails mit Links' }, { description: 'Mails mit Links' }],
    ['the scale and the status', { impact: 5, status: 'mitigated', probability: 4 }, { status: 'mitigated', impact: 5 }],
    ['blanks around a kept text', { mitigation: ' Schulung ' }, {}],
  ])('send only the changed members of a risk: %s', (_, change, sent) => {
    const form = { ...riskEditor.form(risk), ...change };
    expect(riskEditor.input(form, risk)).toEqual(sent);
  });

  it('fill the risk form from the stored record and create with the tenant', () => {
    const form = riskEditor.form(risk);
    expect(form).toMatchObject({ risk_name: 'Phishing', description: '', review_date: '', status: 'open', probability: 4 });
    expect(riskEditor.input({ ...riskEditor.form(), risk_name: 'Brand' }, undefined, 't1')).toEqual({
      tenant_id: 't1',
      category: 'security',
      risk_name: 'Brand',
      probability: 3,
      impact: 3,
    });
    expect(riskEditor.required({ ...form, risk_name: ' ' })).toBe(false);
  });

  it.each([
    ['nothing changed', {}, {}],
    ['provider and schedule', { provider: 'Acronis', schedule: 'weekly' }, { provider: 'Acronis', schedule: 'weekly' }],
    ['a count changed and one filled', { rpo_hours: '12', rto_hours: '4' }, { rpo_hours: 12, rto_hours: 4 }],
    ['an integrity state chosen', { integrity_check_status: 'passed' }, { integrity_check_status: 'passed' }],
  ])('send only the changed members of a backup solution: %s', (_, change, sent) => {
    const form = { ...backupEditor.form(backup), ...change };
    expect(backupEditor.input(form, backup)).toEqual(sent);
  });

  it.each([
    ['a JSON list', '["risk_name","mitigation"]', ['risk_name', 'mitigation']],
    ['a comma list', 'name, notes', ['name', 'notes']],
    ['the restore mark', 'pre_restore', ['pre_restore']],
    ['nothing', null, []],
  ])('read the changed members of a version from %s', (_, text, members) => {
    expect(changedMembers({ changed_fields: text })).toEqual(members);
  });
});
