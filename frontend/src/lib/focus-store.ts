import { create } from 'zustand';

// Requests of one view to open a record inside a tenant's workspace or a
// ticket in the tickets view; the receiving view clears what it handled.

export const TENANT_SECTIONS = ['credentials', 'licenses', 'contracts', 'infrastructure', 'documents', 'kb'] as const;

export interface FocusRequest {
  tenantId: string;
  section: string;
  entityId?: string;
  action: 'highlight' | 'edit';
}

export interface PendingFocus extends FocusRequest {
  nonce: number;
}

interface FocusState {
  pendingFocus: PendingFocus | null;
  pendingTicketId: string | null;
  nonce: number;
  focusEntity: (request: FocusRequest) => void;
  clearFocus: (nonce: number) => void;
  openTicket: (ticketId: string) => void;
  clearTicket: () => void;
}

export const useFocusStore = create<FocusState>()((set, get) => ({
  pendingFocus: null,
  pendingTicketId: null,
  nonce: 0,
  focusEntity: (request) => {
    const nonce = get().nonce + 1;
    set({ nonce, pendingFocus: { ...request, nonce } });
  },
  // A newer request survives the clearing of an older one.
  clearFocus: (nonce) => {
    if (get().pendingFocus?.nonce === nonce) set({ pendingFocus: null });
  },
  openTicket: (ticketId) => set({ pendingTicketId: ticketId }),
  clearTicket: () => set({ pendingTicketId: null }),
}));

/** A section outside the workspace's list falls back to credentials. */
export function knownSection(section: string): string {
  return (TENANT_SECTIONS as readonly string[]).includes(section) ? section : 'credentials';
}
