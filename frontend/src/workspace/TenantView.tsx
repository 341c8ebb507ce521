import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { BookOpen, Clock, FileText, History, Key, Plus, Receipt, Server, Shield, ScrollText, X } from 'lucide-react';
import { useConnectionStore } from '../lib/connection-store';
import { toast } from '../lib/toast';
import { useSettingsStore } from '../lib/settings-store';
import { useFocusStore } from '../lib/focus-store';
import { DeleteConfirm, revealRecord, toastSaved, useClassificationStore, useFilteredItems, type VersionTarget } from '../components/record';
import { TenantEditDialog } from '../tenants/TenantDialogs';
import { useTenantStore } from '../lib/tenant-store';
import { CredentialsPanel, CredentialDialog } from '../credentials/CredentialsPanel';
import { LicensesPanel, LicenseDialog } from '../licenses/LicensesPanel';
import { ContractsPanel, ContractDialog } from '../contracts/ContractsPanel';
import { InfrastructurePanel, type InfraViewMode } from '../infrastructure/InfrastructurePanel';
import { InfraDialog } from '../infrastructure/InfraDialog';
import { DocumentsPanel } from '../documents/DocumentsPanel';
import { KbPanel } from '../kb/KbPanel';
import { ActivitySection } from './ActivitySection';
import { TimePanel } from '../time/TimePanel';
import { InvoicingPanel } from '../invoicing/InvoicingPanel';
import { GlossaryTerm } from './GlossaryTerm';
import { HeaderCard, PortalDialog } from './HeaderCard';
import { VersionHistoryDialog } from './VersionHistoryDialog';
import { FILTER_FROM, SECTION_KEYS, isRecordSection, permissionsFor, type RecordSection, type SectionKey } from './model';
import { useWorkspaceData } from './useWorkspaceData';
import { useWorkingOn } from '../lib/working-on';
import { RiskPanel } from '../risk/RiskPanel';
import { focusRequestFor } from '../risk/risk-view';
import { useRiskPanel } from '../risk/useRiskPanel';

const SECTIONS: Record<SectionKey, { label: string; colour: string; icon: ReactNode }> = {
  credentials: { label: 'sections.credentials', colour: 'var(--color-accent)', icon: <Key size={16} /> },
  licenses: { label: 'sections.licenses', colour: 'var(--color-info)', icon: <Shield size={16} /> },
  contracts: { label: 'sections.contracts', colour: 'var(--color-warning)', icon: <ScrollText size={16} /> },
  infrastructure: { label: 'sections.infrastructure', colour: 'var(--color-success)', icon: <Server size={16} /> },
  time: { label: 'sections.timeTracking', colour: '#8B6B8F', icon: <Clock size={16} /> },
  invoicing: { label: 'sections.invoicing', colour: '#7B6BA8', icon: <Receipt size={16} /> },
  documents: { label: 'sections.documents', colour: 'var(--color-text-muted)', icon: <FileText size={16} /> },
  kb: { label: 'sections.kb', colour: '#4A7B9D', icon: <BookOpen size={16} /> },
  audit: { label: 'activity.title', colour: '#6B8F71', icon: <History size={16} /> },
};

type Dialog =
  | { kind: 'tenant' }
  | { kind: 'portal' }
  | { kind: 'create'; section: RecordSection }
  | { kind: 'edit'; section: RecordSection; record: { id: string; [k: string]: unknown } }
  | { kind: 'versions'; target: VersionTarget };

const FOCUS_TIMEOUT_MS = 5000;

const NO_RECORDS: { id: string }[] = [];
const nameText = (key: string) => (record: { id: string }) => String((record as Record<string, unknown>)[key] ?? '');
const noText = () => '';
// The member each section's filter searches.
const NAME_OF: Record<SectionKey, (record: { id: string }) => string> = {
  credentials: nameText('name'),
  licenses: nameText('software_name'),
  contracts: nameText('title'),
  infrastructure: nameText('name'),
  time: noText,
  invoicing: noText,
  documents: noText,
  kb: noText,
  audit: noText,
};

/** The workspace of one tenant: header, section tabs and the selected section. */
export function TenantView({ tenantId }: { tenantId: string }) {
  useWorkingOn(tenantId);
  const { t } = useTranslation();
  const data = useWorkspaceData(tenantId);
  const riskPanel = useRiskPanel(tenantId, !data.loading && !data.error && !!data.tenant, data.riskDashboard, data.showRiskDashboard);
  const currency = useSettingsStore((s) => s.currency || '€');
  const glossaryEnabled = useSettingsStore((s) => s.glossaryEnabled);
  const serverMode = useConnectionStore((s) => s.mode === 'server');
  const userRole = useConnectionStore((s) => s.userRole);
  const perms = permissionsFor(serverMode, userRole);
  const pendingFocus = useFocusStore((s) => s.pendingFocus);
  // The stamps made on the cards and the policies' looks are read afresh for each visit of the workspace.
  useEffect(() => () => useClassificationStore.getState().forget(), [tenantId]);

  const [section, setSection] = useState<SectionKey>(() => {
    const f = useFocusStore.getState().pendingFocus;
    return f && f.tenantId === tenantId && f.section !== 'tenant' && (SECTION_KEYS as readonly string[]).includes(f.section)
      ? (f.section as SectionKey)
      : 'credentials';
  });
  const [filters, setFilters] = useState<Record<string, string>>({});
  const [infraView, setInfraView] = useState<InfraViewMode>('grid');
  const [dialog, setDialog] = useState<Dialog | null>(null);
  const [confirmDelete, setConfirmDelete] = useState<{ section: RecordSection; id: string } | null>(null);

  // A request for this tenant selects its section at once; it is handled
  // once the lists are there, or dropped after FOCUS_TIMEOUT_MS.
  const arrived = useRef<number | null>(null);
  useEffect(() => {
    if (!pendingFocus || pendingFocus.tenantId !== tenantId) return;
    arrived.current = pendingFocus.nonce;
    if (pendingFocus.section !== 'tenant' && (SECTION_KEYS as readonly string[]).includes(pendingFocus.section)) {
      const s = pendingFocus.section as SectionKey;
      setSection(s);
      setFilters((f) => ({ ...f, [s]: '' }));
      if (s === 'infrastructure') setInfraView('grid');
    }
    const nonce = pendingFocus.nonce;
    const timer = setTimeout(() => useFocusStore.getState().clearFocus(nonce), FOCUS_TIMEOUT_MS);
    return () => clearTimeout(timer);
  }, [pendingFocus, tenantId]);

  useEffect(() => {
    const f = pendingFocus;
    if (!f || f.tenantId !== tenantId || data.loading) return;
    if (f.section === 'tenant') {
      if (f.action === 'edit' && perms.canWrite) setDialog({ kind: 'tenant' });
      useFocusStore.getState().clearFocus(f.nonce);
      return;
    }
    if (!f.entityId) {
      useFocusStore.getState().clearFocus(f.nonce);
      return;
    }
    // The documents and knowledge-base panels take the id themselves and
    // clear the request once they handled it.
    if (f.section === 'documents' || f.section === 'kb') return;
    if (!isRecordSection(f.section)) {
      useFocusStore.getState().clearFocus(f.nonce);
      return;
    }
    const record = (data[f.section] as { id: string }[]).find((r) => r.id === f.entityId);
    if (!record) return; // stays pending until the lists hold it, or the time-out
    // The record is brought on screen behind its edit dialog too, so that it
    // is there once the dialog closes.
    if (f.action === 'edit' && perms.canWrite) setDialog({ kind: 'edit', section: f.section, record });
    setTimeout(() => revealRecord(record.id), 0);
    useFocusStore.getState().clearFocus(f.nonce);
  }, [pendingFocus, tenantId, data.loading, data.credentials, data.licenses, data.contracts, data.infrastructure, perms.canWrite, data]);

  // The trail grows with every reveal and copy; the section's own load is the newest count.
  const [trailCount, setTrailCount] = useState<{ tenantId: string; count: number } | null>(null);
  const counts = {
    credentials: data.credentials.length,
    licenses: data.licenses.length,
    contracts: data.contracts.length,
    infrastructure: data.infrastructure.length,
  };
  const badges: Record<SectionKey, number> = {
    ...counts,
    time: data.timeEntryCount,
    invoicing: 0,
    documents: data.documentCount,
    kb: 0,
    audit: trailCount?.tenantId === tenantId ? trailCount.count : data.activityCount,
  };

  const filter = filters[section] ?? '';
  const sectionRecords: { id: string }[] = isRecordSection(section) ? data[section] : NO_RECORDS;
  const shownRecords = useFilteredItems(sectionRecords, filter, NAME_OF[section]);

  // The handlers the record panels get stay the same from one render to the
  // next, so a filter keystroke or a toast does not draw the cards again.
  const canWrite = perms.canWrite;
  const canDelete = perms.canDelete;
  const sectionHandlers = useMemo(() => {
    const of = (s: RecordSection) => ({
      onEdit: canWrite ? (record: { id: string }) => setDialog({ kind: 'edit', section: s, record }) : undefined,
      onDelete: canDelete ? (record: { id: string }) => setConfirmDelete({ section: s, id: record.id }) : undefined,
    });
    return { credentials: of('credentials'), licenses: of('licenses'), contracts: of('contracts'), infrastructure: of('infrastructure') };
  }, [canWrite, canDelete]);
  const openVersions = useCallback((target: VersionTarget) => setDialog({ kind: 'versions', target }), []);
  const openFinding = useCallback(
    (sourceType: string, sourceId: string) => {
      const request = focusRequestFor(tenantId, sourceType, sourceId);
      if (request) useFocusStore.getState().focusEntity(request);
    },
    [tenantId],
  );
  const recordsRef = useRef<HTMLDivElement | null>(null);

  if (data.loading) return <div className="p-6 text-sm text-muted" data-view="tenant">{t('common.loading')}</div>;
  if (data.error || !data.tenant)
    return (
      <div className="p-6 text-sm text-error" data-view="tenant" role="alert">
        {data.error || t('common.loadError')}
      </div>
    );
  const tenant = data.tenant;


  const runDelete = async (s: RecordSection, id: string) => {
    setConfirmDelete(null);
    const remove = {
      credentials: data.deleteCredential,
      licenses: data.deleteLicense,
      contracts: data.deleteContract,
      infrastructure: data.deleteInfrastructure,
    }[s];
    const done = await remove(id);
    if (done) toastSaved(done.answer, t('workspace.deleted'), 'info');
    else toast('error', t('workspace.deleteFailed'));
  };

  const afterSave = () => {
    setDialog(null);
    void data.reload();
  };

  const recordCount = isRecordSection(section) ? counts[section] : 0;
  const emptyText: Record<RecordSection, string> = {
    credentials: `${t('credentials.empty')} ${t('credentials.emptyHint')}`,
    licenses: t('licenses.empty'),
    contracts: t('contracts.empty'),
    infrastructure: t('infra.empty'),
  };

  const content = (): ReactNode => {
    if (section === 'audit') return <ActivitySection tenantId={tenantId} onCount={(count) => setTrailCount({ tenantId, count })} />;
    if (section === 'documents' || section === 'kb') {
      const focus = pendingFocus && pendingFocus.tenantId === tenantId && pendingFocus.section === section ? pendingFocus : null;
      const handled = focus ? () => useFocusStore.getState().clearFocus(focus.nonce) : undefined;
      if (section === 'kb') return <KbPanel tenantId={tenantId} canWrite={perms.canWrite} focusId={focus?.entityId ?? null} onFocusHandled={handled} />;
      return (
        <DocumentsPanel
          tenantId={tenantId}
          canWrite={perms.canWrite}
          canDelete={perms.canDelete}
          focusId={focus?.entityId ?? null}
          onFocusHandled={handled}
          onChanged={() => void data.reload()}
        />
      );
    }
    if (section === 'time') return <TimePanel tenantId={tenantId} />;
    if (section === 'invoicing') return <InvoicingPanel tenantId={tenantId} />;
    if (!isRecordSection(section)) return <p className="text-sm text-muted" data-section-placeholder={section}>{t('workspace.comingSoon')}</p>;
    if (section === 'infrastructure' && (recordCount === 0 || shownRecords.length > 0))
      return (
        <InfrastructurePanel
          tenantId={tenantId}
          records={shownRecords as never}
          riskDashboard={data.riskDashboard}
          view={infraView}
          onViewChange={(mode, reload) => {
            setInfraView(mode);
            if (reload) void data.reload();
          }}
          onCreate={() => setDialog({ kind: 'create', section: 'infrastructure' })}
          onEdit={sectionHandlers.infrastructure.onEdit}
          onDelete={sectionHandlers.infrastructure.onDelete}
          openVersions={openVersions}
          reload={() => void data.reload()}
          canWrite={perms.canWrite}
        />
      );
    if (recordCount === 0)
      return (
        <div className="flex flex-col items-center gap-2 py-8 text-sm text-muted" data-testid="section-empty">
          <p>{emptyText[section]}</p>
          {section === 'credentials' && (
            <button type="button" aria-label={t('common.add')} onClick={() => setDialog({ kind: 'create', section })} className="rounded-full bg-accent p-2 text-white">
              <Plus size={16} />
            </button>
          )}
        </div>
      );
    if (shownRecords.length === 0) return <p className="py-6 text-center text-sm text-muted">{t('workspace.noMatches')}</p>;
    const common = { ...sectionHandlers[section], openVersions, currency };
    if (section === 'credentials') return <CredentialsPanel records={shownRecords as never} {...common} />;
    if (section === 'licenses') return <LicensesPanel records={shownRecords as never} {...common} />;
    return <ContractsPanel records={shownRecords as never} {...common} />;
  };

  const dialogRecord = dialog?.kind === 'edit' ? dialog.record : undefined;
  const dialogSection = dialog?.kind === 'create' || dialog?.kind === 'edit' ? dialog.section : null;

  return (
    <div className="space-y-4 p-4" data-view="tenant" data-tenant-id={tenantId}>
      <HeaderCard
        tenant={tenant}
        counts={counts}
        currency={currency}
        onEdit={() => setDialog({ kind: 'tenant' })}
        onPortal={() => setDialog({ kind: 'portal' })}
      />
      <RiskPanel panel={riskPanel} onNavigate={openFinding} records={recordsRef} />
      {/* The tabs wrap rather than scroll: a sideways scroll hides some of them at the default window size. */}
      <nav className="flex flex-wrap gap-x-1 border-b border-line" role="tablist">
        {SECTION_KEYS.map((key) => {
          const s = SECTIONS[key];
          const label = t(s.label);
          const selected = key === section;
          const icon = <span style={{ color: selected ? s.colour : undefined }} aria-hidden="true">{s.icon}</span>;
          return (
            <button
              key={key}
              type="button"
              role="tab"
              aria-selected={selected}
              data-section={key}
              onClick={() => setSection(key)}
              className={`flex shrink-0 items-center gap-2 border-b-2 px-3 py-2 text-sm ${selected ? 'border-accent font-medium' : 'border-transparent text-muted hover:text-fg'}`}
            >
              {glossaryEnabled ? <GlossaryTerm term={label}>{icon}</GlossaryTerm> : icon}
              <span>{label}</span>
              <span
                data-badge={key}
                className={`rounded-full px-1.5 text-xs ${selected ? 'bg-accent-light text-accent' : 'bg-sidebar'}`}
              >
                {badges[key]}
              </span>
            </button>
          );
        })}
      </nav>
      {isRecordSection(section) && (
        <div className="flex items-center gap-2">
          {recordCount >= FILTER_FROM && (
            <div className="relative flex-1">
              <input
                value={filter}
                onChange={(e) => setFilters((f) => ({ ...f, [section]: e.target.value }))}
                placeholder={t('workspace.filter')}
                aria-label={t('workspace.filter')}
                className="w-full rounded border border-line bg-surface px-3 py-1 text-sm"
              />
              {filter && (
                <button type="button" aria-label={t('workspace.clearFilter')} title={t('workspace.clearFilter')} onClick={() => setFilters((f) => ({ ...f, [section]: '' }))} className="absolute right-1 top-1 rounded p-0.5 hover:bg-sidebar">
                  <X size={14} />
                </button>
              )}
            </div>
          )}
          <button type="button" onClick={() => setDialog({ kind: 'create', section })} className="ml-auto flex items-center gap-1 rounded bg-accent px-3 py-1 text-sm text-white">
            <Plus size={14} /> {t('common.add')}
          </button>
        </div>
      )}
      <div ref={recordsRef} data-section-content={section}>
        {content()}
      </div>

      {dialog?.kind === 'tenant' && (
        <TenantEditDialog
          tenantId={tenantId}
          onClose={() => setDialog(null)}
          onUpdated={() => {
            afterSave();
            void useTenantStore.getState().fetchTenants();
          }}
        />
      )}
      {dialog?.kind === 'portal' && <PortalDialog tenantId={tenantId} tenantName={String(tenant.name ?? '')} onClose={() => setDialog(null)} />}
      {dialog?.kind === 'versions' && <VersionHistoryDialog {...dialog.target} onClose={() => setDialog(null)} onRestored={() => void data.reload()} />}
      {dialogSection === 'credentials' && <CredentialDialog tenantId={tenantId} record={dialogRecord as never} onClose={() => setDialog(null)} onSaved={afterSave} />}
      {dialogSection === 'licenses' && <LicenseDialog tenantId={tenantId} record={dialogRecord as never} onClose={() => setDialog(null)} onSaved={afterSave} />}
      {dialogSection === 'contracts' && <ContractDialog tenantId={tenantId} record={dialogRecord as never} onClose={() => setDialog(null)} onSaved={afterSave} />}
      {dialogSection === 'infrastructure' && <InfraDialog tenantId={tenantId} record={dialogRecord as never} onClose={() => setDialog(null)} onSaved={afterSave} />}
      {confirmDelete && (
        <DeleteConfirm onConfirm={() => void runDelete(confirmDelete.section, confirmDelete.id)} onCancel={() => setConfirmDelete(null)} />
      )}
    </div>
  );
}

export default TenantView;
