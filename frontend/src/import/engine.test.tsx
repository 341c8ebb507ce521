import { act, cleanup, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeHost, removeFakeHost, type HostHandler } from '../test-support/fake-host';
import type { FileAnalysis, ImportOptions } from './api';
import { importProfiles, useImportEngine } from './useImportEngine';

// The engine's sequencing against a stand-in bridge: which step follows an
// analysis, which options the automatic path sends, and what a failed import
// leaves behind.

const analysis = (confidence: number, clientColumn = true, header = 'Kunde', mode = 'SingleTenant'): FileAnalysis => ({
  file_name: 'a.csv',
  format: 'csv',
  structure: { mode },
  sheets: [
    {
      name: 'a',
      sheet_type: 'Credentials',
      row_count: 2,
      headers: ['Titel', header],
      mappings: [
        { source_header: 'Titel', target_field: 'Title', confidence },
        { source_header: header, target_field: clientColumn ? 'ClientName' : 'Notes', confidence },
      ],
      sample_rows: [['x', 'Acme']],
    },
  ],
});

const preview = { total_credentials: 2, total_licenses: 0, total_contracts: 0, total_servers: 0, tenants: [] };

function host(answers: Record<string, HostHandler>) {
  return installFakeHost((command, args) => {
    const answer = answers[command];
    if (!answer) throw `unexpected ${command}`;
    return answer(command, args);
  });
}

beforeEach(() => importProfiles.clear());
afterEach(() => {
  cleanup();
  removeFakeHost();
});

describe('useImportEngine', () => {
  it.each([
    ['confident with a client column', 0.8, true, 'Kunde', 'SingleTenant', 'summary', 'auto'],
    ['confident without one', 0.9, false, 'Kunde', 'SingleTenant', 'summary', 'new'],
    ['unsure', 0.79, true, 'Kunde', 'SingleTenant', 'preview', null],
    // Customers found only in a column's texts, or one per sheet, are shown before anything is sent.
    ['a client column found in its texts', 0.9, true, 'Notizen', 'SingleTenant', 'preview', null],
    ['one sheet per customer', 0.9, false, 'Kunde', 'SheetPerTenant', 'preview', null],
  ])('%s → %s', async (_, confidence, clientColumn, header, structure, step, mode) => {
    const fake = host({
      import_analyze_file: () => analysis(confidence, clientColumn, header, structure),
      import_load_mapping: () => null,
      import_preview_summary: () => preview,
    });
    const { result } = renderHook(() => useImportEngine());
    await act(() => result.current.analyzeFile('/h/a.csv'));
    expect(result.current.step).toBe(step);
    expect(result.current.loading).toBe(false);
    const sent = fake.commandCalls().find((c) => c.command === 'import_preview_summary');
    expect((sent?.args.options as ImportOptions | undefined)?.assign_mode ?? null).toBe(mode);
    // Rows the client column names no customer for go where a file without customers goes.
    if (mode === 'auto') expect(sent?.args.options).toMatchObject({ tenant_column: 'Kunde', tenant_name: 'Import' });
    expect(result.current.autoDetected).toBe(step === 'summary');
  });

  it('a failed analysis stays on the drop step with the text as sent; a failed auto-summary falls back to the review', async () => {
    host({ import_analyze_file: () => { throw 'E_VALIDATION: Datei ist leer'; } });
    const { result } = renderHook(() => useImportEngine());
    await act(() => result.current.analyzeFile('/h/a.csv'));
    expect(result.current).toMatchObject({ step: 'drop', error: 'E_VALIDATION: Datei ist leer', loading: false, aiStage: null });

    removeFakeHost();
    host({
      import_analyze_file: () => analysis(1),
      import_load_mapping: () => { throw 'kaputt'; },
      import_preview_summary: () => { throw 'E_DB: gesperrt'; },
    });
    await act(() => result.current.analyzeFile('/h/a.csv'));
    expect(result.current).toMatchObject({ step: 'preview', error: 'E_DB: gesperrt', loading: false });
  });

  it('a failed import becomes a failed result with its id; a successful one is remembered for the next file', async () => {
    let failImport = true;
    const fake = host({
      import_analyze_file: () => analysis(1),
      import_load_mapping: () => null,
      import_preview_summary: () => preview,
      import_execute: () => {
        if (failImport) throw 'E_DB: Schreiben fehlgeschlagen';
        return { import_id: 'i2', total: 2, imported: 2, skipped: 0, duplicates: 0, errors: [], skipped_details: [] };
      },
    });
    const { result } = renderHook(() => useImportEngine());
    await act(() => result.current.analyzeFile('/h/a.csv'));
    const options: ImportOptions = { assign_mode: 'select', tenant_id: 't9', skip_duplicates: false, import_id: 'i1' };
    await act(() => result.current.executeImport(options));
    expect(result.current.step).toBe('result');
    expect(result.current.result).toEqual({
      import_id: 'i1', total: 0, imported: 0, skipped: 0, duplicates: 0, errors: ['E_DB: Schreiben fehlgeschlagen'], skipped_details: [],
    });
    expect(importProfiles.size).toBe(0);

    failImport = false;
    await act(() => result.current.executeImport({ ...options, import_id: 'i2' }));
    expect(importProfiles.get('csv')).toMatchObject({ assignMode: 'select', tenantId: 't9', skipDuplicates: false });

    // The same headers again: the automatic path takes the remembered choices.
    act(() => result.current.reset());
    await act(() => result.current.analyzeFile('/h/b.csv'));
    const summaries = fake.commandCalls().filter((c) => c.command === 'import_preview_summary');
    expect(summaries.at(-1)?.args.options).toMatchObject({ assign_mode: 'select', tenant_id: 't9', skip_duplicates: false });
  });

  it('a changed target is certain; undo returns to the drop step', async () => {
    host({
      import_analyze_file: () => analysis(0.5),
      import_load_mapping: () => null,
      import_undo: () => null,
    });
    const { result } = renderHook(() => useImportEngine());
    await act(() => result.current.analyzeFile('/h/a.csv'));
    act(() => result.current.updateMapping('a', 'Kunde', 'Notes'));
    expect(result.current.sheetMappings[0].mappings[1]).toEqual({ source_header: 'Kunde', target_field: 'Notes', confidence: 1 });
    expect(result.current.sheetMappings[0].mappings[0].confidence).toBe(0.5);
    await act(() => result.current.undoImport('i1'));
    expect(result.current.step).toBe('drop');
  });
});
