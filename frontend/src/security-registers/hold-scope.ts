import type { TFunction } from 'i18next';
import { getContracts } from '../contracts/api';
import { getCredentials } from '../credentials/api';
import { getInfrastructure } from '../infrastructure/api';
import { getLicenses } from '../licenses/api';
import { getTickets } from '../tickets/api';
import type { LegalHold } from './api';

/** The record types a hold can name from the form, each with how a person knows its records. */
export const HOLD_RECORD_TYPES = ['credential', 'license', 'contract', 'infrastructure', 'ticket'] as const;
export type HoldRecordType = (typeof HOLD_RECORD_TYPES)[number];

export interface HoldRecord {
  id: string;
  name: string;
}

const byName = (records: HoldRecord[]) => records.sort((a, b) => a.name.localeCompare(b.name));

/** One tenant's records of a type, by the name a person knows them by. */
export async function holdRecordsOf(type: HoldRecordType, tenantId: string): Promise<HoldRecord[]> {
  switch (type) {
    case 'credential':
      return byName((await getCredentials(tenantId)).map((r) => ({ id: r.id, name: r.name })));
    case 'license':
      return byName((await getLicenses(tenantId)).map((r) => ({ id: r.id, name: r.software_name })));
    case 'contract':
      return byName((await getContracts(tenantId)).map((r) => ({ id: r.id, name: r.title })));
    case 'infrastructure':
      return byName((await getInfrastructure(tenantId)).map((r) => ({ id: r.id, name: r.name })));
    case 'ticket':
      return byName((await getTickets(tenantId)).map((r) => ({ id: r.id, name: r.subject })));
  }
}

export const isHoldRecordType = (type: string | null): type is HoldRecordType =>
  HOLD_RECORD_TYPES.some((t) => t === type);

/** Which scope a stored hold has: what the back end's check covers, or nothing. */
export function holdScopeKind(h: Pick<LegalHold, 'entity_type' | 'entity_id' | 'tenant_id'>): 'vault' | 'tenant' | 'record' | 'none' {
  if (h.entity_type !== null && h.entity_id !== null) return 'record';
  if (h.entity_type === null && h.tenant_id !== null) return 'tenant';
  if (h.entity_type === null && h.entity_id === null && h.tenant_id === null) return 'vault';
  return 'none';
}

/** The key under which a record hold's record name is looked up. */
export const recordKey = (type: string, id: string) => `${type}:${id}`;

/**
 * A hold's scope in words: "gesamter Tresor", "Mandant Streit GmbH", "Zugang
 * Firewall-Admin (Streit GmbH)"; an id stands in for a name not found.
 */
export function holdScopeText(t: TFunction, h: LegalHold, tenants: Map<string, string>, records: Map<string, string>): string {
  const tenant = (id: string) => tenants.get(id) ?? id;
  switch (holdScopeKind(h)) {
    case 'vault':
      return t('legalHold.scope.vaultLabel');
    case 'tenant':
      return t('legalHold.scope.tenantLabel', { name: tenant(h.tenant_id ?? '') });
    case 'record': {
      const type = h.entity_type ?? '';
      const name = records.get(recordKey(type, h.entity_id ?? '')) ?? h.entity_id ?? '';
      const what = isHoldRecordType(type) ? t(`legalHold.recordTypes.${type}`) : type;
      return h.tenant_id ? t('legalHold.scope.recordOfTenant', { what, name, tenant: tenant(h.tenant_id) }) : `${what} ${name}`;
    }
    case 'none':
      return t('legalHold.scope.none');
  }
}
