import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { installFakeHost } from '../test-support/fake-host';
import { setUpPanelTests, toasts } from '../test-support/panel';
import { LegalHold } from './LegalHold';

setUpPanelTests({ language: 'de' });

const hold = { id: 'h1', title: 'Klage Müller', hold_reason: 'Anordnung', description: null, entity_type: null, is_active: true, hold_start: '2026-05-10 10:00:00', hold_end: null };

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
    const sent = host.commandCalls().filter((c) => c.command !== 'get_legal_holds');
    expect(sent).toEqual([
      expect.objectContaining({ command: 'search_for_discovery', args: { query: 'vpn', entityTypes: null, dateFrom: '2026-01-01', dateTo: null, tenantId: null } }),
      expect.objectContaining({
        command: 'export_discovery_results',
        args: { title: 'Discovery: vpn', queryParams: 'vpn', entityTypes: null, dateFrom: '2026-01-01', dateTo: null, tenantId: null },
      }),
    ]);
  });
});
