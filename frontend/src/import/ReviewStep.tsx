import { useEffect, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ArrowRight, ChevronDown, ChevronRight } from 'lucide-react';
import type { AssignMode, ImportOptions } from './api';
import { randomId } from '../lib/random-id';
import { useTenantStore } from '../lib/tenant-store';
import { VirtualTableBody } from '../components/record';
import {
  TARGET_FIELDS,
  confidenceBand,
  existingTenant,
  folderLevelNames,
  isUnsure,
  mapsClientName,
  proposedMode,
  rowsAboveLevel,
  sheetCustomers,
  tenantPreviewNames,
  type Band,
} from './logic';
import type { ImportEngine } from './useImportEngine';
import { ModelStatusBox } from './ModelStatusBox';

// Sheet types the analysis names; shown by their name in the page language.
const SHEET_TYPES = new Set(['Credentials', 'Servers', 'Licenses', 'Contracts', 'Infrastructure', 'Clients', 'Metadata', 'Unknown']);

const BAND_COLOR: Record<Band, string> = {
  high: 'var(--color-success)',
  medium: 'var(--color-warning)',
  low: 'var(--color-error)',
};

const CELL_BACKGROUND: Record<Band, string | undefined> = {
  high: undefined,
  medium: 'rgba(196, 149, 58, 0.06)',
  low: 'rgba(184, 84, 80, 0.06)',
};

// The review of the proposed mapping, with the tenant assignment. Its own
// choices start afresh each time it is shown; the mappings live in the engine.
export function ReviewStep({ engine }: { engine: ImportEngine }) {
  const { t } = useTranslation();
  const analysis = engine.analysis;
  const tenants = useTenantStore((s) => s.tenants);
  const sheets = analysis?.sheets ?? [];
  const tabs = sheets.filter((s) => s.sheet_type !== 'Metadata');
  const [sheetName, setSheetName] = useState(() => (tabs[0] ?? sheets[0])?.name ?? '');
  const hasClientColumn = mapsClientName(engine.sheetMappings);
  const structure = analysis?.structure;
  const bySheet = structure?.mode === 'SheetPerTenant';
  const levels = structure?.mode === 'FolderBased' ? (structure.folder_levels ?? []) : [];
  const [mode, setMode] = useState<AssignMode | null>(() =>
    analysis ? proposedMode(analysis, engine.sheetMappings, tenants.length) : null,
  );
  const [folderLevel, setFolderLevel] = useState(() => structure?.folder_level ?? 1);
  const [tenantId, setTenantId] = useState<string>(() => tenants[0]?.id ?? '');
  const [newName, setNewName] = useState('');
  // Where the rows that name no customer go: asked, never assumed.
  const [rest, setRest] = useState<'select' | 'new' | null>(null);
  const [restTenantId, setRestTenantId] = useState<string>(() => tenants[0]?.id ?? '');
  const [restName, setRestName] = useState('');
  const [skipDuplicates, setSkipDuplicates] = useState(true);
  const [saveForFormat, setSaveForFormat] = useState(false);
  const [samplesOpen, setSamplesOpen] = useState(true);
  const [hovered, setHovered] = useState<string | null>(null);

  // The tenant list may arrive after the step opened.
  useEffect(() => {
    if (tenants.length === 0) return;
    setTenantId((id) => (id === '' ? tenants[0].id : id));
    setRestTenantId((id) => (id === '' ? tenants[0].id : id));
    setMode((m) => (m === null && analysis ? proposedMode(analysis, engine.sheetMappings, tenants.length) : m));
  }, [tenants, analysis, engine.sheetMappings]);

  const chosenTenant = mode === 'select' && tenantId !== '' ? tenantId : null;
  const { checkDuplicates } = engine;
  useEffect(() => {
    void checkDuplicates(chosenTenant);
  }, [checkDuplicates, engine.sheetMappings, mode, chosenTenant]);

  const sheet = sheets.find((s) => s.name === sheetName) ?? sheets[0];
  const mappings = useMemo(
    () => engine.sheetMappings.find((s) => s.sheet_name === sheet?.name)?.mappings ?? [],
    [engine.sheetMappings, sheet],
  );
  if (!analysis || !sheet || !structure) return null;

  const totalRows = sheets.reduce((sum, s) => sum + s.row_count, 0);
  const clientColumn = engine.sheetMappings
    .flatMap((s) => s.mappings)
    .find((m) => m.target_field === 'ClientName')?.source_header;
  const folderColumn = structure.tenant_column ?? undefined;
  // The customers the chosen assignment finds or creates, and how many rows name none.
  let customers: string[] = [];
  let restRows: number | null = 0;
  let fromSamples = false; // names from the first rows only
  if (mode === 'sheet') {
    customers = sheetCustomers(analysis);
  } else if (mode === 'folder') {
    customers = folderLevelNames(structure, folderLevel);
    restRows = sheets.reduce((sum, s) => sum + rowsAboveLevel(structure, folderLevel, s.row_count), 0);
  } else if (mode === 'auto') {
    const found = structure.mode === 'ColumnBased' && structure.tenant_column === clientColumn;
    customers = found ? (structure.tenant_names ?? []) : tenantPreviewNames(analysis, mappings);
    fromSamples = !found;
    restRows = null; // known only once the rows are read
  } else if (mode === 'column' || sheets.some((s) => s.sheet_type === 'Clients')) {
    customers = tenantPreviewNames(analysis, mappings);
    fromSamples = true;
  }
  const asksRest = (mode === 'auto' || mode === 'folder') && restRows !== 0;
  const restBlocked =
    asksRest && (rest === null || (rest === 'new' && restName.trim() === '') || (rest === 'select' && restTenantId === ''));
  const blocked =
    mode === null ||
    restBlocked ||
    (mode === 'new' && newName.trim() === '') ||
    (mode === 'auto' && !hasClientColumn) ||
    (mode === 'select' && tenantId === '');
  const fieldLabel = (key: string) => t(`import.fields.${key}`);

  const start = () => {
    if (saveForFormat && mappings.length > 0) void engine.saveMapping(analysis.format, mappings).catch(() => {});
    const restOptions = !asksRest
      ? {}
      : rest === 'select'
        ? { tenant_id: restTenantId }
        : { tenant_name: restName.trim() };
    const options: ImportOptions = {
      assign_mode: mode as AssignMode,
      ...(mode === 'select' ? { tenant_id: tenantId } : {}),
      ...(mode === 'new' ? { tenant_name: newName } : {}),
      ...(mode === 'auto' && clientColumn !== undefined ? { tenant_column: clientColumn } : {}),
      ...(mode === 'folder' && folderColumn !== undefined ? { tenant_column: folderColumn, folder_level: folderLevel } : {}),
      ...restOptions,
      skip_duplicates: skipDuplicates,
      import_id: randomId(),
    };
    void engine.generateSummary(options);
  };

  const mappingOf = (header: string) => mappings.find((m) => m.source_header === header);

  return (
    <div className="flex flex-col gap-4" data-testid="import-review">
      <h2 className="text-lg font-semibold">
        {analysis.file_name} ({analysis.format.toUpperCase()})
      </h2>
      {sheets.some((s) => s.sheet_type === 'Metadata') && <p className="text-sm text-accent">{t('import.review.metadata')}</p>}
      <ModelStatusBox />
      {tabs.length > 1 && (
        <div className="flex gap-2 border-b" role="tablist">
          {tabs.map((s) => (
            <button
              key={s.name}
              type="button"
              role="tab"
              aria-selected={s.name === sheet.name}
              className={`px-3 py-1 text-sm ${s.name === sheet.name ? 'border-b-2 border-accent' : 'text-muted'}`}
              onClick={() => setSheetName(s.name)}
            >
              {s.name} ({s.row_count})
            </button>
          ))}
        </div>
      )}
      <div className="flex flex-wrap gap-4 text-sm">
        <span data-testid="import-review-rows">{t('import.review.rows', { count: totalRows })}</span>
        {engine.duplicates.length > 0 && (
          <span className="text-warning" data-testid="import-review-duplicates">
            {t('import.review.duplicates', { count: engine.duplicates.length })}
          </span>
        )}
        <span>
          {t('import.review.type')}: {SHEET_TYPES.has(sheet.sheet_type) ? t(`import.sheetTypes.${sheet.sheet_type}`) : sheet.sheet_type}
        </span>
      </div>
      {isUnsure(mappings) && (
        <div className="rounded border border-warning bg-warning/10 p-3 text-sm" data-testid="import-unsure">
          {t('import.review.unsure')}
        </div>
      )}
      <section>
        <h3 className="font-semibold">{t('import.review.mapColumns')}</h3>
        <div className="my-2 flex gap-4 text-xs">
          {(['high', 'medium', 'low'] as Band[]).map((band) => (
            <span key={band} className="flex items-center gap-1">
              <span className="h-2 w-2 rounded-full" style={{ background: BAND_COLOR[band] }} />
              {t(`import.legend.${band}`)}
            </span>
          ))}
        </div>
        <ul className="max-h-[300px] overflow-y-auto rounded border" data-testid="import-mappings">
          {mappings.map((m) => {
            const band = confidenceBand(m.confidence);
            return (
              <li
                key={m.source_header}
                className="flex items-center gap-3 px-3 py-1"
                data-testid="import-mapping-row"
                data-header={m.source_header}
                data-band={band}
                onMouseEnter={() => setHovered(m.source_header)}
                onMouseLeave={() => setHovered(null)}
                onFocus={() => setHovered(m.source_header)}
                onBlur={() => setHovered(null)}
              >
                <span className="w-48 truncate font-mono text-sm">{m.source_header}</span>
                <span
                  className="h-2.5 w-2.5 rounded-full"
                  style={{ background: BAND_COLOR[band] }}
                  title={`${Math.round(m.confidence * 100)}%`}
                  data-testid="import-mapping-dot"
                />
                <ArrowRight size={14} className="text-muted" />
                <select
                  aria-label={m.source_header}
                  value={m.target_field}
                  onChange={(e) => engine.updateMapping(sheet.name, m.source_header, e.target.value)}
                  className={`rounded border px-2 py-1 text-sm ${band === 'low' ? 'border-error bg-error/10' : 'bg-surface'}`}
                >
                  {TARGET_FIELDS.map((key) => (
                    <option key={key} value={key}>
                      {fieldLabel(key)}
                    </option>
                  ))}
                </select>
              </li>
            );
          })}
        </ul>
      </section>
      {sheet.sample_rows.length > 0 && (
        <section>
          <button type="button" className="flex items-center gap-1 font-semibold" onClick={() => setSamplesOpen((o) => !o)}>
            {samplesOpen ? <ChevronDown size={14} /> : <ChevronRight size={14} />} {t('import.review.samples')}
          </button>
          {samplesOpen && (
            <div className="mt-2 overflow-x-auto">
              <table className="text-sm" data-testid="import-samples">
                <thead>
                  <tr>
                    {sheet.headers.map((h) => (
                      <th
                        key={h}
                        className={`border-b-2 px-2 py-1 text-left ${hovered === h ? 'bg-accent/10' : ''}`}
                        style={{ borderColor: BAND_COLOR[confidenceBand(mappingOf(h)?.confidence ?? 0)] }}
                      >
                        {h}
                      </th>
                    ))}
                  </tr>
                </thead>
                <VirtualTableBody>
                  {sheet.sample_rows.map((row, r) => (
                    <tr key={r}>
                      {sheet.headers.map((h, c) => {
                        const mapping = mappingOf(h);
                        const cell = row[c] ?? '';
                        return (
                          <td
                            key={h}
                            className={`px-2 py-1 ${hovered === h ? 'outline outline-1 outline-accent' : ''}`}
                            style={{ background: CELL_BACKGROUND[confidenceBand(mapping?.confidence ?? 0)] }}
                          >
                            {mapping?.target_field === 'Password' ? '••••••' : cell === '' ? '–' : cell}
                          </td>
                        );
                      })}
                    </tr>
                  ))}
                </VirtualTableBody>
              </table>
            </div>
          )}
        </section>
      )}
      {engine.duplicates.length > 0 && (
        <label className="flex items-center gap-2 text-sm">
          <input type="checkbox" checked={skipDuplicates} onChange={(e) => setSkipDuplicates(e.target.checked)} />
          {t('import.review.skipDuplicates')}
        </label>
      )}
      <fieldset className="flex flex-col gap-1 rounded border p-3" data-testid="import-assignment">
        <legend className="px-1 font-semibold">{t('import.review.assignment')}</legend>
        {bySheet && (
          <label className="flex items-center gap-2 text-sm">
            <input type="radio" name="import-assign" checked={mode === 'sheet'} onChange={() => setMode('sheet')} />
            {t('import.review.bySheet')}
          </label>
        )}
        {levels.length > 0 && (
          <label className="flex items-center gap-2 text-sm">
            <input type="radio" name="import-assign" checked={mode === 'folder'} onChange={() => setMode('folder')} />
            {t('import.review.byFolder', { column: folderColumn ?? '' })}
          </label>
        )}
        {mode === 'folder' && (
          <select
            className="ml-6 self-start rounded border bg-surface px-2 py-1 text-sm"
            aria-label={t('import.review.folderLevel')}
            data-testid="import-folder-level"
            value={folderLevel}
            onChange={(e) => setFolderLevel(Number(e.target.value))}
          >
            {levels.map((level, i) => (
              <option key={i + 1} value={i + 1}>
                {t('import.review.levelOption', {
                  level: i + 1,
                  names: level.names.slice(0, 3).join(', ') + (level.names.length > 3 ? ', …' : ''),
                })}
              </option>
            ))}
          </select>
        )}
        {hasClientColumn && (
          <label className="flex items-center gap-2 text-sm">
            <input type="radio" name="import-assign" checked={mode === 'auto'} onChange={() => setMode('auto')} />
            {t('import.review.fromColumn')}
          </label>
        )}
        {mode === 'auto' && !hasClientColumn && <p className="text-sm text-warning">{t('import.review.noClientColumn')}</p>}
        <label className="flex items-center gap-2 text-sm">
          <input type="radio" name="import-assign" checked={mode === 'select'} onChange={() => setMode('select')} />
          {t('import.review.existing')}
        </label>
        {mode === 'select' && (
          <select
            className="ml-6 self-start rounded border bg-surface px-2 py-1 text-sm"
            aria-label={t('import.review.existing')}
            value={tenantId}
            onChange={(e) => setTenantId(e.target.value)}
          >
            {tenants.map((tenant) => (
              <option key={tenant.id} value={tenant.id}>
                {tenant.name}
              </option>
            ))}
          </select>
        )}
        <label className="flex items-center gap-2 text-sm">
          <input type="radio" name="import-assign" checked={mode === 'new'} onChange={() => setMode('new')} />
          {t('import.review.newTenant')}
        </label>
        {mode === 'new' && (
          <input
            className="ml-6 self-start rounded border bg-surface px-2 py-1 text-sm"
            placeholder={t('import.review.namePlaceholder')}
            aria-label={t('import.review.newTenant')}
            data-testid="import-new-name"
            value={newName}
            onChange={(e) => setNewName(e.target.value)}
          />
        )}
      </fieldset>
      {customers.length > 0 && (
        <div className="rounded border p-3 text-sm" data-testid="import-customers">
          <p className="font-semibold">{t('import.review.customers')}</p>
          <ul className="mt-1 flex flex-wrap gap-1">
            {customers.map((name) => {
              const found = existingTenant(name, tenants) !== undefined;
              return (
                <li
                  key={name}
                  className={`rounded-full px-2 py-0.5 ${found ? 'bg-success/15' : 'bg-warning/15'}`}
                  data-testid="import-customer"
                  data-existing={found}
                >
                  {name} ({t(found ? 'import.review.customerExisting' : 'import.review.customerNew')})
                </li>
              );
            })}
          </ul>
          {fromSamples && totalRows > 3 && <p className="mt-1 text-muted">{t('import.review.moreFrom', { count: totalRows })}</p>}
        </div>
      )}
      {asksRest && (
        <fieldset className="flex flex-col gap-1 rounded border border-warning p-3 text-sm" data-testid="import-rest">
          <legend className="px-1 font-semibold">
            {restRows === null ? t('import.review.restUnknown') : t('import.review.rest', { count: restRows })}
          </legend>
          {tenants.length > 0 && (
            <label className="flex items-center gap-2">
              <input type="radio" name="import-rest" checked={rest === 'select'} onChange={() => setRest('select')} />
              {t('import.review.restExisting')}
            </label>
          )}
          {rest === 'select' && (
            <select
              className="ml-6 self-start rounded border bg-surface px-2 py-1"
              aria-label={t('import.review.restExisting')}
              value={restTenantId}
              onChange={(e) => setRestTenantId(e.target.value)}
            >
              {tenants.map((tenant) => (
                <option key={tenant.id} value={tenant.id}>
                  {tenant.name}
                </option>
              ))}
            </select>
          )}
          <label className="flex items-center gap-2">
            <input type="radio" name="import-rest" checked={rest === 'new'} onChange={() => setRest('new')} />
            {t('import.review.restNew')}
          </label>
          {rest === 'new' && (
            <input
              className="ml-6 self-start rounded border bg-surface px-2 py-1"
              placeholder={t('import.review.namePlaceholder')}
              aria-label={t('import.review.restNew')}
              data-testid="import-rest-name"
              value={restName}
              onChange={(e) => setRestName(e.target.value)}
            />
          )}
        </fieldset>
      )}
      <label className="flex items-center gap-2 text-sm">
        <input
          type="checkbox"
          checked={saveForFormat}
          onChange={(e) => setSaveForFormat(e.target.checked)}
          data-testid="import-save-mapping"
        />
        {t('import.review.saveMapping')}
      </label>
      <div className="flex justify-between">
        <button type="button" className="rounded border px-4 py-2" onClick={engine.reset} data-testid="import-back">
          {t('import.review.back')}
        </button>
        <button
          type="button"
          className="rounded bg-accent px-4 py-2 text-white disabled:opacity-50"
          disabled={blocked || engine.loading}
          onClick={start}
          data-testid="import-start"
        >
          {t('import.review.import', { count: totalRows })}
        </button>
      </div>
    </div>
  );
}
