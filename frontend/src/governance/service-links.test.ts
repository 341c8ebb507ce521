import { describe, expect, it } from 'vitest';
import type { Service, ServiceDependency } from './api';
import { cascadeRows, dependencyChoices, splitDependencies } from './dependencies';
import { assessmentInput, scoreCalculation, ASSESSMENT_FORM } from './vendor-assessments';

const service = (id: string, name: string): Service => ({ id, name, description: null, owner: null, criticality: 'standard', status: 'active', created_at: '', updated_at: '' });
const edge = (id: string, from: string, to: string): ServiceDependency => ({
  id,
  service_id: from,
  depends_on_service_id: to,
  dependency_type: 'required',
  description: null,
  created_at: '',
  service_name: from,
  depends_on_name: to,
});

describe('service dependencies', () => {
  it('split the edges of a service into those it depends on and those depending on it', () => {
    const edges = [edge('e1', 'mail', 'dns'), edge('e2', 'web', 'mail'), edge('e3', 'mail', 'storage')];
    const { dependsOn, dependents } = splitDependencies(edges, 'mail');
    expect(dependsOn.map((e) => e.id)).toEqual(['e1', 'e3']);
    expect(dependents.map((e) => e.id)).toEqual(['e2']);
  });

  it('never offer a service as its own dependency', () => {
    const all = [service('b', 'Web'), service('a', 'Mail'), service('c', 'DNS')];
    expect(dependencyChoices(all, 'a').map((s) => s.name)).toEqual(['DNS', 'Web']);
  });

  it('keep the breadth-first order of the outage walk and number it', () => {
    const impact = {
      source_service_id: 'dns',
      source_service_name: 'DNS',
      total_affected: 3,
      affected_services: [
        { id: 'mail', name: 'Mail', criticality: 'standard' },
        { id: 'vpn', name: 'VPN', criticality: 'critical' },
        { id: 'web', name: 'Web', criticality: 'important' },
      ],
    };
    expect(cascadeRows(impact).map((s) => [s.position, s.id])).toEqual([
      [1, 'mail'],
      [2, 'vpn'],
      [3, 'web'],
    ]);
    expect(cascadeRows(null)).toEqual([]);
  });
});

describe('vendor assessments', () => {
  it.each([
    ['complete', { category: ' Datenschutz ', score: '75', maxScore: '100', assessor: 'Herr Kurz' }, { category: 'Datenschutz', score: 75, maxScore: 100, assessor: 'Herr Kurz', evidence: null, nextAssessmentDate: null }],
    ['without a maximum', { category: 'IT', score: '3', maxScore: '' }, { category: 'IT', score: 3, maxScore: null, assessor: null, evidence: null, nextAssessmentDate: null }],
    ['without a category', { category: ' ', score: '3' }, null],
    ['without points', { category: 'IT', score: '' }, null],
    ['with a fraction', { category: 'IT', score: '2.5' }, null],
    ['with negative points', { category: 'IT', score: '-1' }, null],
  ])('make the input of a new assessment: %s', (_, change, input) => {
    expect(assessmentInput({ ...ASSESSMENT_FORM, ...change })).toEqual(input);
  });

  it('show the calculation in the answer order, its average and the score', () => {
    const answer = {
      avg_assessment_percent: 63,
      category_scores: { Datenschutz: { max_score: 100, percent: 75.0, score: 75 }, IT: { max_score: 10, percent: 50.0, score: 5 } },
      risk_score: 37,
      total_categories: 2,
      vendor_id: 'v1',
    };
    expect(scoreCalculation(answer)).toEqual({
      lines: [
        { category: 'Datenschutz', score: 75, maxScore: 100, percent: 75 },
        { category: 'IT', score: 5, maxScore: 10, percent: 50 },
      ],
      average: 63,
      riskScore: 37,
    });
    expect(scoreCalculation({ category_scores: {}, risk_score: 0, total_categories: 0, vendor_id: 'v1' })).toEqual({ lines: [], average: null, riskScore: 0 });
  });
});
