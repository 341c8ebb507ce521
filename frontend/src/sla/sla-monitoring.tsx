import { Clock, RefreshCw } from 'lucide-react';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import {
  RegisterHeading,
  RegisterLoading,
  errorText,
  runRegisterChange,
  useRegisterList,
} from '../components/record/register-view';
import { checkSlaBreaches, escalateTicket, getSlaBreaches, type SlaBreach } from './api';
import { toast } from '../lib/toast';
import { BreachCard } from './BreachCard';
import { SlaMetricsPanel } from './SlaMetricsPanel';

export interface SlaMonitoringProps {
  /** Without one (the settings view) every tenant's breaches are listed. */
  tenantId?: string | null;
}

/** The SLA breaches of tickets: the check, the list and escalation. */
export function SlaMonitoring({ tenantId = null }: SlaMonitoringProps) {
  const { t } = useTranslation();
  const list = useRegisterList<SlaBreach>('SlaMonitoring', getSlaBreaches, tenantId);
  const [checking, setChecking] = useState(false);
  const [escalating, setEscalating] = useState<string | null>(null);

  const check = async () => {
    setChecking(true);
    try {
      const found = await checkSlaBreaches();
      const breaches = Array.isArray(found) ? found : [];
      // The check's own answer is shown until the next read.
      list.replace(breaches);
      if (breaches.length === 0) toast('success', t('sla.noBreaches'));
      else toast('warning', t('sla.breachesFound', { count: breaches.length }));
    } catch (failure) {
      toast('warning', errorText(failure));
    } finally {
      setChecking(false);
    }
  };

  const escalate = async (breach: SlaBreach) => {
    setEscalating(breach.id);
    await runRegisterChange(
      () => escalateTicket(breach.ticket_id, breach.escalation_level + 1),
      list.reload,
      t('common.saved'),
    );
    setEscalating(null);
  };

  return (
    <section data-testid="sla-monitoring">
      <RegisterHeading
        icon={<Clock size={20} />}
        title={t('sla.title')}
        count={list.items.length}
        action={
          <button
            type="button"
            onClick={() => void check()}
            disabled={checking}
            className="flex items-center gap-2 rounded bg-accent px-3 py-1.5 text-sm text-white hover:bg-accent-hover disabled:opacity-60"
          >
            <RefreshCw size={16} className={checking ? 'animate-spin' : ''} aria-hidden="true" />
            {t('sla.check')}
          </button>
        }
      />
      {tenantId === null && <SlaMetricsPanel />}
      {list.loading ? (
        <RegisterLoading />
      ) : list.items.length === 0 ? (
        <div className="flex flex-col items-center gap-2 py-10 text-sm text-muted">
          <Clock size={32} className="text-success" aria-hidden="true" />
          <p>{t('sla.noBreaches')}</p>
        </div>
      ) : (
        <ul className="space-y-2">
          {list.items.map((b) => (
            <BreachCard key={b.id} breach={b} onEscalate={escalate} escalating={escalating !== null} />
          ))}
        </ul>
      )}
    </section>
  );
}
