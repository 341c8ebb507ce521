import { afterEach, describe, expect, it } from 'vitest';
import { installFakeHost, removeFakeHost } from '../test-support/fake-host';
import { getVulnerabilities } from './api';

afterEach(removeFakeHost);

describe('getVulnerabilities on the local back end', () => {
  it.each([[null], [undefined], ['']])('answers [] for the tenant %j and sends nothing', async (tenant) => {
    const host = installFakeHost(() => [{ id: 'v1' }]);
    await expect(getVulnerabilities(tenant as string | null)).resolves.toEqual([]);
    expect(host.calls).toEqual([]);
  });

  it('asks for one tenant with tenantId', async () => {
    const host = installFakeHost(() => [{ id: 'v1' }]);
    await expect(getVulnerabilities('t1')).resolves.toEqual([{ id: 'v1' }]);
    expect(host.calls.map((c) => [c.command, c.argsJson])).toEqual([['get_vulnerabilities', '{"tenantId":"t1"}']]);
  });
});
