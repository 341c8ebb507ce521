import { describe, expect, it } from 'vitest';
import {
  aiRiskTone,
  appSecurityCards,
  confidenceTone,
  discoveryType,
  governanceCards,
  levelTone,
  packageText,
  scoreTone,
  wholeNumber,
  wholePercent,
} from './security-view';

describe('tones', () => {
  it.each([
    ['critical', 'red'],
    ['high', 'orange'],
    ['medium', 'yellow'],
    ['low', 'green'],
    ['minimal', 'grey'],
    ['unbekannt', 'green'],
    [null, 'green'],
  ])('level %s is %s', (level, tone) => {
    expect(levelTone(level)).toBe(tone);
  });

  it.each([
    [3, 5, 'red'],
    [3, 3, 'orange'],
    [2, 2, 'yellow'],
    [1, 3, 'green'],
  ])('AI risk %i × %i is %s', (p, i, tone) => {
    expect(aiRiskTone(p, i)).toBe(tone);
  });

  it.each([
    [0.8, 'green', '80 %'],
    [0.6, 'yellow', '60 %'],
    [0.5, 'yellow', '50 %'],
    [0.49, 'red', '49 %'],
  ])('confidence %d is %s and shown as %s', (c, tone, text) => {
    expect(confidenceTone(c)).toBe(tone);
    expect(wholePercent(c)).toBe(text);
  });

  it.each([
    [100, 'green'],
    [80, 'green'],
    [79, 'yellow'],
    [60, 'yellow'],
    [40, 'orange'],
    [39, 'red'],
  ])('security score %i is %s', (score, tone) => {
    expect(scoreTone(score)).toBe(tone);
  });
});

describe('summary mapping', () => {
  it.each([
    [
      'the back end names',
      { total_systems: 2, active_systems: 1, high_risk_systems: 1, override_rate_percent: 12.5, total_decisions: 8, average_confidence: 0.6, systems_needing_review: 2 },
      { totalSystems: 2, activeSystems: 1, highRisk: 1, overrideRate: '12.5 %', totalDecisions: 8, averageConfidence: 0.6, needsReview: 2 },
    ],
    [
      'the older names as fractions',
      { total_systems: 2, active_systems: 2, high_risk_count: 3, override_rate: 0.125, total_decisions: 8, avg_confidence: 0.9, needs_review: 1 },
      { totalSystems: 2, activeSystems: 2, highRisk: 3, overrideRate: '12.5 %', totalDecisions: 8, averageConfidence: 0.9, needsReview: 1 },
    ],
    [
      'the back end names before the older ones',
      { high_risk_systems: 0, high_risk_count: 4, override_rate_percent: 0, override_rate: 0.5, average_confidence: null, avg_confidence: 0.7 },
      { totalSystems: 0, activeSystems: 0, highRisk: 0, overrideRate: '0.0 %', totalDecisions: 0, averageConfidence: 0.7, needsReview: 0 },
    ],
    [
      'an empty vault',
      { total_systems: 0, active_systems: 0, high_risk_systems: 0, override_rate_percent: 0, total_decisions: 0, average_confidence: null, systems_needing_review: 0 },
      { totalSystems: 0, activeSystems: 0, highRisk: 0, overrideRate: '0.0 %', totalDecisions: 0, averageConfidence: null, needsReview: 0 },
    ],
  ])('governance cards from %s', (_case, summary, cards) => {
    expect(governanceCards(summary)).toEqual(cards);
  });

  it.each([
    [
      'the back end names',
      { security_score: 85, open_vulnerabilities: { total: 2, critical: 0, high: 1, medium: 1, low: 0 }, latest_review_date: '2026-03-01', next_review_due: null },
      { score: 85, openVulnerabilities: 2, latestReview: '2026-03-01', nextReview: null },
    ],
    [
      'the older names',
      { score: 40, open_vulnerabilities: 3, latest_review: '2026-01-01', next_review: '2026-07-01' },
      { score: 40, openVulnerabilities: 3, latestReview: '2026-01-01', nextReview: '2026-07-01' },
    ],
    ['an empty vault', { security_score: 100, open_vulnerabilities: { total: 0 }, latest_review_date: null, next_review_due: null }, { score: 100, openVulnerabilities: 0, latestReview: null, nextReview: null }],
  ])('application security cards from %s', (_case, summary, cards) => {
    expect(appSecurityCards(summary)).toEqual(cards);
  });
});

describe('form and row helpers', () => {
  it.each([
    ['', 60, 60],
    ['abc', 60, 60],
    ['15', 60, 15],
    ['7.9', 60, 7],
  ])('whole number of %j with fallback %i is %i', (text, fallback, n) => {
    expect(wholeNumber(text, fallback)).toBe(n);
  });

  it('refuses a number outside the accepted range', () => {
    expect(wholeNumber('0', 3, (n) => n >= 1 && n <= 5)).toBe(3);
    expect(wholeNumber('5', 3, (n) => n >= 1 && n <= 5)).toBe(5);
  });

  it.each([
    ['lodash', '4.17.0', 'npm', 'lodash@4.17.0 (npm)'],
    ['lodash', null, 'npm', 'lodash (npm)'],
    ['lodash', null, null, 'lodash'],
  ])('package %s %s %s is shown as %s', (name, version, ecosystem, text) => {
    expect(packageText(name, version, ecosystem, ecosystem ?? '')).toBe(text);
  });

  it.each([
    [{ type: 'ticket', entity_type: 'x' }, 'ticket'],
    [{ entity_type: 'credential' }, 'credential'],
    [{}, '-'],
  ])('discovery hit %j has type %s', (hit, type) => {
    expect(discoveryType(hit)).toBe(type);
  });
});
