import { ArrowDownRight, ArrowUpLeft, Link2Off, Zap } from 'lucide-react';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Tag, errorText, hasText, inputClass, runRegisterChange, useDetailRead } from '../components/record';
import { toast } from '../lib/toast';
import {
  addServiceDependency,
  calculateCascadeImpact,
  getServiceDependencies,
  removeServiceDependency,
  type CascadeImpact,
  type Service,
  type ServiceDependency,
} from './api';
import { DEPENDENCY_TYPES, cascadeRows, dependencyChoices, splitDependencies } from './dependencies';
import { TONES, type Tone } from './rules';

// A service's dependencies in its expanded row: the services it depends on and
// those depending on it, an edge added or removed, and the outage simulation,
// which lists every service an outage of this one reaches.

const CRITICALITY_TONES: Record<string, Tone> = { critical: 'red', important: 'orange', standard: 'green' };

const EMPTY_EDGE = { dependsOnId: '', type: 'required', description: '' };

export function ServiceDependencies({ service, services }: { service: Service; services: readonly Service[] }) {
  const { t, i18n } = useTranslation();
  const [edge, setEdge] = useState(EMPTY_EDGE);
  const [impact, setImpact] = useState<CascadeImpact | null>(null);

  const { value: edges, read } = useDetailRead(async () => {
    const list = await getServiceDependencies(service.id);
    return Array.isArray(list) ? list : [];
  }, service.id);

  const label = (group: string, value: string) => (i18n.exists(`${group}.${value}`) ? t(`${group}.${value}`) : value);
  const { dependsOn, dependents } = splitDependencies(edges ?? [], service.id);
  const choices = dependencyChoices(services, service.id);

  const add = async () => {
    const ok = await runRegisterChange(
      () => addServiceDependency(service.id, edge.dependsOnId, edge.type, hasText(edge.description) ? edge.description.trim() : null),
      read,
      t('common.saved'),
      'error',
    );
    if (ok) {
      setEdge(EMPTY_EDGE);
      setImpact(null);
    }
  };
  const remove = async (id: string) => {
    if (await runRegisterChange(() => removeServiceDependency(id), read, t('common.saved'), 'error')) setImpact(null);
  };
  const simulate = async () => {
    try {
      setImpact(await calculateCascadeImpact(service.id));
    } catch (failure) {
      toast('error', errorText(failure));
    }
  };

  const edgeRow = (e: ServiceDependency, other: string | null, direction: 'out' | 'in') => (
    <li key={e.id} className="flex items-center gap-2 text-sm" data-testid={direction === 'out' ? 'service-depends-on' : 'service-dependent'}>
      {direction === 'out' ? <ArrowDownRight size={14} className="text-muted" aria-hidden="true" /> : <ArrowUpLeft size={14} className="text-muted" aria-hidden="true" />}
      <span className="font-medium">{other ?? '-'}</span>
      <span className="rounded bg-surface px-2 py-0.5 text-xs">{label('serviceLinks.types', e.dependency_type)}</span>
      {e.description && <span className="text-xs text-muted">{e.description}</span>}
      <button
        type="button"
        onClick={() => void remove(e.id)}
        title={t('serviceLinks.remove')}
        aria-label={t('serviceLinks.remove')}
        className="ml-auto rounded p-1 text-error hover:bg-surface"
      >
        <Link2Off size={14} aria-hidden="true" />
      </button>
    </li>
  );

  const affected = cascadeRows(impact);
  return (
    <div className="space-y-3 border-t border-line bg-sidebar/40 p-3" data-testid="service-dependencies">
      <div className="grid gap-3 md:grid-cols-2">
        <div>
          <h3 className="mb-1 text-sm font-semibold">{t('serviceLinks.dependsOn')}</h3>
          {edges !== null && dependsOn.length === 0 && <p className="text-xs text-muted">{t('serviceLinks.none')}</p>}
          <ul className="space-y-1">{dependsOn.map((e) => edgeRow(e, e.depends_on_name, 'out'))}</ul>
        </div>
        <div>
          <h3 className="mb-1 text-sm font-semibold">{t('serviceLinks.dependents')}</h3>
          {edges !== null && dependents.length === 0 && <p className="text-xs text-muted">{t('serviceLinks.none')}</p>}
          <ul className="space-y-1">{dependents.map((e) => edgeRow(e, e.service_name, 'in'))}</ul>
        </div>
      </div>

      <div className="grid grid-cols-2 items-center gap-2 lg:grid-cols-4" data-testid="service-dependency-form">
        <select className={inputClass} aria-label={t('serviceLinks.target')} value={edge.dependsOnId} onChange={(e) => setEdge({ ...edge, dependsOnId: e.target.value })}>
          <option value="">{t('serviceLinks.choose')}</option>
          {choices.map((s) => (
            <option key={s.id} value={s.id}>
              {s.name}
            </option>
          ))}
        </select>
        <select className={inputClass} aria-label={t('serviceLinks.type')} value={edge.type} onChange={(e) => setEdge({ ...edge, type: e.target.value })}>
          {DEPENDENCY_TYPES.map((v) => (
            <option key={v} value={v}>
              {t(`serviceLinks.types.${v}`)}
            </option>
          ))}
        </select>
        <input
          className={inputClass}
          placeholder={t('serviceLinks.description')}
          aria-label={t('serviceLinks.description')}
          value={edge.description}
          onChange={(e) => setEdge({ ...edge, description: e.target.value })}
        />
        <button type="button" disabled={edge.dependsOnId === ''} onClick={() => void add()} className="justify-self-start rounded bg-accent px-3 py-1 text-xs text-white disabled:opacity-60">
          {t('serviceLinks.add')}
        </button>
      </div>
      <button type="button" onClick={() => void simulate()} className="flex items-center gap-1 rounded border border-line px-3 py-1 text-xs">
        <Zap size={14} aria-hidden="true" />
        {t('serviceLinks.simulate')}
      </button>

      {impact && (
        <div className="rounded border border-line bg-surface p-2" data-testid="service-cascade">
          <p className="mb-1 text-sm font-medium">{t('serviceLinks.cascadeTitle', { name: impact.source_service_name, total: affected.length })}</p>
          {affected.length === 0 ? (
            <p className="text-xs text-muted">{t('serviceLinks.cascadeNone')}</p>
          ) : (
            <ol className="space-y-1">
              {affected.map((s) => (
                <li key={s.id} className="flex items-center gap-2 text-sm" data-testid="cascade-service" data-id={s.id}>
                  <span className="w-5 text-right text-xs text-muted">{s.position}.</span>
                  <span>{s.name}</span>
                  <Tag colour={TONES[CRITICALITY_TONES[s.criticality] ?? 'grey']}>{label('services.criticalities', s.criticality)}</Tag>
                </li>
              ))}
            </ol>
          )}
        </div>
      )}
    </div>
  );
}
