import { useTranslation } from 'react-i18next';
import { FileText, KeyRound, Server, Sparkles, type LucideIcon } from 'lucide-react';
import type { ImportPreviewTenant } from './api';
import type { ImportEngine } from './useImportEngine';

type Kind = 'credentials' | 'licenses' | 'contracts' | 'servers';

// The four kinds in the order of the cards, with their colour and icon.
const KINDS: { kind: Kind; label: string; color: string; icon: LucideIcon }[] = [
  { kind: 'credentials', label: 'import.summary.credentials', color: 'var(--color-accent)', icon: KeyRound },
  { kind: 'licenses', label: 'import.summary.licenses', color: '#8B5CF6', icon: Sparkles },
  { kind: 'contracts', label: 'import.summary.contracts', color: '#F59E0B', icon: FileText },
  { kind: 'servers', label: 'import.summary.infrastructure', color: '#10B981', icon: Server },
];

const tenantTotal = (t: ImportPreviewTenant) => t.credentials + t.licenses + t.contracts + t.servers;

export function SummaryStep({ engine }: { engine: ImportEngine }) {
  const { t } = useTranslation();
  const summary = engine.summary;
  // While the automatic summary is still computed the frame shows only its title.
  if (!summary) return null;
  const totals: Record<Kind, number> = {
    credentials: summary.total_credentials,
    licenses: summary.total_licenses,
    contracts: summary.total_contracts,
    servers: summary.total_servers,
  };
  const total = totals.credentials + totals.licenses + totals.contracts + totals.servers;
  const cards = KINDS.filter((k) => totals[k.kind] > 0);

  return (
    <div className="flex flex-col gap-4" data-testid="import-summary">
      {engine.autoDetected && (
        <span className="self-start rounded-full bg-success/15 px-3 py-1 text-sm text-success" data-testid="import-auto-badge">
          {t('import.summary.auto')}
        </span>
      )}
      <div className="text-center">
        <p className="text-5xl font-bold" data-testid="import-summary-total">
          {total}
        </p>
        <p className="text-muted">{t('import.summary.ready')}</p>
      </div>
      <div className={`grid gap-3 ${cards.length === 1 ? 'grid-cols-1' : 'grid-cols-2'}`}>
        {cards.map(({ kind, label, color, icon: Icon }) => (
          <div key={kind} className="rounded border p-3" style={{ borderColor: color }} data-testid="import-summary-card" data-kind={kind}>
            <div className="flex items-center gap-2" style={{ color }}>
              <Icon size={16} /> {t(label)}
            </div>
            <p className="text-2xl font-semibold">{totals[kind]}</p>
          </div>
        ))}
      </div>
      <section>
        <h2 className="font-semibold">
          {t('import.summary.tenants', { count: summary.tenants.length })}
        </h2>
        <ul className="max-h-[200px] divide-y overflow-y-auto rounded border text-sm" data-testid="import-summary-tenants">
          {summary.tenants.map((tenant) => (
            <li key={tenant.name} className="flex items-center gap-3 px-3 py-2">
              <span className="flex-1">{tenant.name}</span>
              {KINDS.filter((k) => tenant[k.kind] > 0).map(({ kind, icon: Icon, color }) => (
                <span key={kind} className="flex items-center gap-1" style={{ color }}>
                  <Icon size={12} /> {tenant[kind]}
                </span>
              ))}
              <span className="font-semibold">{tenantTotal(tenant)}</span>
            </li>
          ))}
        </ul>
      </section>
      {engine.duplicates.length > 0 && (
        <div className="rounded border border-warning p-3 text-sm" data-testid="import-summary-duplicates">
          <p className="font-semibold">
            {t('import.summary.duplicates', { count: engine.duplicates.length })}
          </p>
          <p>{t('import.summary.duplicatesExplained')}</p>
        </div>
      )}
      {summary.tenants.length > 20 && <p className="text-sm text-warning">{t('import.summary.manyTenants')}</p>}
      <div className="flex justify-end gap-3">
        <button type="button" className="rounded border px-4 py-2" onClick={() => engine.goToStep('preview')} data-testid="import-adjust">
          {t('import.summary.adjust')}
        </button>
        <button
          type="button"
          className="rounded bg-accent px-4 py-2 text-white disabled:opacity-50"
          disabled={engine.loading}
          data-testid="import-run"
          onClick={() => engine.lastOptions && void engine.executeImport(engine.lastOptions)}
        >
          {engine.loading ? '...' : t('import.summary.run', { count: total })}
        </button>
      </div>
    </div>
  );
}
