import { invokeCommand, type OfflineResult } from '../lib/invoke';

// The tenant workspace's part of the command catalogue, composed by
// testing/command-api.ts: the frame's further loads, versions, the activity
// section and the customer-portal links.

export interface VersionEntry {
  id: string;
  version: number;
  created_at: string;
  snapshot: string;
  [member: string]: unknown;
}

export interface ActivityEntry {
  id?: string;
  action: string;
  entity_type?: string | null;
  entity_name?: string | null;
  created_at: string;
  time_ago?: string | null;
  [member: string]: unknown;
}

export interface PortalLink {
  id: string;
  url: string;
  tenant_id?: string | null;
  expires_at?: string | null;
  [member: string]: unknown;
}

export interface PortalLinkInput {
  tenant_id: string;
  expires_hours?: number;
  include_credentials: boolean;
  include_licenses: boolean;
  include_infrastructure: boolean;
  include_documents: boolean;
}

export interface CreatedPortalLink {
  url: string;
  pin: string;
  [member: string]: unknown;
}

export const getTimeEntries = (tenantId: string) => invokeCommand<unknown[]>('get_time_entries', { tenantId });
export const getVersions = (entityType: string, entityId: string) =>
  invokeCommand<VersionEntry[]>('get_versions', { entityType, entityId });
export const restoreVersion = (versionId: string) => invokeCommand<unknown>('restore_version', { versionId });
export const getActivityFeed = (limit = 100, offset = 0, tenantId: string | null = null) =>
  invokeCommand<ActivityEntry[]>('get_activity_feed', { limit, offset, tenantId });
export const listPortalLinks = () => invokeCommand<PortalLink[]>('list_portal_links');
export const createPortalLink = (input: PortalLinkInput) =>
  invokeCommand<CreatedPortalLink | OfflineResult>('create_portal_link', { input });
export const revokePortalLink = (linkId: string) => invokeCommand<unknown>('revoke_portal_link', { linkId });
