import { BarChart3, RefreshCw } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { errorText, formatRegisterDateTime } from '../components/record';
import { isCommandAvailable } from '../lib/invoke';
import { log } from '../lib/logger';
import { pageClock } from '../lib/page-clock';
import { toast } from '../lib/toast';
import { calculateSlaMetrics, getIncidentMetrics, getSlaMetrics, type IncidentMetrics, type SlaMetrics } from './api';
import { metricsOf, minutesText, percentText, periodOf } from './metrics';

function Figure({ label, value, testId }: { label: string; value: string | number; testId: string }) {
  return (
    <div className="rounded border border-line bg-surface p-3">
      <p className="text-xs text-muted">{label}</p>
      <p className="mt-1 text-lg font-semibold" data-testid={testId}>
        {value}
      </p>
    </div>
  );
}

// A team server keeps the month figures but computes no incident times.
const readIncidents = (month: string) => (isCommandAvailable('get_incident_metrics') ? getIncidentMetrics(month) : Promise.resolve(null));

/** One month's SLA figures, as last calculated, and its incident times; "Neu berechnen" calculates the month anew. */
export function SlaMetricsPanel() {
  const { t, i18n } = useTranslation();
  const [period, setPeriod] = useState(() => periodOf(pageClock.now()));
  const [metrics, setMetrics] = useState<SlaMetrics | null>(null);
  const [incidents, setIncidents] = useState<IncidentMetrics | null>(null);
  const [busy, setBusy] = useState(false);
  // Only the newest read or calculation may show its figures: a read of the
  // month that answers after "Neu berechnen" would show the figures before it.
  const generation = useRef(0);

  const load = useCallback(async (month: string) => {
    const mine = ++generation.current;
    try {
      const [rows, times] = await Promise.all([getSlaMetrics(), readIncidents(month)]);
      if (mine !== generation.current) return;
      setMetrics(metricsOf(Array.isArray(rows) ? rows : [], month));
      setIncidents(times);
    } catch (failure) {
      log.warn('SLA metrics', failure);
      toast('warning', errorText(failure));
    }
  }, []);

  useEffect(() => {
    if (/^\d{4}-\d{2}$/.test(period)) void load(period);
  }, [period, load]);

  const recalculate = async () => {
    const mine = ++generation.current;
    setBusy(true);
    try {
      const fresh = await calculateSlaMetrics(period);
      const times = await readIncidents(period);
      if (mine === generation.current) {
        setMetrics(fresh);
        setIncidents(times);
      }
      toast('success', t('sla.metrics.calculated'));
    } catch (failure) {
      toast('error', errorText(failure));
    } finally {
      setBusy(false);
    }
  };

  return (
    <section className="mb-6 rounded-lg border border-line p-4" data-testid="sla-metrics">
      <div className="mb-3 flex flex-wrap items-center justify-between gap-2">
        <h3 className="flex items-center gap-2 font-semibold">
          <BarChart3 size={18} className="text-accent" aria-hidden="true" />
          {t('sla.metrics.title')}
        </h3>
        <div className="flex items-center gap-2">
          <input
            type="month"
            className="rounded border border-line bg-surface px-2 py-1 text-sm"
            aria-label={t('sla.metrics.month')}
            value={period}
            onChange={(e) => setPeriod(e.target.value)}
          />
          <button
            type="button"
            onClick={() => void recalculate()}
            disabled={busy || !/^\d{4}-\d{2}$/.test(period)}
            className="flex items-center gap-2 whitespace-nowrap rounded border border-line px-3 py-1.5 text-sm hover:border-accent disabled:opacity-60"
          >
            <RefreshCw size={16} className={busy ? 'animate-spin' : ''} aria-hidden="true" />
            {t('sla.metrics.recalculate')}
          </button>
        </div>
      </div>
      {metrics ? (
        <>
          <div className="grid grid-cols-2 gap-2 md:grid-cols-4">
            <Figure label={t('sla.metrics.total')} value={metrics.total_tickets} testId="sla-total" />
            <Figure label={t('sla.metrics.resolved')} value={metrics.resolved_tickets} testId="sla-resolved" />
            <Figure label={t('sla.metrics.compliance')} value={percentText(metrics.sla_compliance_percent, i18n.language)} testId="sla-compliance" />
            <Figure label={t('sla.metrics.breaches')} value={metrics.breaches} testId="sla-breaches" />
            <Figure label={t('sla.metrics.response')} value={minutesText(metrics.avg_response_minutes)} testId="sla-response" />
            <Figure label={t('sla.metrics.resolution')} value={minutesText(metrics.avg_resolution_minutes)} testId="sla-resolution" />
            <Figure label={t('sla.metrics.firstContact')} value={percentText(metrics.first_contact_resolution_percent, i18n.language)} testId="sla-fcr" />
          </div>
          <p className="mt-2 text-xs text-muted">{t('sla.metrics.asOf', { at: formatRegisterDateTime(metrics.created_at, i18n.language, 'local') })}</p>
        </>
      ) : (
        <p className="text-sm text-muted" data-testid="sla-metrics-none">
          {t('sla.metrics.none')}
        </p>
      )}
      {incidents && (
        <div className="mt-3" data-testid="incident-metrics">
          <h4 className="mb-2 text-xs font-semibold uppercase text-muted">{t('sla.metrics.incidents')}</h4>
          <div className="grid grid-cols-2 gap-2 md:grid-cols-4">
            <Figure label={t('sla.metrics.incidentCount')} value={incidents.total_incidents} testId="incident-count" />
            <Figure label={t('sla.metrics.mtta')} value={minutesText(incidents.mtta_minutes)} testId="incident-mtta" />
            <Figure label={t('sla.metrics.mttr')} value={minutesText(incidents.mttr_minutes)} testId="incident-mttr" />
          </div>
        </div>
      )}
    </section>
  );
}
