import { create } from 'zustand';
import * as api from '../tenants/api';
import { isOfflineResult, type OfflineResult } from './invoke';
import { log } from './logger';

interface TenantState {
  tenants: api.Tenant[];
  selectedId: string | null;
  isLoading: boolean;
  fetchTenants: () => Promise<void>;
  selectTenant: (id: string | null) => void;
  createTenant: (input: api.TenantInput) => Promise<api.Tenant | OfflineResult>;
  /** Answers the command's answer: the offline marker for a delete kept offline. */
  deleteTenant: (id: string) => Promise<unknown>;
  toggleFavorite: (id: string) => Promise<unknown>;
  reset: () => void;
}

export const useTenantStore = create<TenantState>()((set, get) => ({
  tenants: [],
  selectedId: null,
  isLoading: false,

  fetchTenants: async () => {
    set({ isLoading: true });
    try {
      const answer = await api.getTenants();
      set({ tenants: Array.isArray(answer) ? answer : [] });
    } catch (failure) {
      log.warn('TenantStore', failure instanceof Error ? failure.message : failure);
    } finally {
      set({ isLoading: false });
    }
  },

  selectTenant: (id) => set({ selectedId: id }),

  createTenant: async (input) => {
    const created = await api.createTenant(input);
    if (isOfflineResult(created)) return created;
    await get().fetchTenants();
    set({ selectedId: created.id });
    return created;
  },

  deleteTenant: async (id) => {
    const answer = await api.deleteTenant(id);
    if (get().selectedId === id) set({ selectedId: null });
    // A delete kept offline leaves the list without the tenant; a new read would fail the same way.
    if (isOfflineResult(answer)) set({ tenants: get().tenants.filter((x) => x.id !== id) });
    else set({ tenants: await api.getTenants() });
    return answer;
  },

  toggleFavorite: async (id) => {
    const answer = await api.toggleFavorite(id);
    if (!isOfflineResult(answer)) await get().fetchTenants();
    return answer;
  },

  reset: () => set({ tenants: [], selectedId: null, isLoading: false }),
}));
