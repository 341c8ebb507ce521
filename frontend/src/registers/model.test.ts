import { beforeAll, describe, expect, it } from 'vitest';
import { i18n, initI18n } from '../i18n';
import type { ChangeRequest, Vulnerability } from './api';
import {
  ALL,
  EMPTY_DR_TEST_FORM,
  EMPTY_VULNERABILITY_FORM,
  NO_VULNERABILITY_FILTER,
  changeRequestInput,
  drTestInput,
  invalidDrTestHours,
  wholeHours,
  filterChangeRequests,
  filterVulnerabilities,
  recoveryLine,
  vulnerabilityCreateInput,
  vulnerabilityFields,
  vulnerabilityFormOf,
} from './model';
import {
  CHANGE_RISK_LEVELS,
  CHANGE_STATUSES,
  CHANGE_TYPES,
  COMPLIANCE_LEVELS,
  PATCH_STATUSES,
  SEVERITIES,
  TEST_RESULTS,
  TEST_TYPES,
  changeStatusShown,
  changeTypeShown,
  complianceShown,
  riskLevelShown,
  severityShown,
  testResultShown,
  testTypeShown,
  type Shown,
  type ValueEntry,
} from './values';

beforeAll(() => {
  initI18n();
  void i18n.changeLanguage('de');
});

const vuln = (over: Partial<Vulnerability>): Vulnerability => ({
  id: 'v1',
  tenant_id: 't1',
  cve_id: null,
  software_name: 'Tool',
  affected_version: null,
  severity: 'medium',
  cvss_score: null,
  description: null,
  fixed_version: null,
  patch_status: 'unpatched',
  responsible: null,
  remediation_notes: null,
  compliance_requirement: null,
  compliance_level: 'unknown',
  ...over,
});

describe('the vulnerability filter', () => {
  const items = [
    vuln({ id: 'a', cve_id: 'CVE-2024-3094', software_name: 'xz', severity: 'critical', patch_status: 'patched' }),
    vuln({ id: 'b', software_name: 'OpenSSL', description: 'Heartbleed im TLS-Stack', severity: 'high' }),
    vuln({ id: 'c', software_name: 'Exchange', severity: 'critical', patch_status: 'workaround' }),
  ];
  it.each([
    ['a lower-case search finds an upper-case CVE id', { search: 'cve-2024' }, ['a']],
    ['the search looks into the software name, ignoring case', { search: 'openssl' }, ['b']],
    ['and into the description', { search: 'HEARTBLEED' }, ['b']],
    ['an empty search with "all" keeps everything', {}, ['a', 'b', 'c']],
    ['a severity keeps only that one', { severity: 'critical' }, ['a', 'c']],
    ['a patch status keeps only that one', { patchStatus: 'unpatched' }, ['b']],
    ['both choices together', { severity: 'critical', patchStatus: 'workaround' }, ['c']],
    ['search and choice together', { search: 'x', severity: 'high' }, []],
  ])('%s', (_name, filter, ids) => {
    const shown = filterVulnerabilities(items, { ...NO_VULNERABILITY_FILTER, ...filter });
    expect(shown.map((v) => v.id)).toEqual(ids);
  });

  it('the change filter looks into title and description and the status', () => {
    const changes = [
      { id: 'x', title: 'Firewall-Regel', description: null, status: 'approved' },
      { id: 'y', title: 'Patchday', description: 'Neue FIREWALL', status: 'proposed' },
    ] as ChangeRequest[];
    expect(filterChangeRequests(changes, { search: 'firewall', status: ALL }).map((c) => c.id)).toEqual(['x', 'y']);
    expect(filterChangeRequests(changes, { search: 'firewall', status: 'approved' }).map((c) => c.id)).toEqual(['x']);
    expect(filterChangeRequests(changes, { search: '', status: 'rejected' })).toEqual([]);
  });
});

describe('the form inputs', () => {
  it('a new vulnerability carries tenant_id null, the filled fields and the score as a decimal', () => {
    const form = { ...EMPTY_VULNERABILITY_FORM, software_name: ' OpenSSL ', cvss_score: '7.5', cve_id: '  ', responsible: 'Ops' };
    expect(vulnerabilityCreateInput(form, null)).toStrictEqual({
      tenant_id: null,
      software_name: 'OpenSSL',
      severity: 'medium',
      patch_status: 'unpatched',
      cvss_score: 7.5,
      responsible: 'Ops',
    });
  });

  it('an edit leaves every emptied field out, the cleared score included', () => {
    const stored = vuln({ cve_id: 'CVE-1', cvss_score: 9.8, responsible: 'Ops', description: 'alt' });
    const form = vulnerabilityFormOf(stored);
    expect(form.cvss_score).toBe('9.8');
    expect(form.affected_version).toBe('');
    const edited = { ...form, cvss_score: '', responsible: '', description: 'neu' };
    expect(vulnerabilityFields(edited)).toStrictEqual({
      cve_id: 'CVE-1',
      software_name: 'Tool',
      severity: 'medium',
      description: 'neu',
      patch_status: 'unpatched',
      compliance_level: 'unknown',
    });
  });

  it('a change request leaves the empty texts out', () => {
    expect(changeRequestInput({ title: 'Umzug', description: '', change_type: 'emergency', risk_level: 'high', rollback_plan: ' ' }, null))
      .toStrictEqual({ tenant_id: null, title: 'Umzug', change_type: 'emergency', risk_level: 'high' });
  });

  it('a DR test sends the hours as numbers and leaves empty fields out', () => {
    const form = { ...EMPTY_DR_TEST_FORM, scheduled_date: '2026-03-01', rto_target_hours: '4', rto_achieved_hours: '4', rpo_target_hours: '1' };
    expect(drTestInput(form, null)).toStrictEqual({
      tenant_id: null,
      test_type: 'full',
      result: 'pending',
      scheduled_date: '2026-03-01',
      rto_target_hours: 4,
      rto_achieved_hours: 4,
      rpo_target_hours: 1,
    });
    expect(Number.isInteger(drTestInput(form, null).rto_target_hours)).toBe(true);
  });

  it.each([
    ['4', 4],
    [' 12 ', 12],
    ['0', 0],
    ['2147483647', 2147483647],
    ['', null],
    ['0.5', undefined],
    ['4h', undefined],
    ['-1', undefined],
    ['1e3', undefined],
    ['2147483648', undefined],
  ])('hours "%s" read as %s', (text, hours) => {
    expect(wholeHours(text)).toBe(hours);
    const form = { ...EMPTY_DR_TEST_FORM, rpo_achieved_hours: text };
    expect(invalidDrTestHours(form)).toEqual(hours === undefined ? ['rpo_achieved_hours'] : []);
    expect(drTestInput(form, null).rpo_achieved_hours).toBe(hours ?? undefined);
  });
});

describe('the value lists', () => {
  const rows = (list: readonly ValueEntry[]) => list.map((e) => [e.value, i18n.t(e.label), e.tone]);
  it.each([
    ['severity', SEVERITIES, [['critical', 'Kritisch', 'red'], ['high', 'Hoch', 'orange'], ['medium', 'Mittel', 'yellow'], ['low', 'Niedrig', 'green']]],
    [
      'patch status',
      PATCH_STATUSES,
      [['unpatched', 'Nicht gepatcht', 'red'], ['patched', 'Gepatcht', 'green'], ['workaround', 'Workaround', 'yellow'], ['acceptedRisk', 'Akzeptiertes Risiko', 'yellow']],
    ],
    [
      'compliance level',
      COMPLIANCE_LEVELS,
      [['compliant', 'Konform', 'green'], ['non_compliant', 'Nicht konform', 'red'], ['partially_compliant', 'Teilweise konform', 'yellow'], ['unknown', 'Unbekannt', 'grey']],
    ],
    [
      'change status',
      CHANGE_STATUSES,
      [['proposed', 'Vorgeschlagen', 'blue'], ['approved', 'Genehmigt', 'green'], ['rejected', 'Abgelehnt', 'red'], ['implemented', 'Umgesetzt', 'purple']],
    ],
    ['change risk level', CHANGE_RISK_LEVELS, [['low', 'niedrig', 'green'], ['medium', 'mittel', 'yellow'], ['high', 'hoch', 'orange'], ['critical', 'kritisch', 'red']]],
    ['change type', CHANGE_TYPES, [['standard', 'Standard', null], ['emergency', 'Notfall', null]]],
    ['test type', TEST_TYPES, [['full', 'Volltest', null], ['partial', 'Teiltest', null], ['tabletop', 'Planspiel', null]]],
    [
      'test result',
      TEST_RESULTS,
      [['pending', 'Ausstehend', 'blue'], ['success', 'Erfolgreich', 'green'], ['partial_success', 'Teilweise erfolgreich', 'yellow'], ['failed', 'Fehlgeschlagen', 'red']],
    ],
  ])('%s: values, German texts and colours in order', (_name, list, expected) => {
    expect(rows(list)).toEqual(expected);
  });

  const text = (s: Shown | null) => (s === null ? null : [s.label ? i18n.t(s.label) : s.raw, s.tone]);
  it.each([
    ['a change type other than emergency', changeTypeShown('normal'), ['Standard', null]],
    ['a missing change type', changeTypeShown(null), ['Standard', null]],
    ['a test type other than full and partial', testTypeShown('simulation'), ['Planspiel', null]],
    ['an unknown result, in grey', testResultShown('aborted'), ['Ausstehend', 'grey']],
    ['no result, in grey', testResultShown(null), ['Ausstehend', 'grey']],
    ['an unlisted compliance level', complianceShown('audit'), ['Unbekannt', 'grey']],
    ['an empty compliance level', complianceShown(''), null],
    ['an unlisted severity as it stands', severityShown('severe'), ['severe', 'grey']],
    ['an unlisted change status as it stands', changeStatusShown('draft'), ['draft', 'grey']],
    ['an unlisted risk level as it stands', riskLevelShown('extreme'), ['extreme', 'grey']],
  ])('%s', (_name, shown, expected) => {
    expect(text(shown)).toEqual(expected);
  });
});

describe('the RTO/RPO line', () => {
  it.each([
    [4, 4, '4h / 4h', true],
    [5, 4, '5h / 4h', false],
    [4.5, 4, '4.5h / 4h', false],
    [null, 1, '-h / 1h', false],
    [0, 0, '0h / 0h', true],
  ])('achieved %s against target %s reads %s, met %s', (achieved, target, text, met) => {
    expect(recoveryLine(achieved, target)).toEqual({ text, met });
  });

  it('is not drawn without a target', () => {
    expect(recoveryLine(4, null)).toBeNull();
  });
});
