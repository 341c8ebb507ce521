import { useCallback, useRef, useState } from 'react';
import * as api from './api';
import type { ColumnMapping, DuplicateMatch, FileAnalysis, ImportOptions, ImportPreview, ImportResult, SheetMapping } from './api';
import { log } from '../lib/logger';
import { pageClock } from '../lib/page-clock';
import { randomId } from '../lib/random-id';
import { errorText } from '../i18n/user-error';
import {
  allHeaders,
  automaticOptions,
  findProfile,
  headerFingerprint,
  isConfident,
  mergeSheetMappings,
  pruneProfiles,
  type ImportProfile,
} from './logic';

export type ImportStep = 'drop' | 'preview' | 'summary' | 'progress' | 'result';
export type ImportStage = 'analyze' | 'summary' | 'duplicates' | 'import';

export interface ImportEngineState {
  step: ImportStep;
  filePath: string | null;
  analysis: FileAnalysis | null;
  sheetMappings: SheetMapping[];
  duplicates: DuplicateMatch[];
  summary: ImportPreview | null;
  lastOptions: ImportOptions | null;
  result: ImportResult | null;
  error: string | null;
  loading: boolean;
  aiStage: ImportStage | null;
  autoDetected: boolean;
}

export interface ImportEngine extends ImportEngineState {
  analyzeFile(path: string): Promise<void>;
  updateMapping(sheetName: string, sourceHeader: string, target: string): void;
  checkDuplicates(tenantId: string | null): Promise<void>;
  generateSummary(options: ImportOptions): Promise<void>;
  executeImport(options: ImportOptions): Promise<void>;
  saveMapping(format: string, mappings: ColumnMapping[]): Promise<void>;
  undoImport(importId: string): Promise<void>;
  goToStep(step: ImportStep): void;
  reset(): void;
}

const START: ImportEngineState = {
  step: 'drop',
  filePath: null,
  analysis: null,
  sheetMappings: [],
  duplicates: [],
  summary: null,
  lastOptions: null,
  result: null,
  error: null,
  loading: false,
  aiStage: null,
  autoDetected: false,
};

// Earlier successful imports, one per format. They live only as long as the
// page: a reload forgets them.
const profiles = new Map<string, ImportProfile>();

/** For tests: the page memory of earlier imports. */
export const importProfiles = profiles;

export function useImportEngine(): ImportEngine {
  const [state, setState] = useState<ImportEngineState>(START);
  // The latest state for the operations, which outlive a render.
  const current = useRef(state);
  current.current = state;
  const update = useCallback((change: Partial<ImportEngineState>) => {
    current.current = { ...current.current, ...change };
    setState(current.current);
  }, []);

  const pruned = useRef(false);
  if (!pruned.current) {
    pruned.current = true;
    pruneProfiles(profiles, pageClock.now());
  }

  const analyzeFile = useCallback(
    async (path: string) => {
      update({ loading: true, error: null, filePath: path, aiStage: 'analyze' });
      let analysis: FileAnalysis;
      try {
        analysis = await api.importAnalyzeFile(path);
      } catch (e) {
        update({ error: errorText(e), loading: false, aiStage: null });
        return;
      }
      const headers = allHeaders(analysis);
      let saved: ColumnMapping[] | null = null;
      try {
        saved = await api.importLoadMapping(analysis.format, headers);
      } catch {
        saved = null;
      }
      const sheetMappings = mergeSheetMappings(analysis.sheets, saved);
      const profile = findProfile(profiles, analysis.format, headerFingerprint(headers));
      const automatic = isConfident(sheetMappings) ? automaticOptions(analysis, sheetMappings, profile) : null;
      if (!automatic) {
        update({ analysis, sheetMappings, step: 'preview', loading: false, aiStage: null, autoDetected: false });
        return;
      }
      update({ analysis, sheetMappings, step: 'summary', loading: true, aiStage: 'summary', autoDetected: true });
      const options: ImportOptions = { ...automatic, import_id: randomId() };
      try {
        const summary = await api.importPreviewSummary({ filePath: path, sheetMappings, options });
        update({ summary, lastOptions: options, loading: false, aiStage: null });
      } catch (e) {
        log.warn('auto-summary', e);
        update({ step: 'preview', error: errorText(e), loading: false, aiStage: null });
      }
    },
    [update],
  );

  const updateMapping = useCallback(
    (sheetName: string, sourceHeader: string, target: string) => {
      const sheetMappings = current.current.sheetMappings.map((s) =>
        s.sheet_name !== sheetName
          ? s
          : {
              ...s,
              mappings: s.mappings.map((m) =>
                m.source_header === sourceHeader ? { ...m, target_field: target, confidence: 1 } : m,
              ),
            },
      );
      update({ sheetMappings });
    },
    [update],
  );

  const checkDuplicates = useCallback(
    async (tenantId: string | null) => {
      const { filePath, sheetMappings } = current.current;
      if (!filePath) return;
      update({ aiStage: 'duplicates' });
      try {
        const found: DuplicateMatch[] = [];
        for (const sheet of sheetMappings) {
          const answer = await api.importCheckDuplicates({
            filePath,
            sheetName: sheet.sheet_name,
            mappings: sheet.mappings,
            ...(tenantId !== null ? { tenantId } : {}),
          });
          found.push(...answer);
        }
        update({ duplicates: found, aiStage: null });
      } catch (e) {
        log.warn('check-duplicates', e);
        update({ error: errorText(e), aiStage: null });
      }
    },
    [update],
  );

  const generateSummary = useCallback(
    async (options: ImportOptions) => {
      const { filePath, sheetMappings } = current.current;
      if (!filePath) return;
      update({ loading: true, error: null });
      try {
        const summary = await api.importPreviewSummary({ filePath, sheetMappings, options });
        update({ step: 'summary', summary, lastOptions: options, loading: false });
      } catch (e) {
        update({ error: errorText(e), loading: false });
      }
    },
    [update],
  );

  const executeImport = useCallback(
    async (options: ImportOptions) => {
      const { filePath, sheetMappings, analysis } = current.current;
      if (!filePath) return;
      update({ step: 'progress', loading: true, aiStage: 'import', error: null });
      let result: ImportResult;
      try {
        result = await api.importExecute({ filePath, sheetMappings, options });
      } catch (e) {
        result = {
          import_id: options.import_id,
          total: 0,
          imported: 0,
          skipped: 0,
          duplicates: 0,
          errors: [errorText(e)],
          skipped_details: [],
        };
      }
      update({ step: 'result', result, loading: false, aiStage: null });
      if (result.imported > 0 && analysis) {
        profiles.set(analysis.format, {
          format: analysis.format,
          fingerprint: headerFingerprint(allHeaders(analysis)),
          mappings: sheetMappings.flatMap((s) => s.mappings),
          assignMode: options.assign_mode,
          ...(options.tenant_id !== undefined ? { tenantId: options.tenant_id } : {}),
          skipDuplicates: options.skip_duplicates,
          lastUsed: new Date(pageClock.now()).toISOString(),
        });
      }
    },
    [update],
  );

  const saveMapping = useCallback(async (format: string, mappings: ColumnMapping[]) => {
    const analysis = current.current.analysis;
    await api.importSaveMapping(format, mappings, analysis ? allHeaders(analysis) : mappings.map((m) => m.source_header));
  }, []);

  const undoImport = useCallback(
    async (importId: string) => {
      try {
        await api.importUndo(importId);
        update({ step: 'drop', result: null });
      } catch (e) {
        update({ error: errorText(e) });
      }
    },
    [update],
  );

  const goToStep = useCallback((step: ImportStep) => update({ step }), [update]);
  const reset = useCallback(() => update(START), [update]);

  return {
    ...state,
    analyzeFile,
    updateMapping,
    checkDuplicates,
    generateSummary,
    executeImport,
    saveMapping,
    undoImport,
    goToStep,
    reset,
  };
}
