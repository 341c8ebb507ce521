// A business function's linked infrastructure, read from where the links are
// stored: the local back end's answer, and the team server's in server mode.
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { useConnectionStore } from '../lib/connection-store';
import { type FakeTeamServer, leaveServerMode, openFakeSession, startFakeTeamServer } from '../test-support/fake-team';
import { answering, mountPanel, setUpPanelTests, toasts } from '../test-support/panel';
import { FunctionAssets } from './FunctionAssets';
import type { BusinessFunction } from './api';

setUpPanelTests({ language: 'de' });

const fn = { id: 'f1', tenant_id: 't1', name: 'Lohnabrechnung' } as BusinessFunction;
const items = [
  { id: 'i1', tenant_id: 't1', name: 'Lohnserver' },
  { id: 'i2', tenant_id: 't1', name: 'Firewall' },
];
const link = (id: string, assetId: string) => ({ id, asset_type: 'infrastructure', asset_id: assetId, dependency_type: 'required', created_at: '2026-12-18 07:00:00' });
const linked = () => screen.queryAllByTestId('bia-asset').map((e) => e.textContent);
const choices = () => [...within(screen.getByTestId('bia-assets')).getByRole('combobox').querySelectorAll('option')].map((o) => o.textContent);
const linkChosen = async (name: string) => {
  const select = within(screen.getByTestId('bia-assets')).getByRole('combobox') as HTMLSelectElement;
  const option = [...select.options].find((o) => o.textContent === name)!;
  await act(async () => {
    fireEvent.change(select, { target: { value: option.value } });
  });
  await act(async () => {
    fireEvent.click(screen.getByRole('button', { name: 'Verknüpfen' }));
  });
};

describe('a business function’s linked infrastructure', () => {
  it('shows the links the back end answers for the function, by name, and offers only the others', async () => {
    localStorage.clear();
    const host = await mountPanel(<FunctionAssets fn={fn} />, answering({ get_function_assets: [link('l1', 'i1'), { ...link('s1', 'x'), asset_type: 'service' }], get_infrastructure: items }));
    await waitFor(() => expect(linked()).toEqual(['Lohnserver']));
    expect(choices()).toEqual(['Infrastruktur wählen…', 'Firewall']);
    // Nothing read from the trail, nothing kept in the window's storage.
    expect(host.commandCalls().map((c) => c.command).sort()).toEqual(['get_function_assets', 'get_infrastructure']);
    expect(host.commandCalls().find((c) => c.command === 'get_function_assets')?.args).toEqual({ functionId: 'f1' });
    expect(Object.keys(localStorage)).toEqual([]);
  });

  it('reads the links again after a link, and says so when the item was linked meanwhile', async () => {
    let stored = [link('l1', 'i1')];
    const host = await mountPanel(
      <FunctionAssets fn={fn} />,
      answering({
        get_function_assets: () => stored,
        get_infrastructure: items,
        add_function_asset: () => {
          stored = [...stored, link('l2', 'i2')];
          throw 'E_CONFLICT: this asset is already linked to the function';
        },
      }),
    );
    await waitFor(() => expect(linked()).toEqual(['Lohnserver']));
    await linkChosen('Firewall');
    await waitFor(() => expect(linked()).toEqual(['Lohnserver', 'Firewall']));
    expect(toasts()).toEqual([['error', 'Diese Infrastruktur ist mit der Funktion bereits verknüpft.']]);
    expect(host.commandCalls().filter((c) => c.command === 'get_function_assets')).toHaveLength(2);
  });
});

describe('in server mode', () => {
  let fake: FakeTeamServer;
  beforeAll(async () => {
    fake = await startFakeTeamServer();
  });
  afterAll(async () => {
    leaveServerMode();
    await fake.stop();
  });

  it('a link made by a teammate is read back from the team server', async () => {
    // No host bridge: the page's own HTTP reaches the fake.
    await openFakeSession(fake);
    const { serverUrl: url, accessToken } = useConnectionStore.getState();
    const send = (path: string, method: string, body?: unknown) =>
      fetch(url + path, { method, headers: { authorization: `Bearer ${accessToken}`, 'content-type': 'application/json' }, body: body === undefined ? undefined : JSON.stringify(body) });
    const tenant = await (await send('/api/tenants', 'POST', { name: 'Praxis Nord' })).json();
    const item = await (await send(`/api/tenants/${tenant.id}/infrastructure`, 'POST', { name: 'Lohnserver', type: 'server' })).json();
    const made = await (await send('/api/business-functions', 'POST', { name: 'Lohnabrechnung', tenant_id: tenant.id })).json();
    expect((await send(`/api/business-functions/${made.id}/assets`, 'POST', { assetType: 'infrastructure', assetId: item.id })).status).toBe(200);
    expect((await send(`/api/business-functions/${made.id}/assets`, 'POST', { assetType: 'infrastructure', assetId: item.id })).status).toBe(409);

    await act(async () => {
      render(<FunctionAssets fn={{ ...fn, id: made.id, tenant_id: tenant.id }} />);
    });
    await waitFor(() => expect(linked()).toEqual(['Lohnserver']));
  });
});
