import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { AlertTriangle, CheckCircle2, Database, FileText, KeyRound, Loader2, ScrollText, Upload, XCircle } from 'lucide-react';
import * as api from './api';
import type { ImportHistoryEntry } from './api';
import { openFileDialog } from '../lib/host-files';
import { log } from '../lib/logger';
import { pageClock } from '../lib/page-clock';
import { DRAG_EVENTS, listenHost } from '../attachments/attachment-panel';
import { ANALYSIS_STAGES, SUPPORTED_EXTENSIONS, resultOutcome, stageBarWidth, unsupportedExtension } from './logic';
import { ReviewStep } from './ReviewStep';
import { SummaryStep } from './SummaryStep';
import type { ImportEngine } from './useImportEngine';
import { formatDateTime } from '../lib/times';

// The import view: one step of the engine at a time, under one frame that
// shows the engine's error. The engine belongs to the main screen, so leaving
// the view and coming back finds the same step.

export interface ImportWizardProps {
  engine: ImportEngine;
  onDone: () => void;
}

export function ImportWizard({ engine, onDone }: ImportWizardProps) {
  const { t } = useTranslation();
  return (
    <div className="mx-auto max-w-4xl p-6" data-view="import" data-import-step={engine.step}>
      <h1 className="mb-4 flex items-center gap-2 text-xl font-semibold">
        <Upload size={20} /> {t('import.title')}
      </h1>
      {engine.error !== null && (
        <div className="mb-4 select-text rounded border border-error bg-error/10 p-3 text-sm text-error" data-testid="import-error">
          {engine.error}
        </div>
      )}
      {engine.step === 'drop' && <DropStep engine={engine} />}
      {engine.step === 'preview' && <ReviewStep engine={engine} />}
      {engine.step === 'summary' && <SummaryStep engine={engine} />}
      {engine.step === 'progress' && <ProgressStep stage={engine.aiStage} />}
      {engine.step === 'result' && <ResultStep engine={engine} onDone={onDone} />}
    </div>
  );
}

type DragPayload = { paths?: string[] } | null;

function DropStep({ engine }: { engine: ImportEngine }) {
  const { t, i18n } = useTranslation();
  const [over, setOver] = useState(false);
  const [badFormat, setBadFormat] = useState<string | null>(null);
  const [history, setHistory] = useState<ImportHistoryEntry[]>([]);
  const analyze = useRef<(path: string) => void>(() => {});
  const busy = useRef(engine.loading);
  busy.current = engine.loading;

  analyze.current = (path: string) => {
    const shown = unsupportedExtension(path);
    setBadFormat(shown);
    if (shown === null) void engine.analyzeFile(path);
  };

  useEffect(() => {
    api.importGetHistory().then(setHistory, (e) => log.warn('load import history', e));
  }, []);

  // Files dropped anywhere on the window while no analysis runs.
  useEffect(() => {
    let gone = false;
    const removers: (() => void)[] = [];
    const handlers: [string, (p: DragPayload) => void][] = [
      [DRAG_EVENTS.enter, () => !busy.current && setOver(true)],
      [DRAG_EVENTS.leave, () => setOver(false)],
      [
        DRAG_EVENTS.drop,
        (p) => {
          setOver(false);
          const first = p?.paths?.[0];
          if (busy.current || !first) return;
          analyze.current(first);
        },
      ],
    ];
    for (const [event, handler] of handlers) {
      listenHost(event, handler).then(
        (remove) => (gone ? remove() : removers.push(remove)),
        (e) => log.warn('listen drag and drop', e),
      );
    }
    return () => {
      gone = true;
      for (const remove of removers) remove();
    };
  }, []);

  const choose = async () => {
    try {
      const path = await openFileDialog({ filters: [{ name: 'Import', extensions: SUPPORTED_EXTENSIONS }] });
      if (path) analyze.current(path);
    } catch (e) {
      log.warn('open import file', e);
    }
  };

  const when = (iso: string) => formatDateTime(iso, i18n.language);

  return (
    <div>
      {engine.loading ? (
        <AnalysisProgress />
      ) : (
        <button
          type="button"
          onClick={() => void choose()}
          data-testid="import-drop-zone"
          data-over={over}
          className={`flex w-full flex-col items-center gap-2 rounded-lg border-2 border-dashed p-10 text-center ${
            over ? 'border-accent bg-accent/10' : 'border-muted'
          }`}
        >
          <Upload size={36} className="text-muted" />
          <span className="font-medium">{t('import.drop.hint')}</span>
          <span className="text-sm text-muted">{t('import.drop.formats')}</span>
          <span className="mt-2 rounded bg-accent px-3 py-1 text-sm text-white">{t('import.drop.choose')}</span>
        </button>
      )}
      {badFormat !== null && (
        <p className="mt-2 text-sm text-error" data-testid="import-bad-format">
          {t('import.drop.unsupported', { ext: badFormat })}
        </p>
      )}
      {history.length > 0 && (
        <section className="mt-6" data-testid="import-history">
          <h2 className="mb-2 font-semibold">{t('import.history.title')}</h2>
          <ul className="divide-y rounded border text-sm">
            {history.slice(0, 10).map((h) => (
              <li key={h.id} className="flex items-center gap-3 px-3 py-2" data-testid="import-history-row">
                <FileText size={14} className="text-muted" />
                <span className="flex-1 truncate">{h.file_name}</span>
                <span className="text-muted">{when(h.created_at)}</span>
                <span className="font-mono text-xs">{h.format.toUpperCase()}</span>
                {h.records_imported > 0 ? (
                  <span className="text-success">{h.records_imported} ✓</span>
                ) : (
                  <span className="text-warning">0 ⚠</span>
                )}
                {h.records_skipped > 0 && (
                  <span className="text-muted">
                    ({h.records_skipped} {t('import.history.skipped')})
                  </span>
                )}
              </li>
            ))}
          </ul>
        </section>
      )}
    </div>
  );
}

// The engine reports one stage while the back end analyses the file.
function AnalysisProgress() {
  const { t } = useTranslation();
  const stage = 'analyze';
  const position = ANALYSIS_STAGES.indexOf(stage);
  return (
    <div className="flex flex-col items-center gap-3 rounded-lg border p-10" data-testid="import-analyzing">
      <Loader2 size={32} className="animate-spin text-accent" />
      <span className="font-medium">{t(`import.analysis.${stage}`)}</span>
      <span className="text-sm text-muted">{t('import.analysis.hint')}</span>
      <div className="h-2 w-full max-w-md overflow-hidden rounded bg-muted/20">
        <div className="h-full bg-accent" style={{ width: `${stageBarWidth(stage)}%` }} />
      </div>
      <div className="flex w-full max-w-md justify-between text-xs">
        {ANALYSIS_STAGES.map((s, i) => (
          <span key={s} className={i <= position ? 'text-accent' : 'text-muted'}>
            {t(`import.analysis.short.${s}`)}
          </span>
        ))}
      </div>
    </div>
  );
}

const PROGRESS_STAGES = ['analyze', 'mapping', 'duplicates', 'import'] as const;
const STAGE_ICONS = { analyze: ScrollText, mapping: Database, duplicates: KeyRound, import: Upload } as const;

function ProgressStep({ stage }: { stage: string | null }) {
  const { t } = useTranslation();
  let index = PROGRESS_STAGES.indexOf(stage as (typeof PROGRESS_STAGES)[number]);
  if (index < 0) index = PROGRESS_STAGES.length - 1;
  const shown = PROGRESS_STAGES[index];
  const Icon = STAGE_ICONS[shown];
  return (
    <div className="flex flex-col items-center gap-3 p-10" data-testid="import-progress">
      <div className="relative">
        <Loader2 size={48} className="animate-spin text-accent" />
        <Icon size={18} className="absolute left-[15px] top-[15px]" />
      </div>
      <span className="font-medium">{t(`import.progress.${shown}`)}</span>
      <div className="flex gap-2">
        {PROGRESS_STAGES.map((s, i) => (
          <span
            key={s}
            className={`h-2 w-2 rounded-full ${i === index ? 'bg-accent' : i < index ? 'bg-success' : 'bg-muted/40'}`}
          />
        ))}
      </div>
    </div>
  );
}

function ResultStep({ engine, onDone }: { engine: ImportEngine; onDone: () => void }) {
  const { t } = useTranslation();
  const result = engine.result;
  const [open, setOpen] = useState(false);
  const [left, setLeft] = useState<number | null>(null);
  const timer = useRef<unknown>(null);
  const done = useRef(onDone);
  done.current = onDone;

  const outcome = result ? resultOutcome(result.imported, result.errors.length) : 'failed';
  const clean = result !== null && outcome === 'success' && result.duplicates === 0 && result.imported > 0;

  const stopCountdown = () => {
    if (timer.current !== null) pageClock.clear(timer.current);
    timer.current = null;
    setLeft(null);
  };

  // A clean import closes itself after three seconds.
  useEffect(() => {
    if (!clean) return;
    const tick = (seconds: number) => {
      setLeft(seconds);
      timer.current = pageClock.set(() => {
        if (seconds <= 1) {
          timer.current = null;
          done.current();
        } else tick(seconds - 1);
      }, 1000);
    };
    tick(3);
    return () => {
      if (timer.current !== null) pageClock.clear(timer.current);
      timer.current = null;
    };
  }, [clean]);

  if (!result) return null;
  const duplicates = result.skipped_details.filter((d) => d.reason === 'duplicate');
  const others = result.skipped_details.filter((d) => d.reason !== 'duplicate');

  return (
    <div className="flex flex-col items-center gap-4" data-testid="import-result" data-outcome={outcome}>
      {outcome === 'failed' ? (
        <>
          <XCircle size={48} className="text-error" />
          <p className="text-lg font-semibold">{t('import.result.failed')}</p>
        </>
      ) : outcome === 'partial' ? (
        <>
          <AlertTriangle size={48} className="text-warning" />
          <p className="text-3xl font-bold">{result.imported}</p>
          <p className="text-lg font-semibold">{t('import.result.partial')}</p>
        </>
      ) : (
        <>
          <CheckCircle2 size={48} className="text-success" />
          <p className="text-3xl font-bold">{result.imported}</p>
          <p className="text-lg font-semibold">{t('import.result.success')}</p>
        </>
      )}
      <dl className="flex gap-6 text-sm" data-testid="import-result-figures">
        <Figure label={t('import.result.total')} value={result.total} />
        <Figure label={t('import.result.imported')} value={result.imported} />
        {result.skipped > 0 && <Figure label={t('import.result.skipped')} value={result.skipped} />}
        {result.duplicates > 0 && <Figure label={t('import.result.duplicates')} value={result.duplicates} />}
      </dl>
      {result.skipped_details.length > 0 && (
        <details className="w-full rounded border" open={open} onToggle={(e) => setOpen(e.currentTarget.open)}>
          <summary className="cursor-pointer px-3 py-2 text-sm">
            {t('import.result.showSkipped', { count: result.skipped_details.length })}
          </summary>
          <div className="max-h-[200px] overflow-y-auto px-3 pb-2 text-sm" data-testid="import-skipped">
            {duplicates.length > 0 && (
              <>
                <h3 className="mt-2 font-semibold">{t('import.result.duplicates')}</h3>
                <ul>
                  {duplicates.map((d) => (
                    <li key={`d${d.row}`}>
                      {d.name} · {t('import.result.row')} {d.row}
                    </li>
                  ))}
                </ul>
              </>
            )}
            {others.length > 0 && (
              <>
                <h3 className="mt-2 font-semibold">{t('import.result.skipped')}</h3>
                <ul>
                  {others.map((d) => (
                    <li key={`s${d.row}`}>
                      {d.name} · {d.reason}
                    </li>
                  ))}
                </ul>
              </>
            )}
          </div>
        </details>
      )}
      {result.errors.length > 0 && (
        <div className="w-full select-text rounded border border-error p-3 text-sm" data-testid="import-result-errors">
          <p className="font-semibold text-error">
            {t('import.result.errors', { count: result.errors.length })}
          </p>
          <ul className="list-disc pl-5">
            {result.errors.slice(0, 10).map((e, i) => (
              <li key={i}>{e}</li>
            ))}
          </ul>
          {result.errors.length > 10 && <p>{t('import.result.moreErrors', { count: result.errors.length - 10 })}</p>}
        </div>
      )}
      {result.duplicates > 0 && (
        <div className="w-full rounded border border-warning p-3 text-sm">
          <p className="font-semibold">{t('import.result.duplicatesSkipped', { count: result.duplicates })}</p>
          <p>{t('import.result.duplicatesExplained')}</p>
        </div>
      )}
      <div className="flex gap-3">
        <button
          type="button"
          className="rounded border px-4 py-2"
          data-testid="import-undo"
          onClick={() => {
            stopCountdown();
            void engine.undoImport(result.import_id);
          }}
        >
          {t('import.result.undo')}
        </button>
        <button
          type="button"
          className="rounded bg-accent px-4 py-2 text-white"
          data-testid="import-close"
          onClick={() => {
            stopCountdown();
            onDone();
          }}
        >
          {left !== null ? t('import.result.closesIn', { count: left }) : t('import.result.close')}
        </button>
      </div>
    </div>
  );
}

function Figure({ label, value }: { label: string; value: number }) {
  return (
    <div className="text-center">
      <dt className="text-muted">{label}</dt>
      <dd className="text-lg font-semibold">{value}</dd>
    </div>
  );
}
