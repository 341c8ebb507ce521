import { Anchor, FileCheck, Link2, ScrollText } from 'lucide-react';
import { useEffect, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { RecordList, RegisterFrame, RegisterHeading, SubTabs, Tag, buttonClass, errorText, formatRegisterDateTime, useOnChange, useRegisterList, warnReadFailure } from '../components/record';
import { getCredentials } from '../credentials/api';
import { getLicenses } from '../licenses/api';
import { openFileDialog, readTextFile, saveDialog, writeTextFile } from '../lib/host-files';
import { log } from '../lib/logger';
import { useTenantStore } from '../lib/tenant-store';
import { toast } from '../lib/toast';
import { levelTone, toned } from '../security-registers/security-view';
import {
  exportAuditAnchor,
  getFieldAccessLog,
  getSecurityEvents,
  verifyAuditAnchor,
  verifyAuditChain,
  type AnchorCheck,
  type AuditChainReport,
  type FieldAccess,
  type SecurityEvent,
} from './api';
import { entityTypeLabel } from '../activity/model';
import { EVENT_PAGE, SEVERITIES, accessFieldText, anchorFileName, chainSummary, choicesOf, eventCodeText, eventDetailsText, filterAccesses, filterEvents } from './audit-view';

type Sub = 'events' | 'access';

// Filters sit side by side in the register's filter row.
const filterClass = 'rounded border border-line bg-surface px-2 py-1 text-sm';



/**
 * The ids a tenant filter keeps: the tenant itself and the records whose
 * secret fields the log records reading (credentials and licences).
 */
function useTenantEntities(tenantId: string): ReadonlySet<string> | null {
  const [ids, setIds] = useState<ReadonlySet<string> | null>(null);
  useEffect(() => {
    if (!tenantId) {
      setIds(null);
      return;
    }
    let current = true;
    setIds(new Set([tenantId]));
    const idsOf = (read: Promise<Array<{ id: string }>>) =>
      read.catch((failure: unknown) => {
        log.warn('audit tenant filter', failure);
        return [];
      });
    void Promise.all([idsOf(getCredentials(tenantId)), idsOf(getLicenses(tenantId))]).then(([credentials, licenses]) => {
      if (current) setIds(new Set([tenantId, ...credentials.map((c) => c.id), ...licenses.map((l) => l.id)]));
    });
    return () => {
      current = false;
    };
  }, [tenantId]);
  return ids;
}

/** The audit trail: security events, field reads, the chain check and its anchors. */
export function AuditTrail() {
  const { t } = useTranslation();
  const [sub, setSub] = useState<Sub>('events');
  const [report, setReport] = useState<AuditChainReport | null>(null);
  const [checking, setChecking] = useState(false);
  const [anchorCheck, setAnchorCheck] = useState<AnchorCheck | null>(null);
  const [busy, setBusy] = useState(false);

  const checkChain = async () => {
    setChecking(true);
    setReport(null);
    try {
      setReport(await verifyAuditChain());
    } catch (failure) {
      toast('error', errorText(failure));
    } finally {
      setChecking(false);
    }
  };

  const exportAnchor = async () => {
    setBusy(true);
    try {
      const anchor = await exportAuditAnchor();
      const path = await saveDialog({
        title: t('audit.anchor.saveTitle'),
        defaultPath: anchorFileName(anchor),
        filters: [{ name: 'JSON', extensions: ['json'] }],
      });
      if (!path) return;
      await writeTextFile(path, JSON.stringify(anchor, null, 2));
      toast('success', t('audit.anchor.saved'));
    } catch (failure) {
      toast('error', errorText(failure));
    } finally {
      setBusy(false);
    }
  };

  const checkAnchor = async () => {
    setBusy(true);
    setAnchorCheck(null);
    try {
      const path = await openFileDialog({ title: t('audit.anchor.openTitle'), filters: [{ name: 'JSON', extensions: ['json'] }] });
      if (!path) return;
      setAnchorCheck(await verifyAuditAnchor(await readTextFile(path)));
    } catch (failure) {
      toast('error', errorText(failure));
    } finally {
      setBusy(false);
    }
  };

  return (
    <section data-testid="audit-trail">
      <RegisterHeading icon={<ScrollText size={20} />} title={t('audit.title')} />
      <div className="mb-4 flex flex-wrap gap-2">
        <button type="button" className={buttonClass} disabled={checking} onClick={() => void checkChain()}>
          <Link2 size={16} aria-hidden="true" />
          {t('audit.chain.check')}
        </button>
        <button type="button" className={buttonClass} disabled={busy} onClick={() => void exportAnchor()}>
          <Anchor size={16} aria-hidden="true" />
          {t('audit.anchor.export')}
        </button>
        <button type="button" className={buttonClass} disabled={busy} onClick={() => void checkAnchor()}>
          <FileCheck size={16} aria-hidden="true" />
          {t('audit.anchor.verify')}
        </button>
      </div>
      {checking && (
        <p className="mb-3 text-sm text-muted" role="status" data-testid="audit-chain-running">
          {t('audit.chain.running')}
        </p>
      )}
      {report && <ChainReport report={report} />}
      {anchorCheck && <AnchorResult check={anchorCheck} />}
      <SubTabs
        tabs={[
          ['events', t('audit.tabs.events')],
          ['access', t('audit.tabs.access')],
        ]}
        active={sub}
        onChoose={setSub}
      />
      {sub === 'events' ? <Events /> : <Accesses />}
    </section>
  );
}

function ChainReport({ report }: { report: AuditChainReport }) {
  const { t, i18n } = useTranslation();
  const [key, values] = chainSummary(report);
  return (
    <div
      className={`mb-3 rounded border p-3 text-sm ${report.valid ? 'border-success' : 'border-error'}`}
      role="status"
      data-testid="audit-chain-report"
      data-valid={String(report.valid)}
    >
      <p className="font-medium">{t(key, { ...values, at: formatRegisterDateTime(String(values.at ?? ''), i18n.language, 'local') })}</p>
      <p className="mt-1 break-all font-mono text-xs text-muted">
        {t('audit.chain.lastHash')}: {report.last_verified_hash}
      </p>
    </div>
  );
}

function AnchorResult({ check }: { check: AnchorCheck }) {
  const { t, i18n } = useTranslation();
  return (
    <div
      className={`mb-3 rounded border p-3 text-sm ${check.valid ? 'border-success' : 'border-error'}`}
      role="status"
      data-testid="audit-anchor-result"
      data-valid={String(check.valid)}
    >
      {check.valid ? (
        <p className="font-medium">{t('audit.anchor.valid', { at: formatRegisterDateTime(check.anchored_at, i18n.language, 'local'), count: check.anchored_events })}</p>
      ) : (
        <>
          <p className="font-medium">{t('audit.anchor.invalid')}</p>
          <p className="mt-1">{check.reason}</p>
        </>
      )}
    </div>
  );
}

/** A filter's choice among the values the list holds; the empty value keeps all. */
function ChoiceFilter({ label, allLabel, value, values, onChange, labelOf = (v) => v }: {
  label: string;
  allLabel: string;
  value: string;
  values: readonly string[];
  onChange: (value: string) => void;
  labelOf?: (value: string) => string;
}) {
  return (
    <select className={filterClass} aria-label={label} value={value} onChange={(e) => onChange(e.target.value)}>
      <option value="">{allLabel}</option>
      {values.map((v) => (
        <option key={v} value={v}>
          {labelOf(v)}
        </option>
      ))}
    </select>
  );
}

/** The filters both lists share: the tenant and the days. Their state, and the controls that set it. */
function useTrailFilter() {
  const { t } = useTranslation();
  const tenants = useTenantStore((s) => s.tenants);
  const [tenantId, setTenantId] = useState('');
  const [from, setFrom] = useState('');
  const [to, setTo] = useState('');
  const entityIds = useTenantEntities(tenantId);
  const names = new Map(tenants.map((tenant) => [tenant.id, tenant.name]));
  const dateField = (label: string, value: string, set: (v: string) => void) => (
    <input type="date" className={filterClass} aria-label={label} value={value} onChange={(e) => set(e.target.value)} />
  );
  const controls = (
    <>
      <ChoiceFilter
        label={t('audit.filter.tenant')}
        allLabel={t('audit.filter.allTenants')}
        value={tenantId}
        values={tenants.map((tenant) => tenant.id)}
        onChange={setTenantId}
        labelOf={(id) => names.get(id) ?? id}
      />
      {dateField(t('audit.filter.from'), from, setFrom)}
      {dateField(t('audit.filter.to'), to, setTo)}
    </>
  );
  return { filter: { from, to, entityIds }, controls };
}

function Events() {
  const { t, i18n } = useTranslation();
  const [severity, setSeverity] = useState('');
  const [limit, setLimit] = useState(EVENT_PAGE);
  const [code, setCode] = useState('');
  const trail = useTrailFilter();
  // The severity is the command's own filter; a change of it or of the page size reads anew.
  const read = useMemo(() => () => getSecurityEvents(severity || null, limit), [severity, limit]);
  const list = useRegisterList<SecurityEvent>('AuditEvents', read, null, warnReadFailure);
  useOnChange(read, () => void list.reload());
  const shown = filterEvents(list.items, { ...trail.filter, code });
  const codes = choicesOf(list.items, (e) => e.event_code);

  return (
    <div data-testid="audit-events">
      <RegisterFrame
        loading={list.loading}
        empty={shown.length === 0}
        emptyText={t('audit.noEvents')}
        filters={
          <>
            <ChoiceFilter
              label={t('audit.filter.code')}
              allLabel={t('audit.filter.allCodes')}
              value={code}
              values={codes}
              onChange={setCode}
              labelOf={(c) => eventCodeText(t, c)}
            />
            <ChoiceFilter
              label={t('audit.filter.severity')}
              allLabel={t('audit.filter.allSeverities')}
              value={severity}
              values={SEVERITIES}
              onChange={setSeverity}
              labelOf={(v) => t(`audit.severity.${v}`)}
            />
            {trail.controls}
          </>
        }
      >
        <RecordList
          records={shown}
          testId="audit-event-list"
          card={(e) => (
            <div className="rounded-lg border border-line bg-surface p-3 text-sm" data-testid="audit-event" data-code={e.event_code ?? ''}>
              <div className="flex flex-wrap items-center gap-2">
                <span className="text-xs font-medium" data-testid="audit-event-code">
                  {eventCodeText(t, e.event_code ?? '')}
                </span>
                {e.security_severity && (
                  <Tag {...toned(levelTone(e.security_severity))}>
                    {SEVERITIES.includes(e.security_severity as (typeof SEVERITIES)[number])
                      ? t(`audit.severity.${e.security_severity}`)
                      : e.security_severity}
                  </Tag>
                )}
                <span className="text-muted">{formatRegisterDateTime(e.created_at, i18n.language, 'local')}</span>
              </div>
              <p className="mt-1">
                {[entityTypeLabel(t, e.entity_type), e.entity_name].filter(Boolean).join(': ')}
                {e.details && <span className="text-muted"> – {eventDetailsText(t, e.details)}</span>}
              </p>
            </div>
          )}
        />
      </RegisterFrame>
      {list.items.length >= limit && (
        <button type="button" className="mt-3 rounded border border-line px-3 py-1 text-sm" onClick={() => setLimit(limit + EVENT_PAGE)}>
          {t('audit.more')}
        </button>
      )}
    </div>
  );
}

function Accesses() {
  const { t, i18n } = useTranslation();
  const [entityType, setEntityType] = useState('');
  const trail = useTrailFilter();
  const list = useRegisterList<FieldAccess>('AuditFieldAccess', () => getFieldAccessLog(), null, warnReadFailure);
  const shown = filterAccesses(list.items, { ...trail.filter, entityType });
  const types = choicesOf(list.items, (r) => r.entity_type);

  return (
    <div data-testid="audit-access">
      <p className="mb-2 text-xs text-muted">{t('audit.accessHint')}</p>
      <RegisterFrame
        loading={list.loading}
        empty={shown.length === 0}
        emptyText={t('audit.noAccess')}
        filters={
          <>
            <ChoiceFilter
              label={t('audit.filter.entityType')}
              allLabel={t('audit.filter.allTypes')}
              value={entityType}
              values={types}
              onChange={setEntityType}
              labelOf={(type) => entityTypeLabel(t, type)}
            />
            {trail.controls}
          </>
        }
      >
        <RecordList
          records={shown}
          testId="audit-access-list"
          card={(r) => (
            <div className="rounded-lg border border-line bg-surface p-3 text-sm" data-testid="audit-access-row" data-entity-id={r.entity_id}>
              <div className="flex flex-wrap items-center gap-2">
                <span className="font-medium">{accessFieldText(t, r.field_name)}</span>
                <span className="text-muted">{entityTypeLabel(t, r.entity_type)}</span>
                <span className="text-muted">{formatRegisterDateTime(r.accessed_at, i18n.language)}</span>
              </div>
              {/* The record by its name and tenant; one deleted since by its id, as is one of a server that names none. */}
              <p className="mt-1 text-xs" data-testid="audit-access-record">
                {r.entity_name ? (
                  <>
                    <span className="font-medium">{r.entity_name}</span>
                    {r.tenant_name && <span className="text-muted"> · {r.tenant_name}</span>}
                  </>
                ) : (
                  <span className="font-mono text-muted">{r.entity_name === null ? `${t('audit.deletedRecord')} · ${r.entity_id}` : r.entity_id}</span>
                )}
              </p>
              {(r.accessed_by || r.access_reason) && (
                <p className="mt-1 text-xs">{[r.accessed_by, r.access_reason].filter(Boolean).join(' – ')}</p>
              )}
            </div>
          )}
        />
      </RegisterFrame>
    </div>
  );
}
