import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { useTenantStore } from '../lib/tenant-store';
import { useToastStore } from '../lib/toast';
import { installFakeHost } from '../test-support/fake-host';
import { setUpPanelTests } from '../test-support/panel';
import { buildCsv, buildPdf, buildWorkbook, exportFileName, exportSections } from './document-files';
import { ExportDialog, buildExportOptions, exportPasswordProblem } from './ExportDialog';
import { buildTenantReport, reportCost, reportFileName, type TenantReportInput } from './report';

setUpPanelTests({ quietErrors: true });

const toasts = () => useToastStore.getState().toasts.map((t) => t.message);

describe('export sections and CSV', () => {
  it('takes only non-empty lists of row objects, columns from the first row', () => {
    const doc = {
      tenants: [{ id: 't1', name: 'A' }],
      credentials: [],
      licenses: [{ id: 'l1', cost: 5 }, { id: 'l2', extra: 1 }],
      version: '1',
      list: [1, 2],
    };
    expect(exportSections(doc).map((s) => [s.key, s.columns])).toEqual([
      ['tenants', ['id', 'name']],
      ['licenses', ['id', 'cost']],
    ]);
  });

  it.each([
    ['plain', 'abc', 'abc'],
    ['comma', 'a,b', '"a,b"'],
    ['double quote', 'sag "hi"', '"sag ""hi"""'],
    ['line feed', 'a\nb', '"a\nb"'],
    ['lone carriage return', 'a\rb', 'a\rb'],
    ['null', null, ''],
    ['number', 12.5, '12.5'],
    ['boolean', false, 'false'],
  ])('writes a %s value as %j', (_case, value, field) => {
    expect(buildCsv({ rows: [{ v: value }] })).toBe(`# rows\nv\n${field}\n`);
  });

  it('joins sections with an empty line, leaves missing members empty, and is empty without sections', () => {
    const doc = { a: [{ x: 1, y: 2 }, { x: 3 }], b: [{ z: 'q' }], c: [] };
    expect(buildCsv(doc)).toBe('# a\nx,y\n1,2\n3,\n\n# b\nz\nq\n');
    expect(buildCsv({ tenants: [], credentials: [] })).toBe('');
  });
});

describe('workbook and PDF', () => {
  const sheets = async (bytes: Uint8Array) => {
    const { default: ExcelJS } = await import('exceljs');
    const book = new ExcelJS.Workbook();
    await book.xlsx.load(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer);
    return book.worksheets;
  };

  it('writes one sheet per section, its name cut to 31 characters, header and values by column', async () => {
    const long = 'a_section_key_that_is_longer_than_31';
    const bytes = await buildWorkbook({ [long]: [{ n: 'x', c: 2 }, { c: 3 }], empty: [] });
    expect(String.fromCharCode(bytes[0], bytes[1])).toBe('PK');
    const [sheet, ...rest] = await sheets(bytes);
    expect(rest).toHaveLength(0);
    expect(sheet.name).toBe(long.slice(0, 31));
    expect(sheet.getRow(1).values).toEqual([undefined, 'n', 'c']);
    expect(sheet.getRow(2).values).toEqual([undefined, 'x', 2]);
    expect(sheet.getRow(3).getCell(2).value).toBe(3);
    expect(sheet.getRow(3).getCell(1).value).toBeNull();
  });

  it('writes a workbook without a sheet when no section has rows', async () => {
    const bytes = await buildWorkbook({ tenants: [] });
    expect(String.fromCharCode(bytes[0], bytes[1])).toBe('PK');
  });

  it('writes a PDF', async () => {
    const rows = Array.from({ length: 120 }, (_, i) => ({ id: `r${i}`, name: `Zeile ${i}`, note: null }));
    const bytes = await buildPdf({ tenants: rows, licenses: [{ id: 'l1' }] }, 'Alle Mandanten', new Date(2026, 0, 2, 3, 4));
    expect(new TextDecoder().decode(bytes.slice(0, 4))).toBe('%PDF');
  });
});

describe('file names', () => {
  const day = new Date(Date.UTC(2026, 2, 31, 23, 30));
  it.each([
    [undefined, 'json', 'brisel-export-alle-2026-03-31.json'],
    ['Müller AG', 'xlsx', 'brisel-export-Müller AG-2026-03-31.xlsx'],
    ['A/B\\C', 'pdf', 'brisel-export-A_B_C-2026-03-31.pdf'],
  ])('exports of %j as .%s are offered as %s', (name, ext, file) => {
    expect(exportFileName(name, ext, day)).toBe(file);
  });

  it.each([
    ['A/B GmbH', 'A_B_GmbH-report.html'],
    ['Müller & Söhne', 'M_ller_S_hne-report.html'],
    ['x.y_z-1', 'x.y_z-1-report.html'],
    [undefined, 'mandant-report.html'],
    ['', 'mandant-report.html'],
  ])('the report of %j is offered as %s', (name, file) => {
    expect(reportFileName(name)).toBe(file);
  });
});

describe('tenant report', () => {
  const now = new Date(2026, 5, 15, 10, 0);
  // A stored time: UTC without a zone.
  const stored = (ms: number) => new Date(ms).toISOString().replace('T', ' ').slice(0, 19);
  const input = (over: Partial<TenantReportInput> = {}): TenantReportInput => ({
    tenant: { id: 't1', name: 'A <b>&</b> Co', contact_email: 'it@a.example', contact_phone: null },
    credentials: [
      { id: 'c1', tenant_id: 't1', name: '<script>alert(1)</script>', host: 'srv', password_changed_at: stored(now.getTime() - 10 * 86_400_000 - 3_600_000) },
    ],
    licenses: [
      { id: 'l1', tenant_id: 't1', software_name: 'Office', cost: 0, status: 'expired', expires_at: '2026-01-31' },
      { id: 'l2', tenant_id: 't1', software_name: 'AV', cost: 12.5, status: 'red' },
      { id: 'l3', tenant_id: 't1', software_name: 'VPN', status: 'green' },
    ],
    contracts: [],
    infrastructure: [{ id: 'i1', tenant_id: 't1', name: 'NAS', provider: 'Syn"ology' }],
    risk: { overall_score: 6.25, total_risks: 4, critical_count: 1, high_count: 0, medium_count: 0, low_count: 0, backup_coverage_percent: 50, auto_risks: [], unprotected_infra: [] },
    now,
    ...over,
  });

  it('escapes every value and carries no script', () => {
    const html = buildTenantReport(input());
    expect(html).not.toMatch(/<script/i);
    expect(html).toContain('&lt;script&gt;alert(1)&lt;/script&gt;');
    expect(html).toContain('<title>BRISEL Report: A &lt;b&gt;&amp;&lt;/b&gt; Co</title>');
    expect(html).toContain('Syn&quot;ology');
    expect(html).toContain("default-src 'none'");
  });

  it('shows the sections with content and their values', () => {
    const html = buildTenantReport(input());
    expect(html).toContain('Report erstellt: 15.06.2026 10:00 | it@a.example</div>');
    expect(html).toContain('6.3 / 10');
    expect(html).toContain('color:#f97316');
    expect(html).toContain('50%');
    expect(html).toContain('Zugänge (1)');
    expect(html).toContain('<td>srv</td>');
    expect(html).toContain('10 Tage');
    expect(html).toContain('Lizenzen (3)');
    expect(html).toContain('<td>31.01.2026</td>');
    expect(html).toContain('<span class="badge red">expired</span>');
    expect(html).toContain('<span class="badge yellow">red</span>');
    expect(html).toContain('<span class="badge green">green</span>');
    expect(html).toContain('12.50 CHF');
    expect(html).not.toContain('Verträge');
    expect(html).toContain('Infrastruktur (1)');
  });

  it('leaves the risk section out without a dashboard', () => {
    const html = buildTenantReport(input({ risk: null }));
    expect(html).not.toContain('Risikoanalyse');
    expect(html).toContain('Zugänge (1)');
  });

  it.each([
    [0, '-'],
    [null, '-'],
    [undefined, '-'],
    [99, '99.00 CHF'],
  ])('shows a cost of %j as %s', (cost, shown) => {
    expect(reportCost(cost)).toBe(shown);
  });
});

describe('export dialog', () => {
  const doc = { tenants: [{ id: 't1', name: 'A/B GmbH' }], credentials: [] };

  function open(
    handler: (c: string, a: Record<string, unknown>) => unknown,
    props: { tenantId?: string; tenantName?: string } = { tenantId: 't1', tenantName: 'A/B GmbH' },
  ) {
    const host = installFakeHost(handler);
    const onClose = vi.fn();
    render(<ExportDialog {...props} onClose={onClose} />);
    return { host, onClose };
  }

  it('sends the chosen options; every tenant has no tenant_id', () => {
    const on = { credentials: true, licenses: false, contracts: true, infrastructure: true, documents: false, time_entries: true };
    expect(buildExportOptions(undefined, on, 'none')).toStrictEqual({
      include_credentials: true,
      include_licenses: false,
      include_contracts: true,
      include_infrastructure: true,
      include_documents: false,
      include_time_entries: true,
      passwords_mode: 'none',
    });
    expect(buildExportOptions('', on, 'masked').tenant_id).toBe('');
  });

  it('names everything the file will hold, the infrastructure with its connections, risks and backups', () => {
    open(() => null);
    const contents = () => screen.getByTestId('export-contents').textContent;
    expect(contents()).toBe(
      'Die Datei enthält: Mandanten, Zugangsdaten, Lizenzen, Verträge, Infrastruktur, Zeiterfassung, Risikobewertungen, Backup-Lösungen, Infrastruktur-Verbindungen, Wissensdatenbank.',
    );
    fireEvent.click(screen.getByLabelText('Infrastruktur'));
    fireEvent.click(screen.getByLabelText('Zugangsdaten'));
    expect(contents()).toBe('Die Datei enthält: Mandanten, Lizenzen, Verträge, Zeiterfassung, Wissensdatenbank.');
  });

  it.each([
    ['', '', null],
    ['elf Zeichen', '', 'tooShort'],
    ['zwölf Zeiche', 'zwölf Zeiche', null],
    ['zwölf Zeiche', 'zwölf', 'mismatch'],
    ['ääääää', 'ääääää', 'tooShort'],
  ])('the password %j repeated %j gives %j', (password, repeat, problem) => {
    expect(exportPasswordProblem(password, repeat)).toBe(problem);
  });

  it('writes the JSON export to the chosen path and closes; a cancelled save writes nothing and stays', async () => {
    let answer: string | null = null;
    const { host, onClose } = open((command) => {
      if (command === 'export_data') return doc;
      if (command === 'plugin:dialog|save') return answer;
      return null;
    });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'JSON' })));
    expect(onClose).not.toHaveBeenCalled();
    expect(host.calls.map((c) => c.command)).not.toContain('plugin:fs|write_text_file');
    answer = '/home/u/out.json';
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'JSON' })));
    const save = host.calls.find((c) => c.command === 'plugin:dialog|save');
    expect(save?.args.title).toBe('Export speichern');
    expect(String(save?.args.defaultPath)).toMatch(/^brisel-export-A_B GmbH-\d{4}-\d{2}-\d{2}\.json$/);
    expect(host.calls.find((c) => c.command === 'export_data')?.args.options).toMatchObject({ tenant_id: 't1', passwords_mode: 'masked', include_documents: false });
    const write = host.calls.find((c) => c.command === 'plugin:fs|write_text_file');
    expect(write?.args).toEqual({ path: '/home/u/out.json', contents: JSON.stringify(doc, null, 2) });
    expect(toasts()).toContain('Export erstellt');
    expect(onClose).toHaveBeenCalled();
  });

  it('shows a failed export with its user text and stays open', async () => {
    const { onClose } = open((command) => {
      if (command === 'export_data') throw 'E_AUTH: vault locked';
      return null;
    });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'CSV' })));
    expect(toasts()[0]).toMatch(/^Export fehlgeschlagen: /);
    expect(onClose).not.toHaveBeenCalled();
    expect((screen.getByRole('button', { name: 'CSV' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('builds the report without the risk section when the dashboard fails, writes it, opens it, and closes', async () => {
    useTenantStore.setState({ tenants: [{ id: 't1', name: 'A/B GmbH', contact_email: 'x@y.example' }] });
    const { host, onClose } = open((command) => {
      if (command === 'get_risk_dashboard') throw 'E_DB: no such table';
      if (command.startsWith('get_')) return [];
      if (command === 'plugin:dialog|save') return '/home/u/r.html';
      return null;
    });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'PDF Report' })));
    expect(host.calls.find((c) => c.command === 'plugin:dialog|save')?.args.defaultPath).toBe('A_B_GmbH-report.html');
    const written = host.calls.find((c) => c.command === 'plugin:fs|write_text_file');
    expect(String(written?.args.contents)).toContain('x@y.example');
    expect(String(written?.args.contents)).not.toContain('Risikoanalyse');
    expect(host.calls.find((c) => c.command === 'plugin:opener|open_path')?.args).toEqual({ path: '/home/u/r.html' });
    expect(onClose).toHaveBeenCalled();
  });

  it('offers no report for every tenant', () => {
    open(() => null, {});
    expect(screen.getByText('Export – Alle Mandanten')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'PDF Report' })).toBeNull();
  });
});
