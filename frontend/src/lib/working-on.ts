import { useEffect } from 'react';
import { create } from 'zustand';

// The tenant the user is working on: the open workspace, or the open ticket's
// tenant. The timer's stop dialog proposes it, so time is booked to the
// customer in view rather than to the first one in the list.

interface WorkingOnState {
  tenantId: string | null;
}

export const useWorkingOnStore = create<WorkingOnState>()(() => ({ tenantId: null }));

/** Marks `tenantId` as worked on while the calling view shows it. */
export function useWorkingOn(tenantId: string | null | undefined): void {
  useEffect(() => {
    if (!tenantId) return;
    useWorkingOnStore.setState({ tenantId });
    return () => {
      if (useWorkingOnStore.getState().tenantId === tenantId) useWorkingOnStore.setState({ tenantId: null });
    };
  }, [tenantId]);
}
