import type { CascadeImpact, CascadeService, Service, ServiceDependency } from './api';

// What a service's detail reads from its edges and from the outage walk,
// without drawing: the two directions, the services a new edge may point to,
// and the affected services as the walk answered them.

export const DEPENDENCY_TYPES = ['required', 'optional'] as const;

/** The edges of `serviceId`: those it depends on, and those of the services that depend on it. */
export function splitDependencies(edges: readonly ServiceDependency[], serviceId: string) {
  return {
    dependsOn: edges.filter((e) => e.service_id === serviceId),
    dependents: edges.filter((e) => e.depends_on_service_id === serviceId && e.service_id !== serviceId),
  };
}

/** The services a new edge of `serviceId` may point to: every other one, by name. */
export function dependencyChoices(services: readonly Service[], serviceId: string): Service[] {
  return services.filter((s) => s.id !== serviceId).sort((a, b) => a.name.localeCompare(b.name));
}

/**
 * The affected services of an outage, numbered in the order the back end's
 * breadth-first walk reached them: the direct dependents first, then theirs.
 * Entries that are no service are left out.
 */
export function cascadeRows(impact: CascadeImpact | null | undefined): (CascadeService & { position: number })[] {
  const list = Array.isArray(impact?.affected_services) ? impact.affected_services : [];
  return list
    .filter((s): s is CascadeService => !!s && typeof s.id === 'string' && typeof s.name === 'string')
    .map((s, i) => ({ ...s, position: i + 1 }));
}
