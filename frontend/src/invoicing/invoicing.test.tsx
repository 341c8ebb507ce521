import { act, fireEvent, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import type { HostHandler } from '../test-support/fake-host';
import { mountPanel, setUpPanelTests, toasts } from '../test-support/panel';
import type { InvoiceExport } from './api';
import { buildInvoiceCsv, csvField, plainNumber } from './csv';
import { InvoicingPanel, utcDate, vatRateOf } from './InvoicingPanel';
import { entryDate } from '../time/format';

setUpPanelTests();

const OPEN = [
  { id: 'e1', task: 'Wartung', started_at: '2026-03-01T08:00:00+00:00', duration_seconds: 5400, hourly_rate: 80, amount: 120 },
  { id: 'e2', task: 'Support', started_at: '2026-03-02T08:00:00+00:00', duration_seconds: 1800, hourly_rate: 100, amount: 50 },
];
const INVOICE = {
  id: 'i1',
  tenant_id: 't1',
  tenant_name: 'Muster',
  invoice_number: '2026-0001',
  status: 'draft',
  net_amount: 100,
  vat_rate: 19,
  vat_amount: 19,
  gross_amount: 119,
  currency: 'EUR',
  period_start: null,
  period_end: null,
  external_provider: null,
  external_id: null,
  entry_count: 2,
  created_at: '2026-03-02 23:30:00',
};

const DOC: InvoiceExport = {
  created_at: '2026-03-02 09:30:00',
  currency: 'EUR',
  gross_amount: 26.39,
  invoice_number: '2026-0007',
  net_amount: 26.39,
  period_end: null,
  period_start: null,
  positions: [
    { amount: 26.39, date: '2026-03-01T08:00:00+00:00', hourly_rate: 95, hours: 0.28, task: 'Server "neu", Teil 1' },
    { amount: 0, date: '2026-03-02T08:00:00+00:00', hourly_rate: 0, hours: 1, task: 'plain' },
  ],
  tenant: null,
  vat_amount: 0,
  vat_rate: null,
};

describe('invoice CSV', () => {
  it('starts with a byte-order mark, quotes what needs it and ends with the sums', () => {
    expect(buildInvoiceCsv(DOC)).toBe(
      '\uFEFFRechnungsnummer,Datum,Position,Stunden,Stundensatz,Betrag\n' +
        '2026-0007,2026-03-01T08:00:00+00:00,"Server ""neu"", Teil 1",0.28,95,26.39\n' +
        '2026-0007,2026-03-02T08:00:00+00:00,plain,1,0,0\n' +
        ',,Netto,,,26.39\n' +
        ',,MwSt 0%,,,0\n' +
        ',,Brutto,,,26.39',
    );
  });

  it.each([
    ['a', 'a'],
    ['a,b', '"a,b"'],
    ['zwei\nZeilen', '"zwei\nZeilen"'],
    ['"x"', '"""x"""'],
    ['', ''],
  ])('field %j → %j', (value, csv) => {
    expect(csvField(value)).toBe(csv);
  });

  it('writes numbers without exponents', () => {
    expect(plainNumber(1e-7)).toBe('0.0000001');
    expect(plainNumber(119.97)).toBe('119.97');
    expect(plainNumber(null)).toBe('');
  });
});

describe('invoicing panel', () => {
  const show = (handler: HostHandler) => mountPanel(<InvoicingPanel tenantId="t1" />, handler);

  it('sums the selection and bills it at the field rate, 0 when the field holds no number', async () => {
    let open = OPEN;
    const host = await show((command) => {
      if (command === 'get_unbilled_time_entries') return open;
      if (command === 'get_invoices') return open.length === 0 ? [INVOICE] : [];
      if (command === 'create_invoice') {
        open = [];
        return INVOICE;
      }
      return null;
    });
    expect(screen.getByTestId('invoicing-none').textContent).toBe('Noch keine Rechnungen.');
    expect(screen.getAllByText('1.50 h × 80.00 €').length).toBe(1);
    const button = screen.getByTestId('invoicing-create') as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    await act(async () => {
      fireEvent.click(screen.getByLabelText('Wartung'));
      fireEvent.click(screen.getByLabelText('Support'));
    });
    expect(screen.getByTestId('invoicing-sums').textContent).toBe('Netto: 170.00 € · Brutto: 202.30 €');
    expect(button.textContent).toBe('2 Positionen abrechnen');
    fireEvent.change(screen.getByLabelText('MwSt-Satz'), { target: { value: '' } });
    expect(screen.getByTestId('invoicing-sums').textContent).toBe('Netto: 170.00 € · Brutto: 170.00 €');
    await act(async () => {
      fireEvent.click(button);
    });
    expect(host.commandCalls().find((c) => c.command === 'create_invoice')?.args).toEqual({
      input: { tenant_id: 't1', time_entry_ids: ['e1', 'e2'], vat_rate_override: 0 },
    });
    expect(toasts()).toEqual([['success', 'Rechnung erstellt']]);
    expect(screen.getByTestId('invoicing-open-empty').textContent).toBe('Keine offenen, abrechenbaren Zeiteinträge.');
    expect(screen.getByText('2026-0001')).toBeTruthy();
    expect(screen.getByText('119.00 €')).toBeTruthy();
  });

  it('shows the back end refusal alone and deletes after confirming', async () => {
    const host = await show((command) => {
      if (command === 'get_unbilled_time_entries') return [];
      if (command === 'get_invoices') return [INVOICE];
      if (command === 'export_invoice') throw 'E_NOT_FOUND: invoice not found';
      return null;
    });
    // Stored without a zone, read as UTC: 23:30 UTC on the 2nd.
    expect(screen.getByText(/2 Positionen ·/).textContent).toBe(`2 Positionen · ${entryDate(new Date(Date.UTC(2026, 2, 2, 23, 30)), 'de')}`);
    expect(utcDate(INVOICE.created_at).toISOString()).toBe('2026-03-02T23:30:00.000Z');
    await act(async () => {
      fireEvent.click(screen.getByLabelText('Als CSV exportieren'));
    });
    expect(toasts()).toHaveLength(1);
    expect(toasts()[0][1]).not.toMatch(/^Fehler/);
    await act(async () => {
      fireEvent.click(screen.getByLabelText('Rechnung löschen'));
    });
    expect(screen.getByRole('dialog').textContent).toContain(
      'Die Rechnung wird gelöscht und die enthaltenen Zeiteinträge wieder als offen markiert.',
    );
    await act(async () => {
      fireEvent.click(screen.getByTestId('confirm-dialog-confirm'));
    });
    expect(host.commandCalls().find((c) => c.command === 'delete_invoice')?.args).toEqual({ id: 'i1' });
    expect(toasts().at(-1)).toEqual(['success', 'Rechnung gelöscht']);
  });

  it.each([
    ['19', 19],
    ['7,5', 7.5],
    ['', 0],
    ['abc', 0],
  ])('VAT field %j bills at %d', (text, rate) => {
    expect(vatRateOf(text)).toBe(rate);
  });
});
