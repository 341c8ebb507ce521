import { useTenantStore } from './tenant-store';

// Puts the page's data state back to its start when the connection changes.
// The live channel and the offline retry timer of server mode, when present,
// are stopped before this.
export async function resetAppState(): Promise<void> {
  useTenantStore.getState().reset();
}
