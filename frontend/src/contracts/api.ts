import { invokeCommand, type OfflineResult } from '../lib/invoke';

// The contracts part of the command catalogue, composed by testing/command-api.ts.

export interface Contract {
  id: string;
  tenant_id: string;
  title: string;
  provider?: string | null;
  type?: string | null;
  start_date?: string | null;
  duration_months?: number | null;
  cancellation_months?: number | null;
  auto_renew?: boolean;
  next_cancellation_date?: string | null;
  days_until_cancellation?: number | null;
  status?: string | null;
  cost?: number | null;
  cost_interval?: string | null;
  notes?: string | null;
  version?: number;
  [member: string]: unknown;
}

export const getContracts = (tenantId: string) => invokeCommand<Contract[]>('get_contracts', { tenantId });
export const createContract = (input: Record<string, unknown>) =>
  invokeCommand<Contract | OfflineResult>('create_contract', { input });
export const updateContract = (id: string, input: Record<string, unknown>) =>
  invokeCommand<Contract | OfflineResult>('update_contract', { id, input });
export const deleteContract = (id: string) => invokeCommand<unknown>('delete_contract', { id });
