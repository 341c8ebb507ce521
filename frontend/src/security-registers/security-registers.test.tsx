import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { installFakeHost } from '../test-support/fake-host';
import { setUpPanelTests, toasts } from '../test-support/panel';
import { LegalHold } from './LegalHold';

setUpPanelTests({ language: 'de' });

const hold = {
  id: 'h1',
  title: 'Klage Müller',
  hold_reason: 'Anordnung',
  description: null,
  entity_type: null,
  entity_id: null,
  tenant_id: null,
  is_active: true,
  hold_start: '2026-05-10 10:00:00',
  hold_end: null,
};

const tenants = [
  { id: 't2', name: 'Zander AG' },
  { id: 't1', name: 'Streit GmbH' },
];
const credentials = [{ id: 'c1', tenant_id: 't1', name: 'Firewall-Admin' }];

/** A host with two tenants, one credential of Streit GmbH and the given holds. */
function holdsHost(holds: unknown[]) {
  return installFakeHost((command, args) => {
    if (command === 'get_legal_holds') return holds;
    if (command === 'get_tenants') return tenants;
    if (command === 'get_credentials') return (args as { tenantId: string }).tenantId === 't1' ? credentials : [];
    if (command === 'create_legal_hold') return { id: 'new' };
    return null;
  });
}

describe('legal hold tab', () => {
  it('warns with the error text of a failed read and keeps the list it showed', async () => {
    let reads = 0;
    installFakeHost((command) => {
      if (command !== 'get_legal_holds') return null;
      reads += 1;
      if (reads > 1) throw 'E_DB: database is locked';
      return [hold];
    });
    render(<LegalHold />);
    await screen.findByText('Klage Müller');
    fireEvent.click(screen.getByRole('checkbox'));
    await waitFor(() => expect(toasts()).toContainEqual(['warning', 'E_DB: database is locked']));
    expect(screen.getByText('Klage Müller')).toBeTruthy();
  });

  it('names the scope of each hold: the vault, a tenant by name, a record with its tenant, or nothing', async () => {
    holdsHost([
      hold,
      { ...hold, id: 'h2', title: 'Mandant', tenant_id: 't1' },
      { ...hold, id: 'h3', title: 'Zugang', entity_type: 'credential', entity_id: 'c1', tenant_id: 't1' },
      { ...hold, id: 'h4', title: 'Alt', entity_type: 'credential' },
    ]);
    render(<LegalHold />);
    await screen.findByText('Zugang Firewall-Admin (Streit GmbH)');
    const scopes = screen.getAllByTestId('legal-hold-scope').map((e) => e.textContent);
    expect(scopes).toEqual(['gesamter Tresor', 'Mandant Streit GmbH', 'Zugang Firewall-Admin (Streit GmbH)', 'hält nichts fest (unvollständiger Bezug)']);
  });

  it.each([
    ['the whole vault', 'Den gesamten Tresor', false, false, { entityType: null, entityId: null, tenantId: null }],
    ['one tenant picked by name', 'Einen Mandanten', true, false, { entityType: null, entityId: null, tenantId: 't1' }],
    ['one record of a tenant', 'Einen Datensatz eines Mandanten', true, true, { entityType: 'credential', entityId: 'c1', tenantId: 't1' }],
  ])('sends a hold on %s', async (_what, scope, pickTenant, pickRecord, sent) => {
    const host = holdsHost([]);
    render(<LegalHold />);
    fireEvent.click(await screen.findByRole('button', { name: 'Legal Hold erstellen' }));
    const form = screen.getByTestId('legal-hold-form');
    fireEvent.change(screen.getByPlaceholderText('Titel *'), { target: { value: 'Klage' } });
    fireEvent.change(screen.getByPlaceholderText('Begründung *'), { target: { value: 'Gericht' } });
    fireEvent.click(screen.getByRole('radio', { name: scope }));
    const submit = () => fireEvent.submit(form);
    if (pickTenant) {
      submit(); // no tenant yet: nothing is sent
      const tenant = screen.getByRole('combobox', { name: /^Mandant \*/ });
      await waitFor(() => expect(screen.getAllByRole('option', { name: 'Streit GmbH' })).toHaveLength(1));
      // Listed by name, in order.
      expect([...tenant.querySelectorAll('option')].map((o) => o.textContent)).toEqual(['Mandant wählen…', 'Streit GmbH', 'Zander AG']);
      fireEvent.change(tenant, { target: { value: 't1' } });
    }
    if (pickRecord) {
      submit(); // no record yet
      expect(screen.getByRole('combobox', { name: /^Art des Datensatzes/ })).toHaveProperty('value', 'credential');
      await screen.findByRole('option', { name: 'Firewall-Admin' });
      fireEvent.change(screen.getByRole('combobox', { name: /^Datensatz \*/ }), { target: { value: 'c1' } });
    }
    submit();
    await waitFor(() => expect(toasts()).toContainEqual(['success', 'Gespeichert']));
    const created = host.commandCalls().filter((c) => c.command === 'create_legal_hold');
    expect(created).toEqual([expect.objectContaining({ args: { title: 'Klage', holdReason: 'Gericht', description: null, ...sent } })]);
  });

  it('searches every type with "Alle Typen" and exports under "Discovery: " and the query', async () => {
    const host = installFakeHost((command) => {
      if (command === 'get_legal_holds') return [];
      if (command === 'search_for_discovery') return { query: 'vpn', total_results: 1, results: [{ entity_type: 'ticket', match_text: 'vpn kaputt' }] };
      return { id: 'x1' };
    });
    render(<LegalHold />);
    fireEvent.click(await screen.findByRole('tab', { name: 'E-Discovery' }));
    fireEvent.change(screen.getByPlaceholderText('Volltextsuche über alle Daten…'), { target: { value: 'vpn' } });
    fireEvent.change(screen.getByLabelText('Von'), { target: { value: '2026-01-01' } });
    fireEvent.keyDown(screen.getByPlaceholderText('Volltextsuche über alle Daten…'), { key: 'Enter' });
    await screen.findByText('1 Treffer gefunden');
    expect(screen.getByText('ticket')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Exportieren' }));
    await waitFor(() => expect(toasts()).toContainEqual(['success', 'Gespeichert']));
    const sent = host.commandCalls().filter((c) => c.command !== 'get_legal_holds' && c.command !== 'get_tenants');
    expect(sent).toEqual([
      expect.objectContaining({ command: 'search_for_discovery', args: { query: 'vpn', entityTypes: null, dateFrom: '2026-01-01', dateTo: null, tenantId: null } }),
      expect.objectContaining({
        command: 'export_discovery_results',
        args: { title: 'Discovery: vpn', queryParams: 'vpn', entityTypes: null, dateFrom: '2026-01-01', dateTo: null, tenantId: null },
      }),
    ]);
  });
});
