import { describe, expect, it } from 'vitest';
import type { AiSystem, CryptoAuditReport } from './api';
import { EMPTY_DECISION, aiSystemEditor, decisionInput } from './ai-records';
import { auditSections, cryptoAuditFileName, cryptoAuditHtml } from './crypto-audit';

const system: AiSystem = {
  id: 'a1',
  name: 'Ticket-Triage',
  purpose: 'Tickets vorsortieren',
  model_type: 'LLM',
  provider: null,
  version: '1.0',
  risk_level: 'medium',
  is_active: true,
  human_oversight_required: true,
};

describe('AI systems and their decisions', () => {
  it.each([
    ['nothing changed', {}, {}],
    ['a text and the risk level', { provider: 'Eigenbetrieb', risk_level: 'high' }, { provider: 'Eigenbetrieb', risk_level: 'high' }],
    ['the flags', { is_active: false, human_oversight_required: true }, { is_active: false }],
    ['a text emptied', { version: ' ' }, { version: '' }],
  ])('an edit sends only the changed members: %s', (_, change, sent) => {
    expect(aiSystemEditor.input({ ...aiSystemEditor.form(system), ...change }, system)).toEqual(sent);
  });

  it.each([
    ['with its confidence in percent', { decisionType: ' triage ', confidence: '87' }, { decisionType: 'triage', confidenceScore: 0.87 }],
    ['with a decimal comma', { decisionType: 'triage', confidence: '87,5' }, { decisionType: 'triage', confidenceScore: 0.875 }],
    ['without a confidence', { decisionType: 'triage', outputSummary: 'Netzwerk' }, { decisionType: 'triage', outputSummary: 'Netzwerk', confidenceScore: null }],
  ])('a decision is logged %s', (_, form, sent) => {
    expect(decisionInput('a1', { ...EMPTY_DECISION, ...form })).toEqual({ aiSystemId: 'a1', inputSummary: null, outputSummary: null, ...sent });
  });

  it.each([
    ['no type', { confidence: '50' }],
    ['a confidence above 100', { decisionType: 'triage', confidence: '120' }],
    ['a confidence that is no number', { decisionType: 'triage', confidence: 'hoch' }],
  ])('a decision with %s is not logged', (_, form) => {
    expect(decisionInput('a1', { ...EMPTY_DECISION, ...form })).toBeNull();
  });
});

const report: CryptoAuditReport = {
  aes256_gcm_count: 29,
  compliance_score: 28,
  encryption_standard: 'AES-256-GCM',
  kdf: '<Argon2id>',
  needs_crypto_review: 100,
  old_passwords_over_365d: 0,
  total_credentials: 100,
};

describe('the cryptography audit', () => {
  it('draws the counts with what needs doing in colour', () => {
    const { score, tone, sections } = auditSections(report);
    expect([score, tone]).toEqual([28, 'red']);
    expect(sections[0].lines.map((l) => [l.key, l.value, l.tone])).toEqual([
      ['total', '100', null],
      ['aes', '29', null],
      ['review', '100', 'orange'],
      ['old', '0', 'green'],
    ]);
  });

  it('writes a page that escapes every value and runs no script', () => {
    const html = cryptoAuditHtml(report, (key) => (key === 'title' ? 'Audit <&>' : key), 'de', new Date(2026, 11, 17, 9, 30));
    expect(html).toContain(`content="default-src 'none'; style-src 'unsafe-inline'"`);
    expect(html).toContain('<title>Audit &lt;&amp;&gt;</title>');
    expect(html).toContain('&lt;Argon2id&gt;');
    expect(html).not.toContain('<Argon2id>');
    expect(html).not.toMatch(/<script/i);
    expect(cryptoAuditFileName('kryptografie-audit', new Date(2026, 0, 5))).toBe('kryptografie-audit-2026-01-05.html');
  });
});
