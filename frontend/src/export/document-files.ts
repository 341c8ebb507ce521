import { formatDateTime } from '../lib/times';
import type { ExportDocument, ExportRow } from './api';

// The files the page makes itself from an export document: CSV, a workbook
// and a PDF of tables. Only the sections count here (members holding a
// non-empty list of row objects), in the document's order; the columns of a
// section are the member names of its first row. The workbook and PDF writers
// are large, so they are loaded only when their format is chosen.

export interface ExportSection {
  key: string;
  columns: string[];
  rows: ExportRow[];
}

const isRow = (value: unknown): value is ExportRow =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

export function exportSections(doc: ExportDocument): ExportSection[] {
  const sections: ExportSection[] = [];
  for (const [key, value] of Object.entries(doc)) {
    if (!Array.isArray(value) || value.length === 0 || !value.every(isRow)) continue;
    sections.push({ key, columns: Object.keys(value[0]), rows: value });
  }
  return sections;
}

/** A value as table text: null or missing empty, objects as JSON. */
export function cellText(value: unknown): string {
  if (value === null || value === undefined) return '';
  if (typeof value === 'object') return JSON.stringify(value);
  return String(value);
}

function csvField(value: unknown): string {
  const text = cellText(value);
  return /[",\n]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

function sectionCsv(section: ExportSection): string {
  const lines = [section.columns.map(csvField).join(',')];
  for (const row of section.rows) lines.push(section.columns.map((c) => csvField(row[c])).join(','));
  return lines.join('\n');
}

/** Every section as "# key", its CSV and an empty line; empty when there is none. */
export function buildCsv(doc: ExportDocument): string {
  return exportSections(doc)
    .map((s) => `# ${s.key}\n${sectionCsv(s)}\n`)
    .join('\n');
}

/** The longest worksheet name a workbook admits. */
export const SHEET_NAME_LIMIT = 31;

function sheetValue(value: unknown): string | number | boolean | null {
  if (value === null || value === undefined) return null;
  if (typeof value === 'number' || typeof value === 'boolean' || typeof value === 'string') return value;
  return JSON.stringify(value);
}

/** An XLSX file: one worksheet per section, header row of the column names. */
export async function buildWorkbook(doc: ExportDocument): Promise<Uint8Array> {
  const { default: ExcelJS } = await import('exceljs');
  const workbook = new ExcelJS.Workbook();
  for (const section of exportSections(doc)) {
    const sheet = workbook.addWorksheet(section.key.slice(0, SHEET_NAME_LIMIT));
    sheet.columns = section.columns.map((c) => ({ header: c, key: c, width: 20 }));
    for (const row of section.rows) {
      sheet.addRow(Object.fromEntries(section.columns.map((c) => [c, sheetValue(row[c])])));
    }
  }
  return new Uint8Array(await workbook.xlsx.writeBuffer());
}

/** An A4 PDF: a title line, the time, then one table per section. */
export async function buildPdf(doc: ExportDocument, scope: string, now: Date = new Date()): Promise<Uint8Array> {
  const [{ jsPDF }, { autoTable }] = await Promise.all([import('jspdf'), import('jspdf-autotable')]);
  const pdf = new jsPDF({ orientation: 'portrait', unit: 'mm', format: 'a4' });
  pdf.setFontSize(16);
  pdf.text(`BRISEL Export – ${scope}`, 14, 20);
  pdf.setFontSize(10);
  pdf.text(formatDateTime(now), 14, 28);
  let y = 35;
  for (const section of exportSections(doc)) {
    if (y > 260) {
      pdf.addPage();
      y = 20;
    }
    pdf.setFontSize(12);
    pdf.text(section.key, 14, y);
    y += 5;
    autoTable(pdf, {
      startY: y,
      head: [section.columns],
      body: section.rows.map((row) => section.columns.map((c) => cellText(row[c]))),
      theme: 'grid',
      styles: { fontSize: 7, cellPadding: 1 },
      headStyles: { fillColor: [74, 144, 226] },
      margin: { left: 14, right: 14 },
    });
    const end = (pdf as unknown as { lastAutoTable?: { finalY?: number } }).lastAutoTable?.finalY;
    y = end === undefined ? y + 30 : end + 10;
  }
  return new Uint8Array(pdf.output('arraybuffer'));
}

/**
 * "brisel-export-" + the tenant name (or "alle") + the UTC date + the
 * extension. A path separator in the name would make the save dialog read a
 * folder, so it becomes "_"; the rest of the name stays as it is.
 */
export function exportFileName(tenantName: string | undefined, extension: string, now: Date = new Date()): string {
  const scope = tenantName === undefined ? 'alle' : tenantName.replace(/[/\\]/g, '_');
  return `brisel-export-${scope}-${now.toISOString().slice(0, 10)}.${extension}`;
}
