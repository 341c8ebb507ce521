import { create } from 'zustand';
import * as api from './command-api';
import { isOfflineResult, type OfflineResult } from './invoke';
import { log } from './logger';

interface TenantState {
  tenants: api.Tenant[];
  selectedId: string | null;
  isLoading: boolean;
  fetchTenants: () => Promise<void>;
  selectTenant: (id: string | null) => void;
  createTenant: (input: api.TenantInput) => Promise<api.Tenant | OfflineResult>;
  deleteTenant: (id: string) => Promise<void>;
  toggleFavorite: (id: string) => Promise<void>;
  reset: () => void;
}

export const useTenantStore = create<TenantState>()((set, get) => ({
  tenants: [],
  selectedId: null,
  isLoading: false,

  fetchTenants: async () => {
    set({ isLoading: true });
    try {
      set({ tenants: await api.getTenants() });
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
    await api.deleteTenant(id);
    if (get().selectedId === id) set({ selectedId: null });
    set({ tenants: await api.getTenants() });
  },

  toggleFavorite: async (id) => {
    await api.toggleFavorite(id);
    await get().fetchTenants();
  },

  reset: () => set({ tenants: [], selectedId: null, isLoading: false }),
}));
