import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Brain, ChevronRight } from 'lucide-react';
import * as api from './api';
import { errorText } from '../i18n/user-error';

// The findings the back end makes across all records (weak or old passwords,
// expiring licences, missed cancellation dates …), each leading to the record
// it is about.

export const SEVERITY_COLORS: Record<string, string> = {
  critical: '#ef4444',
  warning: '#f59e0b',
  info: '#3b82f6',
};

const SECTION_OF_ENTITY: Record<string, string> = {
  credential: 'credentials',
  license: 'licenses',
  contract: 'contracts',
  infrastructure: 'infrastructure',
};

/** The workspace section of an insight's record; anything unknown opens the credentials. */
export const insightSection = (entityType: string | null | undefined): string =>
  (entityType && SECTION_OF_ENTITY[entityType]) || 'credentials';

export interface InsightsViewProps {
  onNavigate?: (tenantId: string, section: string, entityId?: string) => void;
}

function InsightRow({ insight, onNavigate }: { insight: api.Insight; onNavigate?: InsightsViewProps['onNavigate'] }) {
  const color = SEVERITY_COLORS[insight.severity] ?? SEVERITY_COLORS.info;
  const tenantId = insight.tenant_id;
  const open = () => {
    if (tenantId) onNavigate?.(tenantId, insightSection(insight.entity_type), insight.entity_id || undefined);
  };
  const body = (
    <>
      <span className="mt-1.5 h-2 w-2 shrink-0 rounded-full" style={{ backgroundColor: color }} data-severity={insight.severity} />
      <div className="min-w-0 flex-1">
        <div className="text-sm">{insight.title}</div>
        {insight.tenant_name && (
          <div className="text-xs text-muted">
            {insight.tenant_name}
            {insight.action_hint && <span className="ml-2">· {insight.action_hint}</span>}
          </div>
        )}
      </div>
    </>
  );
  if (!tenantId) {
    return (
      <li className="flex items-start gap-3 rounded-lg border border-line bg-surface px-3 py-2 opacity-50" data-insight={insight.title} data-inert>
        {body}
      </li>
    );
  }
  return (
    <li data-insight={insight.title}>
      <div
        role="button"
        tabIndex={0}
        onClick={open}
        onKeyDown={(e) => {
          if (e.key === 'Enter' || e.key === ' ') {
            e.preventDefault();
            open();
          }
        }}
        className="flex cursor-pointer items-start gap-3 rounded-lg border border-line bg-surface px-3 py-2 hover:bg-sidebar"
      >
        {body}
        <ChevronRight size={16} className="mt-0.5 shrink-0 text-muted" aria-hidden />
      </div>
    </li>
  );
}

export default function InsightsView({ onNavigate }: InsightsViewProps) {
  const { t } = useTranslation();
  const [insights, setInsights] = useState<api.Insight[] | null>(null);
  const [failure, setFailure] = useState<string | null>(null);

  useEffect(() => {
    let gone = false;
    api.getInsights().then(
      (list) => {
        if (!gone) setInsights(Array.isArray(list) ? list : []);
      },
      (e) => {
        if (!gone) setFailure(errorText(e));
      },
    );
    return () => {
      gone = true;
    };
  }, []);

  const critical = insights?.filter((i) => i.severity === 'critical').length ?? 0;
  const warnings = insights?.filter((i) => i.severity === 'warning').length ?? 0;

  return (
    <div className="space-y-4 p-6" data-testid="insights-view">
      <div className="flex items-center gap-3">
        <Brain size={20} className="text-accent" />
        <h1 className="text-lg font-semibold">{t('insights.title')}</h1>
        {critical > 0 && (
          <span className="rounded-full px-2 py-0.5 text-xs text-white" style={{ backgroundColor: SEVERITY_COLORS.critical }} data-counter="critical">
            {t('insights.critical', { count: critical })}
          </span>
        )}
        {warnings > 0 && (
          <span className="rounded-full px-2 py-0.5 text-xs text-white" style={{ backgroundColor: SEVERITY_COLORS.warning }} data-counter="warning">
            {t('insights.warnings', { count: warnings })}
          </span>
        )}
      </div>
      {failure !== null && (
        <p className="text-sm text-error" role="alert" title={failure}>
          {t('insights.loadFailed')}
        </p>
      )}
      {failure === null && insights !== null && insights.length === 0 && (
        <div className="flex flex-col items-center gap-2 py-12 text-muted" data-testid="insights-empty">
          <Brain size={40} className="opacity-30" aria-hidden />
          <p className="text-sm">{t('insights.allGood')}</p>
        </div>
      )}
      {failure === null && insights !== null && insights.length > 0 && (
        <ul className="space-y-1">
          {insights.map((insight, i) => (
            <InsightRow key={`${insight.entity_id ?? ''}-${i}`} insight={insight} onNavigate={onNavigate} />
          ))}
        </ul>
      )}
    </div>
  );
}
