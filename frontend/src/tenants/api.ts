import { invokeCommand, type OfflineResult } from '../lib/invoke';

// The tenant views' part of the command catalogue, composed by
// testing/command-api.ts: each wrapper shapes its arguments and sends the call
// through the command bridge.

export interface Tenant {
  id: string;
  name: string;
  color?: string | null;
  logo_path?: string | null;
  is_favorite?: boolean;
  version?: number;
  [member: string]: unknown;
}

export interface TenantInput {
  name: string;
  [member: string]: unknown;
}

export const getTenants = () => invokeCommand<Tenant[]>('get_tenants');
export const createTenant = (input: TenantInput) => invokeCommand<Tenant | OfflineResult>('create_tenant', { input });
export const deleteTenant = (id: string) => invokeCommand<unknown>('delete_tenant', { id });
export const toggleFavorite = (id: string) => invokeCommand<boolean>('toggle_favorite', { id });
export const getTenant = (id: string) => invokeCommand<Tenant>('get_tenant', { id });
export const updateTenant = (id: string, input: Record<string, unknown>) =>
  invokeCommand<Tenant | OfflineResult>('update_tenant', { id, input });
export const mergeTenants = (sourceId: string, targetId: string) =>
  invokeCommand<string>('merge_tenants', { sourceId, targetId });
export const uploadTenantLogo = (tenantId: string, sourcePath: string) =>
  invokeCommand<string>('upload_tenant_logo', { tenantId, sourcePath });
export const removeTenantLogo = (tenantId: string) => invokeCommand<unknown>('remove_tenant_logo', { tenantId });
