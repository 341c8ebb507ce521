import { describe, expect, it } from 'vitest';
import { contractForm, contractInput } from './ContractsPanel';

describe('argument shapes', () => {
  it('contract: months as whole numbers, auto_renew always sent', () => {
    expect(contractInput({ ...contractForm(), title: 'Hosting', duration_months: '12', cancellation_months: '3', auto_renew: false }, undefined, 't1')).toStrictEqual({
      tenant_id: 't1',
      title: 'Hosting',
      cost_interval: 'monthly',
      duration_months: 12,
      cancellation_months: 3,
      auto_renew: false,
    });
    const stored = { id: 'k1', tenant_id: 't1', title: 'Hosting', auto_renew: true, provider: 'Hetzner' };
    expect(contractInput({ ...contractForm(stored), provider: '' }, stored)).toStrictEqual({ title: 'Hosting', provider: '', auto_renew: true, cost_interval: 'monthly' });
  });
});
