import { invokeCommand } from '../lib/invoke';

// The vault switcher's part of the command catalogue, composed by
// testing/command-api.ts: each wrapper shapes its arguments and sends the call
// through the command bridge.

export interface VaultEntry {
  id: string;
  name: string;
  path: string;
  is_active: boolean;
  created_at: string;
  size_bytes: number;
}

export const listVaults = () => invokeCommand<VaultEntry[]>('list_vaults');
export const createVault = (name: string, password: string) => invokeCommand<unknown>('create_vault', { name, password });
export const switchVault = (vaultId: string, password: string) =>
  invokeCommand<unknown>('switch_vault', { vaultId, password });
export const deleteVault = (vaultId: string) => invokeCommand<unknown>('delete_vault', { vaultId });
