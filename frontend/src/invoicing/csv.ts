import type { InvoiceExport } from './api';

// The invoice CSV: a German header line, one line per position, then the
// net, VAT and gross lines. Comma separated, lines ended by a line feed,
// UTF-8 with a byte-order mark so spreadsheet programs read the umlauts.

export const CSV_TYPE = 'text/csv;charset=utf-8';
const BOM = '\uFEFF';

/** A field as CSV: quoted, with its quotes doubled, when it holds a quote, comma or line feed. */
export function csvField(value: string): string {
  return /[",\n]/.test(value) ? `"${value.replace(/"/g, '""')}"` : value;
}

/** A number in plain decimal form with a point (never an exponent). */
export function plainNumber(value: number | null | undefined): string {
  if (value === null || value === undefined || !Number.isFinite(value)) return '';
  const text = String(value);
  if (!/e/i.test(text)) return text;
  return value.toFixed(20).replace(/0+$/, '').replace(/\.$/, '');
}

export function invoiceCsvName(invoiceNumber: string): string {
  return `Rechnung-${invoiceNumber}.csv`;
}

export function buildInvoiceCsv(doc: InvoiceExport): string {
  const lines: string[][] = [['Rechnungsnummer', 'Datum', 'Position', 'Stunden', 'Stundensatz', 'Betrag']];
  for (const p of doc.positions) {
    lines.push([doc.invoice_number, p.date, p.task, plainNumber(p.hours), plainNumber(p.hourly_rate), plainNumber(p.amount)]);
  }
  lines.push(['', '', 'Netto', '', '', plainNumber(doc.net_amount)]);
  lines.push(['', '', `MwSt ${plainNumber(doc.vat_rate ?? 0)}%`, '', '', plainNumber(doc.vat_amount)]);
  lines.push(['', '', 'Brutto', '', '', plainNumber(doc.gross_amount)]);
  return BOM + lines.map((fields) => fields.map(csvField).join(',')).join('\n');
}
