import { AlertCircle, CheckCircle2, ChevronDown, ChevronRight, Clock, Shield } from 'lucide-react';
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { errorText } from '../components/record/register-view';
import { log } from '../lib/logger';
import { getComplianceOverview, type ComplianceControl, type ComplianceFramework } from './api';
import { complianceBarPercent, complianceScoreColour, complianceScoreText, controlTitle, standardName } from './compliance-view';

function StatusSymbol({ status }: { status: string }) {
  const { t } = useTranslation();
  const label = t(`iso.status.${status}`, status);
  const common = { size: 14, className: 'mt-0.5 shrink-0', 'aria-label': label, 'data-status': status } as const;
  if (status === 'fulfilled') return <CheckCircle2 {...common} style={{ color: 'var(--color-success)' }} />;
  if (status === 'partial') return <AlertCircle {...common} style={{ color: 'var(--color-warning)' }} />;
  if (status === 'planned') return <Clock {...common} style={{ color: 'var(--color-text-muted)' }} />;
  return <Shield {...common} style={{ color: 'var(--color-text-muted)' }} />;
}

function Count({ value, colour, label }: { value: number; colour: string; label: string }) {
  return (
    <span className="rounded px-1.5 text-xs text-white" style={{ backgroundColor: colour }} title={label}>
      {value}
    </span>
  );
}

function ControlRow({ control, language }: { control: ComplianceControl; language: string }) {
  return (
    <li className="flex items-start gap-2 py-1" data-testid="compliance-control" data-control={control.control_id}>
      <StatusSymbol status={control.status} />
      <span className="w-16 shrink-0 font-mono text-xs text-muted">{control.control_id}</span>
      <span className="min-w-0 flex-1">
        <span className="block text-sm" data-testid="compliance-control-title">
          {controlTitle(control, language)}
        </span>
        <span className="block truncate text-xs text-muted" title={control.fulfilled_by}>
          {control.fulfilled_by}
        </span>
      </span>
    </li>
  );
}

/** The product's self-assessment against several standards, one collapsible row per standard. */
export function ComplianceOverview() {
  const { t, i18n } = useTranslation();
  const [frameworks, setFrameworks] = useState<ComplianceFramework[]>([]);
  const [open, setOpen] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    getComplianceOverview()
      .then((answer) => {
        if (live && Array.isArray(answer)) setFrameworks(answer);
      })
      .catch((failure: unknown) => log.warn('load compliance overview', errorText(failure)));
    return () => {
      live = false;
    };
  }, []);

  if (frameworks.length === 0) return null;
  return (
    <section className="mt-4" data-testid="compliance-overview">
      <h3 className="mb-2 text-xs font-semibold uppercase tracking-wide text-muted">{t('iso.overview')}</h3>
      <ul className="space-y-1">
        {frameworks.map((f) => {
          const isOpen = open === f.standard;
          const colour = complianceScoreColour(f.score_percent);
          return (
            <li key={f.standard} className="rounded border border-line" data-testid="compliance-standard-row" data-open={isOpen}>
              <button
                type="button"
                aria-expanded={isOpen}
                onClick={() => setOpen(isOpen ? null : f.standard)}
                className="flex w-full items-center gap-2 px-3 py-2 text-left text-sm"
              >
                {isOpen ? <ChevronDown size={14} aria-hidden="true" /> : <ChevronRight size={14} aria-hidden="true" />}
                <span className="min-w-0 flex-1 truncate font-medium" data-testid="compliance-standard-name">
                  {standardName(t, f.standard)}
                </span>
                <span className="block h-2 w-24 overflow-hidden rounded bg-sidebar">
                  <span className="block h-full rounded" style={{ width: `${complianceBarPercent(f.score_percent)}%`, backgroundColor: colour }} />
                </span>
                <span className="w-10 text-right font-medium" style={{ color: colour }}>
                  {complianceScoreText(f.score_percent)}
                </span>
                <Count value={f.fulfilled} colour="var(--color-success)" label={t('iso.fulfilled')} />
                <Count value={f.partial} colour="var(--color-warning)" label={t('iso.partial')} />
                {f.planned > 0 && <Count value={f.planned} colour="var(--color-text-muted)" label={t('iso.planned')} />}
              </button>
              {isOpen && (
                <ul className="border-t border-line px-3 py-2" data-testid="compliance-controls">
                  {f.controls.map((c) => (
                    <ControlRow key={c.control_id} control={c} language={i18n.language} />
                  ))}
                </ul>
              )}
            </li>
          );
        })}
      </ul>
    </section>
  );
}
