import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Link, RefreshCw } from 'lucide-react';
import * as api from './api';
import { isCommandAvailable } from '../lib/invoke';
import { formatDate } from '../lib/times';
import { toast } from '../lib/toast';
import { userErrorMessage } from '../i18n/user-error';
import { CardActions, RecordCard, STATUS, VirtualChildren, isAlarming, statusOf, statusSymbol, useClassification, type VersionTarget } from '../components/record';
import { TypeIcon } from './icons';
import { TopologyView } from './topology/TopologyView';

// The grid's columns from Tailwind's md and xl widths, as its classes give a short grid.
const INFRA_COLUMNS = [
  { count: 2, from: '(min-width: 768px)' },
  { count: 3, from: '(min-width: 1280px)' },
];

export type InfraViewMode = 'grid' | 'topology';

export const RMM_CONNECTORS = ['zabbix', 'netbox'] as const;

/** The technologies text as chips: split at commas, trimmed, blanks dropped. */
export const technologyChips = (text: unknown): string[] =>
  typeof text === 'string' ? text.split(',').map((s) => s.trim()).filter(Boolean) : [];

interface CardProps {
  item: api.Infrastructure;
  onEdit?: (item: api.Infrastructure) => void;
  onDelete?: (item: api.Infrastructure) => void;
  onLink: (item: api.Infrastructure) => void;
  openVersions: (target: VersionTarget) => void;
}

function InfraCard({ item, onEdit, onDelete, onLink, openVersions }: CardProps) {
  const { t } = useTranslation();
  const status = statusOf(item.status);
  const colour = STATUS[status].colour;
  const days = item.days_until_expiry;
  const classification = useClassification('infrastructure', item);
  return (
    <>
    <RecordCard
      id={item.id}
      attributes={{ 'data-infra': item.name }}
      alarm={isAlarming(status)}
      onEdit={() => onEdit?.(item)}
      onDelete={() => onDelete?.(item)}
      menuAfter={[{ label: t('infra.linkWith'), icon: <Link size={14} />, action: () => onLink(item) }]}
      onVersions={() => openVersions({ entityType: 'infrastructure', entityId: item.id, name: item.name })}
      menuEnd={[classification.menuItem]}
    >
      <div className="flex items-center gap-2 text-xs text-muted">
        <TypeIcon type={item.type} />
        <span className="uppercase tracking-wide" data-testid="infra-type">{item.type || t('infra.other')}</span>
        <CardActions className="ml-auto" onEdit={onEdit && (() => onEdit(item))} onDelete={onDelete && (() => onDelete(item))} />
      </div>
      <div className="mt-1 flex items-center gap-1 font-medium">
        <span>{item.name}</span>
        {classification.label}
      </div>
      {item.provider && <div className="text-xs text-muted" data-testid="infra-provider">{t('infra.at', { provider: item.provider })}</div>}
      {technologyChips(item.technologies).length > 0 && (
        <div className="mt-2 flex flex-wrap gap-1">
          {technologyChips(item.technologies).map((chip, i) => (
            <span key={`${chip}-${i}`} data-testid="infra-chip" className="rounded bg-sidebar px-1.5 py-0.5 text-xs">
              {chip}
            </span>
          ))}
        </div>
      )}
      {item.expires_at && (
        <div
          className="mt-2 flex items-center gap-1 text-xs"
          style={{ color: colour }}
          data-testid="infra-expiry"
          data-status={status}
          aria-label={`${t('infra.expiryPrefix')}${formatDate(item.expires_at)}`}
        >
          {statusSymbol(status, 14)}
          <span>{typeof days === 'number' && days < 0 ? t('infra.expired') : t('infra.until', { date: formatDate(item.expires_at) })}</span>
        </div>
      )}
    </RecordCard>
    {/* Beside the card, so the dialog's clicks never reach the card's double-click edit. */}
    {classification.dialog}
    </>
  );
}

function RmmButton({ tenantId, onDone }: { tenantId: string; onDone: () => void }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const [running, setRunning] = useState(false);
  const run = async (connector: string) => {
    setOpen(false);
    setRunning(true);
    try {
      const r = await api.rmmDiscover(tenantId, connector);
      toast('success', t('infra.rmmDone', { created: r?.created ?? 0, updated: r?.updated ?? 0 }));
      onDone();
    } catch (failure) {
      toast('error', userErrorMessage(failure));
    } finally {
      setRunning(false);
    }
  };
  return (
    <div className="relative ml-auto">
      <button type="button" disabled={running} onClick={() => setOpen((o) => !o)} className="flex items-center gap-1 rounded border border-line px-3 py-1 text-sm disabled:opacity-60">
        <RefreshCw size={14} className={running ? 'animate-spin' : undefined} /> {t('infra.rmmSync')}
      </button>
      {open && (
        <div role="menu" className="absolute right-0 z-10 mt-1 w-36 rounded border border-line bg-surface py-1 shadow">
          {RMM_CONNECTORS.map((c) => (
            <button key={c} type="button" role="menuitem" onClick={() => void run(c)} className="block w-full px-3 py-1 text-left text-sm hover:bg-sidebar">
              {c.charAt(0).toUpperCase() + c.slice(1)}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

export interface InfrastructurePanelProps {
  tenantId: string;
  records: api.Infrastructure[];
  riskDashboard: unknown;
  view: InfraViewMode;
  /** Choosing a view reloads the workspace; a link started from a card does not. */
  onViewChange: (view: InfraViewMode, reload: boolean) => void;
  onCreate: () => void;
  onEdit?: (item: api.Infrastructure) => void;
  onDelete?: (item: api.Infrastructure) => void;
  openVersions: (target: VersionTarget) => void;
  reload: () => void;
  canWrite: boolean;
}

export function InfrastructurePanel(props: InfrastructurePanelProps) {
  const { t } = useTranslation();
  const { tenantId, records, view, onViewChange } = props;
  const [linkFrom, setLinkFrom] = useState<string | null>(null);
  const viewButton = (mode: InfraViewMode, label: string) => (
    <button
      type="button"
      aria-pressed={view === mode}
      data-infra-view={mode}
      onClick={() => onViewChange(mode, true)}
      className={`rounded px-3 py-1 text-sm ${view === mode ? 'bg-accent text-white' : 'border border-line'}`}
    >
      {label}
    </button>
  );
  const link = (item: api.Infrastructure) => {
    setLinkFrom(item.id);
    onViewChange('topology', false);
  };
  return (
    <div className="space-y-3" data-testid="infra-panel">
      <div className="flex items-center gap-2">
        {viewButton('grid', t('infra.cards'))}
        {viewButton('topology', t('infra.topology'))}
        {isCommandAvailable('rmm_discover') && <RmmButton tenantId={tenantId} onDone={props.reload} />}
      </div>
      {view === 'topology' ? (
        <TopologyView
          tenantId={tenantId}
          items={records}
          riskDashboard={props.riskDashboard}
          canWrite={props.canWrite}
          initialSource={linkFrom}
          onCards={() => onViewChange('grid', true)}
          onCreate={props.onCreate}
        />
      ) : records.length === 0 ? (
        <p className="py-8 text-center text-sm text-muted" data-testid="section-empty">{t('infra.empty')}</p>
      ) : (
        <VirtualChildren lanes={INFRA_COLUMNS} estimateSize={150}>
          <div className="grid grid-cols-1 gap-3 md:grid-cols-2 xl:grid-cols-3" data-testid="infra-grid">
            {records.map((item) => (
              <InfraCard key={item.id} item={item} onEdit={props.onEdit} onDelete={props.onDelete} onLink={link} openVersions={props.openVersions} />
            ))}
          </div>
        </VirtualChildren>
      )}
    </div>
  );
}
