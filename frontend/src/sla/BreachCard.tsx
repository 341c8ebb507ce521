import { AlertTriangle, ArrowUpCircle } from 'lucide-react';
import type { TFunction } from 'i18next';
import { useTranslation } from 'react-i18next';
import { formatRegisterDateTime } from '../components/record/register-view';
import type { SlaBreach } from './api';

/** Below an hour "N Minuten", otherwise "Hh Mm". */
export function formatBreachDuration(minutes: number, t: TFunction): string {
  if (minutes < 60) return t('sla.minutes', { count: minutes });
  return t('sla.hoursMinutes', { hours: Math.floor(minutes / 60), minutes: minutes % 60 });
}

/** Card tint and symbol colour: the success colour once resolved, the error colour while open. */
export function breachTone(breach: Pick<SlaBreach, 'resolved_at'>): { tone: 'resolved' | 'open'; color: string } {
  return breach.resolved_at
    ? { tone: 'resolved', color: 'var(--color-success)' }
    : { tone: 'open', color: 'var(--color-error)' };
}

const tint = (color: string, percent: number) => `color-mix(in srgb, ${color} ${percent}%, transparent)`;

export interface BreachCardProps {
  breach: SlaBreach;
  /** Escalation of an open breach; absent while one runs. */
  onEscalate?: (breach: SlaBreach) => void;
  escalating: boolean;
}

export function BreachCard({ breach, onEscalate, escalating }: BreachCardProps) {
  const { t, i18n } = useTranslation();
  const tone = breachTone(breach);
  const response = breach.sla_type === 'response';
  const field = (label: string, value: string) => (
    <span>
      <span className="text-muted">{label}: </span>
      {value}
    </span>
  );
  return (
    <li
      className="rounded-lg border p-3"
      style={{ borderColor: tint(tone.color, 40), backgroundColor: tint(tone.color, 10) }}
      data-testid="sla-breach"
      data-tone={tone.tone}
      data-breach-id={breach.id}
    >
      <div className="flex items-start justify-between gap-3">
        <div className="min-w-0 flex-1">
          <div className="flex flex-wrap items-center gap-2">
            <AlertTriangle size={16} style={{ color: tone.color }} aria-hidden="true" />
            <span className="truncate font-medium">{breach.ticket_subject || breach.ticket_id}</span>
            <span
              className={`rounded px-1.5 py-0.5 text-xs ${
                response ? 'bg-blue-100 text-blue-700' : 'bg-purple-100 text-purple-700'
              }`}
            >
              {response ? t('sla.response') : t('sla.resolution')}
            </span>
            <span className="rounded bg-sidebar px-1.5 py-0.5 text-xs" data-testid="sla-level">
              {t('sla.escalationLevel')} {breach.escalation_level}
            </span>
          </div>
          <div className="mt-1 flex flex-wrap gap-x-4 gap-y-1 text-xs">
            {field(t('sla.deadline'), formatRegisterDateTime(breach.deadline, i18n.language))}
            {/* Detection time is written in the local zone. */}
            {field(t('sla.breachedAt'), formatRegisterDateTime(breach.breached_at, i18n.language, 'local'))}
            {breach.breach_duration_minutes != null &&
              field(t('sla.duration'), formatBreachDuration(breach.breach_duration_minutes, t))}
          </div>
        </div>
        {!breach.resolved_at && (
          <button
            type="button"
            onClick={() => onEscalate?.(breach)}
            disabled={escalating || !onEscalate}
            className="flex shrink-0 items-center gap-1 rounded border border-line px-2 py-1 text-xs hover:bg-sidebar disabled:opacity-50"
          >
            <ArrowUpCircle size={14} aria-hidden="true" />
            {t('sla.escalate')}
          </button>
        )}
      </div>
    </li>
  );
}
