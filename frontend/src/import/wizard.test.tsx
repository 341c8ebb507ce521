import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { initI18n } from '../i18n';
import { setPageClock, type PageClock } from '../lib/page-clock';
import { installFakeHost, removeFakeHost } from '../test-support/fake-host';
import type { FileAnalysis, ImportResult, SheetAnalysis } from './api';
import { useTenantStore } from '../lib/tenant-store';
import type { Tenant } from '../tenants/api';
import { ImportWizard } from './ImportWizard';
import type { ImportEngine, ImportEngineState } from './useImportEngine';

// The steps' own logic in a rendered wizard: the countdown of a clean result
// (on a clock the test moves), the error list's cut, the review's masking and
// the import button's guard.

beforeAll(() => {
  initI18n();
});
afterEach(() => {
  cleanup();
  removeFakeHost();
  setPageClock(null);
  useTenantStore.setState({ tenants: [] });
});

function manualClock() {
  let now = 0;
  const timers = new Map<number, { at: number; run: () => void }>();
  let next = 1;
  const clock: PageClock & { advance(ms: number): void } = {
    set: (run, ms) => (timers.set(next, { at: now + ms, run }), next++),
    clear: (h) => void timers.delete(h as number),
    now: () => now,
    advance: (ms) => {
      now += ms;
      for (const [id, t] of [...timers]) if (t.at <= now && timers.delete(id)) t.run();
    },
  };
  return clock;
}

function engine(state: Partial<ImportEngineState>): ImportEngine {
  const noop = vi.fn(async () => {});
  return {
    step: 'drop', filePath: '/h/a.csv', analysis: null, sheetMappings: [], duplicates: [], summary: null,
    lastOptions: null, result: null, error: null, loading: false, aiStage: null, autoDetected: false,
    analyzeFile: noop, updateMapping: vi.fn(), checkDuplicates: noop, generateSummary: noop, executeImport: noop,
    saveMapping: noop, undoImport: noop, goToStep: vi.fn(), reset: vi.fn(),
    ...state,
  };
}

const result = (r: Partial<ImportResult>): ImportResult => ({
  import_id: 'i1', total: 5, imported: 5, skipped: 0, duplicates: 0, errors: [], skipped_details: [], ...r,
});

describe('result step', () => {
  it('a clean import counts down from 3 and closes itself; a pressed close stops the count first', () => {
    const clock = manualClock();
    setPageClock(clock);
    const onDone = vi.fn();
    render(<ImportWizard engine={engine({ step: 'result', result: result({}) })} onDone={onDone} />);
    expect(screen.getByText('Einträge erfolgreich importiert')).toBeTruthy();
    expect(screen.getByTestId('import-close').textContent).toBe('Schließt in 3s...');
    act(() => clock.advance(1000));
    expect(screen.getByTestId('import-close').textContent).toBe('Schließt in 2s...');
    act(() => clock.advance(1000));
    expect(onDone).not.toHaveBeenCalled();
    act(() => clock.advance(1000));
    expect(onDone).toHaveBeenCalledTimes(1);
    cleanup();

    const pressed = vi.fn();
    render(<ImportWizard engine={engine({ step: 'result', result: result({}) })} onDone={pressed} />);
    fireEvent.click(screen.getByTestId('import-close'));
    act(() => clock.advance(5000));
    expect(pressed).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['a duplicate', result({ imported: 4, duplicates: 1, skipped: 1, skipped_details: [{ row: 2, name: 'A', reason: 'duplicate' }] }), 'success'],
    ['errors only', result({ imported: 0, errors: ['kaputt'] }), 'failed'],
    ['errors and imports', result({ imported: 3, errors: ['kaputt'] }), 'partial'],
  ])('%s: no countdown, outcome %s', (_, r, outcome) => {
    const clock = manualClock();
    setPageClock(clock);
    const onDone = vi.fn();
    render(<ImportWizard engine={engine({ step: 'result', result: r })} onDone={onDone} />);
    expect(screen.getByTestId('import-result').getAttribute('data-outcome')).toBe(outcome);
    expect(screen.getByTestId('import-close').textContent).toBe('Schließen');
    act(() => clock.advance(5000));
    expect(onDone).not.toHaveBeenCalled();
  });

  it('shows the first ten errors and how many more there are', () => {
    const errors = Array.from({ length: 13 }, (_, i) => `Zeile ${i + 1}: kaputt`);
    render(<ImportWizard engine={engine({ step: 'result', result: result({ imported: 0, errors }) })} onDone={() => {}} />);
    expect(screen.getByText('Import fehlgeschlagen')).toBeTruthy();
    expect(screen.getByTestId('import-result-errors').querySelectorAll('li')).toHaveLength(10);
    expect(screen.getByText('... und 3 weitere')).toBeTruthy();
  });
});

describe('review step', () => {
  it('masks passwords, shows the unsure warning and blocks a new tenant without a name', async () => {
    installFakeHost(() => []);
    const sheetMappings = [
      {
        sheet_name: 's',
        mappings: [
          { source_header: 'Wer', target_field: 'Username', confidence: 0.69 },
          { source_header: 'Geheim', target_field: 'Password', confidence: 0.69 },
        ],
      },
    ];
    const e = engine({
      step: 'preview',
      sheetMappings,
      analysis: {
        file_name: 'a.csv',
        format: 'csv',
        structure: { mode: 'MultiTenant' },
        sheets: [{ name: 's', sheet_type: 'Credentials', row_count: 1, headers: ['Wer', 'Geheim'], mappings: [], sample_rows: [['anna', 'pw-123']] }],
      },
    });
    render(<ImportWizard engine={e} onDone={() => {}} />);
    expect(screen.getByTestId('import-unsure')).toBeTruthy();
    expect(screen.getByTestId('import-samples').textContent).toContain('••••••');
    expect(screen.getByTestId('import-samples').textContent).not.toContain('pw-123');
    const start = screen.getByTestId('import-start') as HTMLButtonElement;
    expect(start.textContent).toBe('1 Eintrag importieren');
    expect(start.disabled).toBe(true);
    fireEvent.click(screen.getByLabelText('Neuer Mandant', { selector: 'input[type=radio]' }));
    fireEvent.change(screen.getByPlaceholderText('Name'), { target: { value: '  ' } });
    expect(start.disabled).toBe(true);
    fireEvent.change(screen.getByPlaceholderText('Name'), { target: { value: 'Neu GmbH' } });
    expect(start.disabled).toBe(false);
    fireEvent.click(start);
    expect(e.generateSummary).toHaveBeenCalledWith(expect.objectContaining({ assign_mode: 'new', tenant_name: 'Neu GmbH', skip_duplicates: true }));
    await act(async () => {});
  });

  const credentialSheet = (name: string, notes: string, rows: number): SheetAnalysis => ({
    name,
    sheet_type: 'Credentials',
    row_count: rows,
    headers: ['Bezeichnung', 'Passwort', 'Notizen'],
    // As a texts-only guess would have it: the notes taken for a client column.
    mappings: [
      { source_header: 'Bezeichnung', target_field: 'Title', confidence: 1 },
      { source_header: 'Passwort', target_field: 'Password', confidence: 1 },
      { source_header: 'Notizen', target_field: 'ClientName', confidence: 0.85 },
    ],
    sample_rows: [['Router', 'pw', notes]],
    inferred_tenant: name,
  });
  const review = (analysis: FileAnalysis) => {
    installFakeHost(() => []);
    const e = engine({
      step: 'preview',
      analysis,
      sheetMappings: analysis.sheets.map((s) => ({ sheet_name: s.name, mappings: s.mappings })),
    });
    render(<ImportWizard engine={e} onDone={() => {}} />);
    return e;
  };
  const customers = () =>
    screen.queryAllByTestId('import-customer').map((c) => `${c.textContent}${c.getAttribute('data-existing') === 'true' ? ' ✓' : ''}`);
  const tenant = (id: string, name: string) => ({ id, name }) as Tenant;

  it('one sheet per customer is proposed over a client column found in the notes, with the customers it matches or creates', async () => {
    useTenantStore.setState({ tenants: [tenant('t-m', 'müller gmbh ')] });
    const e = review({
      file_name: 'kunden.xlsx',
      format: 'xlsx',
      structure: { mode: 'SheetPerTenant', tenant_names: ['Müller GmbH', 'Bäckerei Schmidt'], tenant_column: null },
      sheets: [credentialSheet('Müller GmbH', 'Sophos XG, Wartung Di', 3), credentialSheet('Bäckerei Schmidt', 'Kassensystem im Laden', 2)],
    });
    const checked = document.querySelector<HTMLInputElement>('input[name="import-assign"]:checked');
    expect(checked?.parentElement?.textContent).toBe('Ein Mandant je Tabellenblatt');
    // The column is still offered, not chosen.
    expect(screen.getByLabelText('Automatisch aus Spalte')).toBeTruthy();
    expect(customers()).toEqual(['Müller GmbH (vorhanden) ✓', 'Bäckerei Schmidt (wird erstellt)']);
    expect(screen.queryByTestId('import-rest')).toBeNull();
    fireEvent.click(screen.getByTestId('import-start'));
    expect(e.generateSummary).toHaveBeenCalledWith(expect.objectContaining({ assign_mode: 'sheet' }));
    // The engine's stand-ins share one mock: the summary's call is the one with options.
    const sent = (e.generateSummary as ReturnType<typeof vi.fn>).mock.calls.map((c) => c[0]).find((a) => a?.assign_mode);
    expect(sent).not.toHaveProperty('tenant_column');
    expect(sent).not.toHaveProperty('tenant_id');
    await act(async () => {});
  });

  it('group paths propose the level that parts into customers and ask where the entries above it go', async () => {
    const e = review({
      file_name: 'kunden.xml',
      format: 'keepass_xml',
      structure: {
        mode: 'FolderBased',
        tenant_column: 'Group',
        tenant_names: ['Müller GmbH', 'Bäckerei Schmidt'],
        folder_level: 3,
        folder_levels: [
          { names: ['Passwords'], rows: 5 },
          { names: ['Kunden'], rows: 4 },
          { names: ['Müller GmbH', 'Bäckerei Schmidt'], rows: 4 },
        ],
      },
      sheets: [
        {
          name: 'KeePass',
          sheet_type: 'Credentials',
          row_count: 5,
          headers: ['Title', 'Group'],
          mappings: [
            { source_header: 'Title', target_field: 'Title', confidence: 1 },
            { source_header: 'Group', target_field: 'Unknown', confidence: 0 },
          ],
          sample_rows: [['Mail', 'Passwords']],
        },
      ],
    });
    const checked = document.querySelector<HTMLInputElement>('input[name="import-assign"]:checked');
    expect(checked?.parentElement?.textContent).toBe('Mandanten aus den Gruppen (Spalte „Group“)');
    const level = screen.getByLabelText('Gruppenebene') as HTMLSelectElement;
    expect([...level.options].map((o) => o.textContent)).toEqual([
      'Ebene 1: Passwords',
      'Ebene 2: Kunden',
      'Ebene 3: Müller GmbH, Bäckerei Schmidt',
    ]);
    expect(level.value).toBe('3');
    expect(customers()).toEqual(['Müller GmbH (wird erstellt)', 'Bäckerei Schmidt (wird erstellt)']);
    expect(screen.getByTestId('import-rest').textContent).toContain('1 Eintrag ohne Mandant geht an:');
    const start = screen.getByTestId('import-start') as HTMLButtonElement;
    expect(start.disabled).toBe(true);

    // Another level: its names become the customers, and more entries lie above it.
    fireEvent.change(level, { target: { value: '2' } });
    expect(customers()).toEqual(['Kunden (wird erstellt)']);
    expect(screen.getByTestId('import-rest').textContent).toContain('1 Eintrag ohne Mandant geht an:');
    fireEvent.change(level, { target: { value: '3' } });

    fireEvent.click(screen.getByLabelText('einen neuen Mandanten'));
    expect(start.disabled).toBe(true);
    fireEvent.change(screen.getByTestId('import-rest-name'), { target: { value: ' Eigene Zugänge ' } });
    expect(start.disabled).toBe(false);
    fireEvent.click(start);
    expect(e.generateSummary).toHaveBeenCalledWith(
      expect.objectContaining({ assign_mode: 'folder', tenant_column: 'Group', folder_level: 3, tenant_name: 'Eigene Zugänge' }),
    );
    await act(async () => {});
  });
});
