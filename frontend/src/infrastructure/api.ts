import { hostInvoke } from '../lib/host';
import { invokeCommand, type OfflineResult } from '../lib/invoke';
import type { ConnectionTarget } from '../credentials/api';

// The infrastructure part of the command catalogue, composed by
// testing/command-api.ts: the tenant's items, their topology connections, and
// the remote connections launched to a host.

export interface Infrastructure {
  id: string;
  tenant_id: string;
  type?: string | null;
  name: string;
  provider?: string | null;
  details_json?: string | null;
  technologies?: string | null;
  expires_at?: string | null;
  notes?: string | null;
  days_until_expiry?: number | null;
  status?: string | null;
  /** The stored classification level (the listing's; the column's default until a stamp changes it). */
  classification?: string | null;
  version?: number;
  [member: string]: unknown;
}

export interface InfraConnection {
  id: string;
  tenant_id: string;
  from_id: string;
  to_id: string;
  connection_type?: string | null;
  label?: string | null;
  created_at?: string;
}

export const getInfrastructure = (tenantId: string) => invokeCommand<Infrastructure[]>('get_infrastructure', { tenantId });
export const createInfrastructure = (input: Record<string, unknown>) =>
  invokeCommand<Infrastructure | OfflineResult>('create_infrastructure', { input });
export const updateInfrastructure = (id: string, input: Record<string, unknown>) =>
  invokeCommand<Infrastructure | OfflineResult>('update_infrastructure', { id, input });
export const deleteInfrastructure = (id: string) => invokeCommand<unknown>('delete_infrastructure', { id });
export const updateInfraPosition = (id: string, x: number, y: number) =>
  invokeCommand<unknown>('update_infra_position', { id, x, y });
export const getInfraConnections = (tenantId: string) =>
  invokeCommand<InfraConnection[]>('get_infra_connections', { tenantId });
export const createInfraConnection = (input: Record<string, unknown>) =>
  invokeCommand<InfraConnection | OfflineResult>('create_infra_connection', { input });
export const deleteInfraConnection = (id: string) => invokeCommand<unknown>('delete_infra_connection', { id });

/** Port and user name are left out, not sent as null, when not given. */
export function buildConnectionTarget(protocol: string, host: string, port?: number | null, username?: string | null) {
  const args: Record<string, unknown> = { protocol, host };
  if (port !== undefined && port !== null) args.port = port;
  if (username) args.username = username;
  return invokeCommand<ConnectionTarget>('build_connection_target', args);
}

/** Builds the target of a remote connection and hands it to the host's opener. */
export async function openConnectionTarget(
  protocol: string,
  host: string,
  port?: number | null,
  username?: string | null,
): Promise<void> {
  const answer = await buildConnectionTarget(protocol, host, port, username);
  if (answer.kind === 'path') await hostInvoke('plugin:opener|open_path', { path: answer.target });
  else await hostInvoke('plugin:opener|open_url', { url: answer.target });
}

/** The answer of an inventory import from an RMM service. */
export interface RmmSyncResult {
  provider?: string;
  created: number;
  updated: number;
  total?: number;
  errors?: unknown[];
}

export const rmmDiscover = (tenantId: string, connectorKey: string) =>
  invokeCommand<RmmSyncResult>('rmm_discover', { tenantId, connectorKey });
