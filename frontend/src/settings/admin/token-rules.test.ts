import { describe, expect, it } from 'vitest';
import { toggleScope, tokenFormComplete, tokenValidityDays } from './token-rules';

describe('tokenValidityDays', () => {
  it.each([
    ['400', 365],
    ['0', 90],
    ['', 90],
    ['  ', 90],
    ['7', 7],
    ['365', 365],
    ['1', 1],
    ['-5', 1],
    ['12.9', 12],
    ['abc', 90],
  ])('%j → %i', (typed, days) => {
    expect(tokenValidityDays(typed)).toBe(days);
  });
});

describe('tokenFormComplete', () => {
  it.each<[string, string[], number, boolean]>([
    ['claude-desktop', ['read:tenants'], 90, true],
    ['   ', ['read:tenants'], 90, false],
    ['ci', [], 90, false],
    ['ci', ['read:tenants'], 0, false],
    ['ci', ['read:tenants'], 366, false],
    ['ci', ['read:tenants'], 1.5, false],
  ])('%j %j %d → %s', (name, scopes, days, complete) => {
    expect(tokenFormComplete(name, scopes, days)).toBe(complete);
  });
});

it('keeps scopes in the order they were ticked', () => {
  let scopes = toggleScope(['read:tenants'], 'write:tickets');
  scopes = toggleScope(scopes, 'read:risks');
  scopes = toggleScope(scopes, 'read:tenants');
  scopes = toggleScope(scopes, 'read:tenants');
  expect(scopes).toStrictEqual(['write:tickets', 'read:risks', 'read:tenants']);
});
